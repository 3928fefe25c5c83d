#include "lib/web/reloader.h"

#include <sys/stat.h>

#include <utility>

namespace web {
namespace {

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool FileStamp::operator==(const FileStamp& o) const {
  return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
         sameTime(mtime, o.mtime) && sameTime(ctime, o.ctime);
}

FileStamp StampOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  return FileStamp{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

Reloader::Reloader(std::string path, Apply apply, std::chrono::steady_clock::duration interval)
    : path_(std::move(path)), apply_(std::move(apply)), interval_(interval), files_{path_} {}

base::Error Reloader::Load() {
  std::lock_guard lock(mu_);
  lastLook_ = std::chrono::steady_clock::now();
  return load();
}

base::Error Reloader::Refresh() {
  // Another thread already looking, or reloading, is as good as this one.
  std::unique_lock lock(mu_, std::try_to_lock);
  if (!lock) return {};
  auto now = std::chrono::steady_clock::now();
  if (now - lastLook_ < interval_) return {};
  lastLook_ = now;
  std::vector<FileStamp> current;
  for (const std::string& f : files_) current.push_back(StampOf(f));
  if (current == seen_) return {};
  return load();
}

// Stamps are taken before each file is read: a change while reading is seen
// at the next look and read again.
base::Error Reloader::load() {
  FileStamp self = StampOf(path_);
  base::Result<Settings> s = ReadConfig(path_);
  if (s.err) {
    // The files named before stay watched: the next version of the file may
    // keep them.
    seen_.assign(1, self);
    for (size_t i = 1; i < files_.size(); ++i) seen_.push_back(StampOf(files_[i]));
    return s.err;
  }
  files_.assign(1, path_);
  if (s.value.tls) {
    for (const std::string* f :
         {&s.value.tls->certFile, &s.value.tls->keyFile, &s.value.tls->clientCaFile}) {
      if (!f->empty()) files_.push_back(*f);
    }
  }
  seen_.assign(1, self);
  for (size_t i = 1; i < files_.size(); ++i) seen_.push_back(StampOf(files_[i]));
  return apply_(s.value);
}

}  // namespace web

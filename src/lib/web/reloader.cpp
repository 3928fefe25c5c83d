/*
 * Reads the web configuration, applies it through a callback and repeats this when the watched
 * files' stamps change. Load() and Refresh() share load(), which reads and parses, holds back a
 * version that drops protection, records the files to watch and their stamps, then applies. The
 * state is guarded by mu_, which stays held while the callbacks run, so these must not call Load()
 * or Refresh() on the same object.
 */
#include "lib/web/reloader.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <utility>

#include "base/duration.h"
#include "lib/web/read_file.h"
#include "lib/yaml/decode.h"

namespace web {
namespace {

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// How strongly a TLS setting asks for client certificates.
int clientCertificates(const std::optional<TlsSettings>& tls) {
  // Ranks: 2 for a verified certificate, 1 for any certificate, 0 when none is required. Only a
  // fall in rank counts as a loss, so VerifyIfGiven to None, 0 to 0, goes unreported.
  if (!tls) return 0;
  switch (tls->clientAuth) {
    case ClientAuth::RequireAndVerify: return 2;
    case ClientAuth::RequireAny: return 1;
    default: return 0;
  }
}

std::string durationText(std::chrono::steady_clock::duration d) {
  return base::FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

}  // namespace

bool FileStamp::operator==(const FileStamp& o) const {
  return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
         sameTime(mtime, o.mtime) && sameTime(ctime, o.ctime);
}

FileStamp StampOf(const std::string& path) {
  struct stat st;
  // A failed stat gives the default stamp, so a file that stays missing compares equal and is not
  // read again at each look.
  if (::stat(path.c_str(), &st) != 0) return {};
  return FileStamp{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

std::string SwitchedOff(const Settings& inForce, const Settings& next) {
  std::vector<std::string> off;
  // Losing TLS takes client certificates with it, so only "TLS" is named then.
  if (inForce.tls && !next.tls) {
    off.push_back("TLS");
  } else if (clientCertificates(next.tls) < clientCertificates(inForce.tls)) {
    off.push_back("required client certificates");
  }
  if (!inForce.users.empty() && next.users.empty()) off.push_back("basic authentication");
  std::string out;
  for (size_t i = 0; i < off.size(); ++i) out += (i > 0 ? " and " : "") + off[i];
  return out;
}

std::string Describe(const Settings& s) {
  size_t n = s.users.size();
  std::string users = n == 0 ? "no users" : n == 1 ? "1 user" : fmt::format("{} users", n);
  return fmt::format("TLS {}, {}", s.tls ? "on" : "off", users);
}

// seen_ starts empty, so a Refresh() past the interval loads even when Load() was not called.
Reloader::Reloader(std::string path, Apply apply, ReloaderOptions options)
    : path_(std::move(path)),
      apply_(std::move(apply)),
      options_(std::move(options)),
      files_{path_} {}

base::Error Reloader::Load() {
  std::lock_guard lock(mu_);
  lastLook_ = options_.now ? options_.now() : Clock::now();
  return load(lastLook_);
}

base::Error Reloader::Refresh() {
  // Another thread already looking, or reloading, is as good as this one.
  std::unique_lock lock(mu_, std::try_to_lock);
  if (!lock) return {};
  auto now = options_.now ? options_.now() : Clock::now();
  if (now - lastLook_ < options_.interval) return {};
  lastLook_ = now;
  std::vector<FileStamp> current;
  for (const std::string& f : files_) current.push_back(StampOf(f));
  // Unchanged stamps still lead to a load once a pending version has waited long enough, as
  // nothing else would apply it. With settle at 5 s, a version first read at 10 s is applied by
  // the first look from 15 s on.
  if (current == seen_ && !(pending_ && now - pending_->since >= options_.settle)) return {};
  if (base::Error err = load(now)) return err;
  if (options_.reloaded) options_.reloaded(*inForce_);
  return {};
}

void Reloader::remember(const FileStamp& self) {
  // seen_[i] is the stamp of files_[i], the order Refresh() compares in, so files_ must be up to
  // date before this call.
  seen_.assign(1, self);
  for (size_t i = 1; i < files_.size(); ++i) seen_.push_back(StampOf(files_[i]));
}

// An empty file is refused where it would switch protection off.
base::Result<Settings> Reloader::read() {
  base::Result<std::string> text = ReadSmallFile(path_, yaml::kMaxInputBytes);
  if (text.err) return {{}, text.err};
  if (inForce_ && HoldsNoSetting(text.value)) {
    if (std::string off = SwitchedOff(*inForce_, Settings{}); !off.empty()) {
      return {{},
              base::Error("the file is empty (no setting in it), and an empty file never "
                          "switches off " +
                          off)};
    }
  }
  return ParseConfig(text.value, FolderOf(path_));
}

// Stamps are taken before each file is read: a change while reading is seen
// at the next look and read again. A refused version leaves the files named
// before watched: the next version of the file may keep them.
base::Error Reloader::load(Clock::time_point now) {
  FileStamp self = StampOf(path_);
  base::Result<Settings> s = read();
  if (s.err) {
    // A failed read ends the wait: the same settings read later start the settle time afresh.
    pending_.reset();
    remember(self);
    return s.err;
  }
  // A version that switches protection off waits until it has stayed the
  // same for the settle time.
  std::string off = inForce_ ? SwitchedOff(*inForce_, s.value) : "";
  if (off.empty()) {
    pending_.reset();
  } else {
    // The wait counts from the first read of equal settings; different ones restart it.
    if (!pending_ || pending_->settings != s.value) pending_ = Pending{s.value, now};
    if (now - pending_->since < options_.settle) {
      remember(self);
      return base::Error(
          fmt::format("this version switches off {}, which takes effect only once the file "
                      "stays unchanged for {}",
                      off, durationText(options_.settle)));
    }
    pending_.reset();
  }

  files_.assign(1, path_);
  if (s.value.tls) {
    for (const std::string* f :
         {&s.value.tls->certFile, &s.value.tls->keyFile, &s.value.tls->clientCaFile}) {
      if (!f->empty()) files_.push_back(*f);
    }
  }
  // Recorded before applying, so a version that apply_ refuses is not tried again until a stamp
  // changes.
  remember(self);
  if (base::Error err = apply_(s.value)) return err;
  inForce_ = s.value;
  if (!off.empty() && options_.warn) {
    options_.warn(fmt::format("switched off {}: the file has stayed unchanged for {}", off,
                              durationText(options_.settle)));
  }
  return {};
}

}  // namespace web

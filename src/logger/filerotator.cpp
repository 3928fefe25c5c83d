#include "logger/filerotator.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/file.h"
#include "base/syserror.h"

namespace logger {
namespace {

std::string reason(int err) { return base::SystemReason(err); }

base::Error pathError(std::string_view op, const std::string& path, int err) {
  return base::Error(fmt::format("{} {}: {}", op, path, reason(err)));
}

// The parent directory as a path query would see it: "." for a bare name.
std::string parentDir(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  size_t end = path.find_last_not_of('/', slash);
  if (end == std::string::npos) return "/";
  return path.substr(0, end + 1);
}

// Creates a directory and its missing ancestors; failures show later, when
// the log file cannot be opened.
void makeDirs(const std::string& dir) {
  for (size_t pos = dir.find('/', 1); pos != std::string::npos; pos = dir.find('/', pos + 1)) {
    (void)::mkdir(dir.substr(0, pos).c_str(), 0755);
  }
  (void)::mkdir(dir.c_str(), 0755);
}

}  // namespace

FileRotator::FileRotator(std::string basePath, int64_t maxSize, base::Duration maxAge,
                         std::shared_ptr<base::Clock> clock)
    : basePath_(std::move(basePath)),
      maxSize_(maxSize),
      maxAge_(maxAge),
      clock_(std::move(clock)) {}

FileRotator::~FileRotator() { (void)Close(); }

std::string FileRotator::getLogPath(int slot) const {
  return fmt::format("{}.{}", basePath_, slot);
}

void FileRotator::adopt(int fd, const struct stat& st) {
  current_ = fd;
  special_ = !S_ISREG(st.st_mode);
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  nextPathCheck_ = clock_->Now() + kPathCheckInterval;
}

int FileRotator::openFresh() {
  base::OpenedFile f = base::OpenWithoutBlocking(basePath_, O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (f.fd < 0) return f.err;
  adopt(f.fd, f.st);
  size_ = 0;
  startFromClock_ = true;
  startClock_ = clock_->Now();
  return 0;
}

base::Error FileRotator::setupCurrent() {
  if (current_ >= 0) return {};
  struct stat st;
  if (::stat(basePath_.c_str(), &st) != 0) {
    int err = errno;
    if (err != ENOENT) return pathError("stat", basePath_, err);
    err = openFresh();
    if (err == ENOENT) {
      // The directory has gone, or can be made now where it could not be
      // when the rotator was made: logging resumes as soon as it can exist.
      makeDirs(parentDir(basePath_));
      err = openFresh();
    }
    return err ? pathError("open", basePath_, err) : base::Error{};
  }
  // A FIFO without a reader fails here (ENXIO) rather than waiting for one.
  base::OpenedFile f = base::OpenWithoutBlocking(basePath_, O_WRONLY | O_APPEND, 0644);
  if (f.fd < 0) return pathError("open", basePath_, f.err);
  adopt(f.fd, f.st);
  size_ = f.st.st_size;
  startFromClock_ = false;
  startModified_ = f.st.st_mtim;
  return {};
}

void FileRotator::dropIfMovedAway() {
  if (current_ < 0) return;
  auto now = clock_->Now();
  if (now < nextPathCheck_) return;
  nextPathCheck_ = now + kPathCheckInterval;
  struct stat st;
  bool moved;
  if (::stat(basePath_.c_str(), &st) == 0) {
    moved = st.st_dev != dev_ || st.st_ino != ino_;
  } else {
    // Other failures (a directory made unreadable) leave the file where it
    // is: it may still be the right one.
    moved = errno == ENOENT || errno == ENOTDIR;
  }
  if (!moved) return;
  // The next step opens the path afresh, as at the first entry. Whatever
  // close reports, the descriptor is gone.
  (void)::close(current_);
  current_ = -1;
}

bool FileRotator::shouldRotate() const {
  if (special_) return false;
  if (size_ > maxSize_) return true;
  if (startFromClock_) {
    auto elapsed = clock_->Now() - startClock_;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() > maxAge_;
  }
  int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(clock_->WallNow().time_since_epoch())
          .count();
  // Wide enough for any pair of file times, however far apart.
  __int128 modified =
      static_cast<__int128>(startModified_.tv_sec) * 1'000'000'000 + startModified_.tv_nsec;
  return now - modified > maxAge_;
}

base::Error FileRotator::rotate() {
  if (current_ >= 0) {
    int fd = current_;
    // The descriptor is gone whatever close reports; after a failure the
    // next Write reopens the base path and tries the rotation again.
    current_ = -1;
    if (::close(fd) != 0) return pathError("close", basePath_, errno);
  }
  for (int slot = keepFiles_ - 1; slot >= 1; --slot) {
    std::string path = getLogPath(slot);
    if (!base::FileExists(path)) continue;
    if (slot == keepFiles_ - 1) {
      if (std::remove(path.c_str()) != 0) return pathError("remove", path, errno);
    } else {
      std::string next = getLogPath(slot + 1);
      if (::rename(path.c_str(), next.c_str()) != 0) {
        return base::Error(fmt::format("rename {} {}: {}", path, next, reason(errno)));
      }
    }
  }
  std::string first = getLogPath(1);
  if (::rename(basePath_.c_str(), first.c_str()) != 0) {
    return base::Error(fmt::format("rename {} {}: {}", basePath_, first, reason(errno)));
  }
  if (int err = openFresh()) return pathError("open", basePath_, err);
  return {};
}

WriteResult FileRotator::Write(std::string_view bytes) {
  dropIfMovedAway();
  if (base::Error err = setupCurrent()) return {0, err};
  if (shouldRotate()) {
    if (base::Error err = rotate()) return {0, err};
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(current_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // EAGAIN (a stalled FIFO), EPIPE and EFBIG end the write like any
      // other error: retrying could wait forever.
      if (errno == EINTR) continue;
      return {static_cast<int64_t>(done), pathError("write", basePath_, errno)};
    }
    if (n == 0) {
      return {static_cast<int64_t>(done),
              base::Error(fmt::format("write {}: short write", basePath_))};
    }
    done += static_cast<size_t>(n);
  }
  size_ += static_cast<int64_t>(done);
  return {static_cast<int64_t>(done), {}};
}

base::Error FileRotator::Close() {
  if (current_ < 0) return {};
  int fd = current_;
  current_ = -1;
  if (::close(fd) != 0) return pathError("close", basePath_, errno);
  return {};
}

std::shared_ptr<FileRotator> NewFileRotator(std::string basePath, int64_t maxSize,
                                            base::Duration maxAge) {
  return NewFileRotator(std::move(basePath), maxSize, maxAge, base::SystemClock());
}

std::shared_ptr<FileRotator> NewFileRotator(std::string basePath, int64_t maxSize,
                                            base::Duration maxAge,
                                            std::shared_ptr<base::Clock> clock) {
  std::string dir = parentDir(basePath);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 && errno == ENOENT) makeDirs(dir);
  return std::make_shared<FileRotator>(std::move(basePath), maxSize, maxAge, std::move(clock));
}

}  // namespace logger

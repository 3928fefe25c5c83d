/*
 * Wraps the POSIX file calls so that failures come back as errno values and interrupted opens,
 * reads and writes are retried. Opening settles whether a descriptor may block; ReadToEnd takes
 * over the descriptor it is given and closes it, while WriteAll leaves its own open.
 */
#include "base/file.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "base/syserror.h"

namespace base {

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

OpenedFile OpenWithoutBlocking(const std::string& path, int flags, mode_t mode) {
  OpenedFile f;
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    f.err = errno;
    return f;
  }
  if (::fstat(fd, &f.st) != 0) {
    // Saved before close, which may overwrite errno.
    f.err = errno;
    ::close(fd);
    return f;
  }
  // The flag was needed only to get past open; it stays if the caller asked for it.
  if (S_ISREG(f.st.st_mode) && !(flags & O_NONBLOCK)) {
    int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
      f.err = errno;
      ::close(fd);
      return f;
    }
  }
  // Set only on full success, so a failed result never carries a closed descriptor.
  f.fd = fd;
  return f;
}

std::string NotRegularReason(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return SystemReason(EISDIR);
  return "not a regular file";
}

int ReadToEnd(int fd, const std::function<bool(std::string_view)>& consume) {
  char buf[16384];
  int result = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = errno;
      break;
    }
    if (n == 0) break;
    if (!consume(std::string_view(buf, static_cast<size_t>(n)))) {
      // Errno values are positive, so -1 cannot be mistaken for one.
      result = -1;
      break;
    }
  }
  ::close(fd);
  return result;
}

int WriteAll(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  while (!bytes.empty()) {
    int wait = -1;
    if (deadline != Clock::time_point::max()) {
      // Rounded up: with 0.4 ms left, rounding down would give a zero timeout and a busy loop
      // until the deadline.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // A deadline already past gives 0, so the descriptor still gets one look; a very distant one
      // is cut to what poll accepts and the loop waits again.
      wait = static_cast<int>(std::clamp<int64_t>(left, 0, INT32_MAX));
    }
    struct pollfd p = {fd, POLLOUT, 0};
    int ready = ::poll(&p, 1, wait);
    int err = 0;
    ssize_t n = -1;
    if (ready < 0) {
      err = errno;
    } else if (ready == 0) {
      err = EAGAIN;
    } else {
      // A pipe that reports room takes PIPE_BUF bytes without waiting.
      n = ::write(fd, bytes.data(), std::min(bytes.size(), size_t{PIPE_BUF}));
      if (n < 0) err = errno;
    }
    if (n < 0) {
      bool busy = err == EINTR || err == EAGAIN;
      // A wait that timed out early or a write that found no room is tried again only while time
      // remains.
      if (busy && Clock::now() < deadline) continue;
      return err;
    }
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace base

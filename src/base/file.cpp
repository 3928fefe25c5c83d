#include "base/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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
    f.err = errno;
    ::close(fd);
    return f;
  }
  if (S_ISREG(f.st.st_mode) && !(flags & O_NONBLOCK)) {
    int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
      f.err = errno;
      ::close(fd);
      return f;
    }
  }
  f.fd = fd;
  return f;
}

std::string NotRegularReason(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return SystemReason(EISDIR);
  return "not a regular file";
}

}  // namespace base

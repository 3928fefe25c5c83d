#include "host/proc.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/syserror.h"

namespace host {
namespace {

// A stat line is about 300 bytes; the name ends within the first hundred
// (a pid of at most ten digits, a kernel worker's name of at most 64 bytes),
// and nothing after it holds a ')', so a short read still finds its end.
constexpr size_t kStatRead = 512;

bool isPid(const char* name) {
  if (*name < '1' || *name > '9') return false;
  for (const char* p = name + 1; *p != '\0'; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

// The process name of a stat line: between the first '(' and the last ')'.
// The kernel always writes the state and numbers after the name; a line
// without them is no process's and is passed over.
bool processName(std::string_view line, std::string_view& name) {
  size_t open = line.find('(');
  if (open == std::string_view::npos) return false;
  size_t close = line.rfind(')');
  if (close == std::string_view::npos || close < open || close + 1 >= line.size()) return false;
  name = line.substr(open + 1, close - open - 1);
  return true;
}

// -1 when the entry is gone or cannot be read, which happens to any process
// that ends between the listing and the read: the entry is skipped.
ssize_t readStat(int dirFd, const char* pid, char* buf, size_t size) {
  char path[32];
  size_t n = std::strlen(pid);
  if (n + sizeof("/stat") > sizeof(path)) return -1;
  std::memcpy(path, pid, n);
  std::memcpy(path + n, "/stat", sizeof("/stat"));
  int fd = ::openat(dirFd, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t r;
  do {
    r = ::read(fd, buf, size);
  } while (r < 0 && errno == EINTR);
  ::close(fd);
  return r;
}

}  // namespace

base::Result<int64_t> CountProcessesNamed(std::string_view pattern, const std::string& procRoot) {
  base::Result<int64_t> res;
  DIR* dir = ::opendir(procRoot.c_str());
  if (dir == nullptr) {
    res.err = base::Error("open " + procRoot + ": " + base::SystemReason(errno));
    return res;
  }
  const int dirFd = ::dirfd(dir);
  char buf[kStatRead];
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) {
        res.err = base::Error("read " + procRoot + ": " + base::SystemReason(errno));
        res.value = 0;
      }
      break;
    }
    if (!isPid(e->d_name)) continue;
    ssize_t n = readStat(dirFd, e->d_name, buf, sizeof(buf));
    std::string_view name;
    if (n <= 0 || !processName(std::string_view(buf, static_cast<size_t>(n)), name)) continue;
    if (name.find(pattern) != std::string_view::npos) ++res.value;
  }
  ::closedir(dir);
  return res;
}

}  // namespace host

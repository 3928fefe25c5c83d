#include "config/file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/yaml/decode.h"
#include "utils/file.h"
#include "utils/syserror.h"

namespace config {

utils::Result<int> OpenConfigFile(const std::string& path) {
  utils::OpenedFile f = utils::OpenWithoutBlocking(path, O_RDONLY);
  if (f.fd < 0) return {-1, utils::Error("open " + path + ": " + utils::SystemReason(f.err))};
  return {f.fd, {}};
}

utils::Result<std::string> ReadConfigFile(int fd, const std::string& path) {
  constexpr size_t kLimit = yamlx::kMaxInputBytes;
  std::string data;
  utils::Error err;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    err = utils::Error("read " + path + ": " + utils::SystemReason(errno));
  } else if (!S_ISREG(st.st_mode)) {
    // A FIFO or a device may never end, or never start: start-up must not wait on it.
    err = utils::Error("read " + path + ": " + utils::NotRegularReason(st));
  }
  char buf[16384];
  while (!err) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = utils::Error("read " + path + ": " + utils::SystemReason(errno));
      break;
    }
    if (n == 0) break;
    if (data.size() + static_cast<size_t>(n) > kLimit) {
      err = utils::Error(fmt::format("read {}: file is larger than {} bytes", path, kLimit));
      break;
    }
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (err) return {{}, err};
  return {std::move(data), {}};
}

utils::Result<std::string> ReadConfigFile(const std::string& path) {
  utils::Result<int> fd = OpenConfigFile(path);
  if (fd.err) return {{}, fd.err};
  return ReadConfigFile(fd.value, path);
}

}  // namespace config

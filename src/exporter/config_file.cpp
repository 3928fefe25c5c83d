/*
 * Reads a whole configuration file into memory up to a size limit. The path overload opens the
 * file and passes the descriptor to the other overload, which closes it.
 */
#include "exporter/config_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/yaml/decode.h"
#include "utils/syserror.h"

namespace exporter {

utils::Result<int> OpenConfigFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {-1, utils::Error("open " + path + ": " + utils::SystemReason(errno))};
  return {fd, {}};
}

// Takes over `fd`: each way out of the loop leads to the close, so a caller must not close it
// again.
utils::Result<std::string> ReadConfigFile(int fd, const std::string& path) {
  constexpr size_t kLimit = yamlx::kMaxInputBytes;
  std::string data;
  utils::Error err;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The reason is built before the close below, which could overwrite errno.
      err = utils::Error("read " + path + ": " + utils::SystemReason(errno));
      break;
    }
    if (n == 0) break;
    // Tested before appending, so `data` stays within kLimit; a file of exactly kLimit bytes is
    // accepted.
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

}  // namespace exporter

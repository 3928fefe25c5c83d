#include "config/file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/file.h"
#include "base/syserror.h"
#include "lib/yaml/decode.h"

namespace config {

base::Result<int> OpenConfigFile(const std::string& path) {
  base::OpenedFile f = base::OpenWithoutBlocking(path, O_RDONLY);
  if (f.fd < 0) return {-1, base::Error("open " + path + ": " + base::SystemReason(f.err))};
  return {f.fd, {}};
}

base::Result<std::string> ReadConfigFile(int fd, const std::string& path) {
  constexpr size_t kLimit = yaml::kMaxInputBytes;
  std::string data;
  base::Error err;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    err = base::Error("read " + path + ": " + base::SystemReason(errno));
  } else if (!S_ISREG(st.st_mode)) {
    // A FIFO or a device may never end, or never start: start-up must not wait on it.
    err = base::Error("read " + path + ": " + base::NotRegularReason(st));
  }
  if (!err) {
    bool tooLarge = false;
    int readErr = base::ReadToEnd(fd, [&](std::string_view piece) {
      tooLarge = data.size() + piece.size() > kLimit;
      if (!tooLarge) data.append(piece);
      return !tooLarge;
    });
    if (tooLarge) {
      err = base::Error(fmt::format("read {}: file is larger than {} bytes", path, kLimit));
    } else if (readErr != 0) {
      err = base::Error("read " + path + ": " + base::SystemReason(readErr));
    }
  } else {
    ::close(fd);
  }
  if (err) return {{}, err};
  return {std::move(data), {}};
}

base::Result<std::string> ReadConfigFile(const std::string& path) {
  base::Result<int> fd = OpenConfigFile(path);
  if (fd.err) return {{}, fd.err};
  return ReadConfigFile(fd.value, path);
}

}  // namespace config

#include "lib/web/read_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "base/file.h"
#include "base/syserror.h"

namespace web {

base::Result<std::string> ReadSmallFile(const std::string& path, size_t limit) {
  base::OpenedFile f = base::OpenWithoutBlocking(path, O_RDONLY);
  if (f.fd < 0) return {{}, base::Error(base::SystemReason(f.err))};
  if (!f.regular()) {
    ::close(f.fd);
    return {{}, base::Error(base::NotRegularReason(f.st))};
  }
  std::string data;
  bool tooLarge = false;
  int err = base::ReadToEnd(f.fd, [&](std::string_view piece) {
    tooLarge = data.size() + piece.size() > limit;
    if (!tooLarge) data.append(piece);
    return !tooLarge;
  });
  if (tooLarge) return {{}, base::Error(fmt::format("larger than {} bytes", limit))};
  if (err != 0) return {{}, base::Error(base::SystemReason(err))};
  return {std::move(data), {}};
}

}  // namespace web

/*
 * Reads a whole configuration file and turns the kinds of read failure into error texts that name
 * the path.
 */
#include "config/file.h"

#include <fmt/format.h>

#include "base/read_file.h"
#include "lib/yaml/decode.h"

namespace config {

base::Result<std::string> ReadConfigFile(const std::string& path, bool* openFailed) {
  using Kind = base::ReadFileError::Kind;
  constexpr size_t kLimit = yaml::kMaxInputBytes;
  base::FileContent f = base::ReadWholeFile(path, kLimit);
  // Written on success too, so a flag left over from an earlier read cannot mislead the caller. It
  // must be set before the switch, whose cases all return.
  if (openFailed) *openFailed = f.err.kind == Kind::Open;
  switch (f.err.kind) {
    case Kind::None: return {std::move(f.data), {}};
    case Kind::Open: return {{}, base::Error("open " + path + ": " + f.err.reason)};
    case Kind::TooLarge:
      return {{}, base::Error(fmt::format("read {}: file is larger than {} bytes", path, kLimit))};
    default: return {{}, base::Error("read " + path + ": " + f.err.reason)};
  }
}

}  // namespace config

/*
 * Reads a file through base::ReadWholeFile and turns its failure into a plain reason, wording the
 * too-large case itself to give the limit.
 */
#include "lib/web/read_file.h"

#include <fmt/format.h>

#include "base/read_file.h"

namespace web {

base::Result<std::string> ReadSmallFile(const std::string& path, size_t limit) {
  base::FileContent f = base::ReadWholeFile(path, limit);
  if (f.err.kind == base::ReadFileError::Kind::TooLarge) {
    return {{}, base::Error(fmt::format("larger than {} bytes", limit))};
  }
  if (f.err) return {{}, base::Error(f.err.reason)};
  return {std::move(f.data), {}};
}

}  // namespace web

/*
 * Layers the regular-file rule and a size bound over the primitives that open and read.
 * ReadWholeFile is ReadRegularFile with a consumer that collects blocks and stops at the bound.
 */
#include "base/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/file.h"
#include "base/syserror.h"

namespace base {

using Kind = ReadFileError::Kind;

ReadFileError ReadRegularFile(const std::string& path,
                              const std::function<bool(std::string_view)>& consume) {
  OpenedFile f = OpenWithoutBlocking(path, O_RDONLY);
  if (f.fd < 0) return {Kind::Open, SystemReason(f.err)};
  if (!f.regular()) {
    // A FIFO or a device may never end, or never start: nothing may wait on it.
    ::close(f.fd);
    return {Kind::NotRegular, NotRegularReason(f.st)};
  }
  int err = ReadToEnd(f.fd, consume);
  if (err < 0) return {Kind::Stopped, {}};
  if (err > 0) return {Kind::Read, SystemReason(err)};
  return {};
}

FileContent ReadWholeFile(const std::string& path, size_t limit) {
  FileContent out;
  out.err = ReadRegularFile(path, [&out, limit](std::string_view piece) {
    // Tested before appending, so the data never exceeds the limit and a file of exactly that size
    // passes.
    if (out.data.size() + piece.size() > limit) return false;
    out.data.append(piece);
    return true;
  });
  // This consumer stops for one reason only, so Stopped here means too large.
  if (out.err.kind == Kind::Stopped) out.err = {Kind::TooLarge, {}};
  // Drops blocks gathered before the failure.
  if (out.err) out.data.clear();
  return out;
}

}  // namespace base

// Reading a regular file whole, the one way the exporter reads the files it
// is given (its configuration, unit files, arguments files, the web
// configuration and its certificates): never waiting on a FIFO or a device,
// and never holding more than its caller's bound.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace base {

// Why a file was not read to its end; false when it was.
struct ReadFileError {
  enum class Kind {
    None,
    Open,        // it could not be opened
    NotRegular,  // a directory, a FIFO, a device...: refused without waiting
    Read,        // a read failed
    TooLarge,    // it holds more than the bound
    Stopped,     // the consumer stopped the reading
  };
  Kind kind = Kind::None;
  // For Open, NotRegular and Read, the reason in the system's words ("no such
  // file or directory", "is a directory", "not a regular file"); empty for
  // the others, which each caller words in its own way.
  std::string reason;

  explicit operator bool() const { return kind != Kind::None; }
};

// Opens `path` without waiting on it, refuses anything but a regular file,
// and hands its bytes to `consume` a block at a time until the end, or until
// `consume` returns false (Stopped). The file is closed before this returns.
ReadFileError ReadRegularFile(const std::string& path,
                              const std::function<bool(std::string_view)>& consume);

struct FileContent {
  std::string data;  // the whole file; empty on an error
  ReadFileError err;
};

// The whole content of a regular file of at most `limit` bytes. A larger one
// fails with TooLarge, read no further than one block past the bound.
FileContent ReadWholeFile(const std::string& path, size_t limit);

}  // namespace base

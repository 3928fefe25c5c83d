// Arguments files: "@name" on a command line stands for the file's lines.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace flags {

// The longest line an arguments file may hold, counting its line end.
inline constexpr size_t kMaxArgsLine = 65536;

struct ArgsFile {
  enum class Status { Ok, OpenFailed, ReadFailed };
  Status status = Status::Ok;
  std::string reason;  // why it failed, in the system's words
  std::vector<std::string> args;
};

// What the arguments taken from files may cost in all, counting each one's
// bytes plus kArgOverhead: a huge file or files that name each other over and
// over must not fill memory.
inline constexpr size_t kMaxArgsCost = size_t{64} << 20;
inline constexpr size_t kArgOverhead = 32;

// The reasons given for a file with a line over the limit and for files
// holding more than kMaxArgsCost.
inline constexpr std::string_view kLineTooLong = "line too long";
inline constexpr std::string_view kTooManyArgs = "too many arguments in arguments files";

// Reads the arguments of the file at a path; a seam for tests.
using ArgsFileReader = std::function<ArgsFile(const std::string& path)>;

// Turns the bytes of an arguments file, fed in pieces, into arguments: one per
// line ("\n" or "\r\n"), lines beginning with "#" skipped, empty lines kept.
class ArgsLineSplitter {
 public:
  // False once a line is longer than the limit or the arguments cost more
  // than kMaxArgsCost; the file is then unreadable, for reason().
  bool Feed(std::string_view bytes);
  // Ends the input; false when the last line fails as above.
  bool Finish();
  std::vector<std::string>& args() { return args_; }
  std::string_view reason() const { return reason_; }

 private:
  bool emit(std::string_view line);
  std::string line_;
  std::vector<std::string> args_;
  size_t cost_ = 0;
  std::string_view reason_;
};

// Reads an arguments file from the file system, a block at a time, so that a
// file without line ends fails at the limit instead of filling memory. Only a
// regular file is read: a directory, a FIFO or a device fails at once
// (ReadFailed, "is a directory" or "not a regular file"), never waiting on it.
ArgsFile ReadArgsFile(const std::string& path);

// The same rules applied to bytes held in memory.
ArgsFile SplitArgsFile(std::string_view bytes);

}  // namespace flags

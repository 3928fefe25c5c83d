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

// Reads the arguments of the file at a path; a seam for tests.
using ArgsFileReader = std::function<ArgsFile(const std::string& path)>;

// Turns the bytes of an arguments file, fed in pieces, into arguments: one per
// line ("\n" or "\r\n"), lines beginning with "#" skipped, empty lines kept.
class ArgsLineSplitter {
 public:
  // False once a line is longer than the limit; the file is then unreadable.
  bool Feed(std::string_view bytes);
  // Ends the input; false when the last line is too long.
  bool Finish();
  std::vector<std::string>& args() { return args_; }

 private:
  void emit(std::string_view line);
  std::string line_;
  std::vector<std::string> args_;
};

// The reason given for a file with a line over the limit.
inline constexpr std::string_view kLineTooLong = "line too long";

// Reads an arguments file from the file system, a block at a time, so that a
// file without line ends (a device, say) fails at the limit instead of filling memory.
ArgsFile ReadArgsFile(const std::string& path);

// The same rules applied to bytes held in memory.
ArgsFile SplitArgsFile(std::string_view bytes);

}  // namespace flags

// The process-wide command line: options are declared by the units that own
// them from static initialisers, before main, and parsed once at start-up.
//
// Static initialisers of different files run in an order the language leaves
// open, so each declaration carries a rank: the usage text lists options by
// rank, then in declaration order within a file. The parser's own options come
// first. Values are zero until the parse and fixed after it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/flags/application.h"
#include "lib/flags/option.h"

namespace flags {

// A handle to one option's process-wide value.
class Flag {
 public:
  // Zero for a handle read before its declaration ran.
  const std::string& text() const { return value_ ? value_->text : kZero.text; }
  bool on() const { return value_ && value_->on; }
  int64_t number() const { return value_ ? value_->number : 0; }
  // For checks run right after the parse that replace a value.
  void setText(std::string text) const { value_->text = std::move(text); }

 private:
  friend Flag Declare(int, std::string, char, Kind, std::string, std::string);
  explicit Flag(Value* v) : value_(v) {}
  static inline const Value kZero{};
  Value* value_ = nullptr;
};

// Declares an option of the process-wide command line. `shortLetter` is 0
// for none, `defaultText` empty for no default.
Flag Declare(int rank, std::string name, char shortLetter, Kind kind, std::string defaultText,
             std::string help);
// Gives an option of the process-wide command line its short letter.
void DeclareShort(int rank, std::string name, char letter);

// The process-wide application with every declaration applied, in rank order.
const Application& CommandLine();

// The application name: the last element of the program path ("authgauge"
// for "/usr/local/bin/authgauge").
std::string AppName(std::string_view programPath);

// The line width for text written to a descriptor: COLUMNS when it is a
// number, else the width of the terminal behind `fd`, else 80.
int OutputWidth(int fd);

// Parses the process arguments (program path first) and keeps the values.
// Help, the generators and every error end the process here, with their
// output and status; `fallbackName` names the program when the path is empty.
void ParseCommandLine(const std::vector<std::string>& argv, std::string_view fallbackName);

}  // namespace flags

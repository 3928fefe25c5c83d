/*
 * Renders an entry as a coloured, padded line for a terminal or as level= and msg= pairs
 * otherwise; Format settles which on its first call, unless the constructor did, and keeps the
 * answer.
 */
#include "logger/startup_format.h"

#include <termios.h>

#include "base/quote.h"

namespace logger {
namespace {

bool isBare(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
}

int colour(Level level) {
  switch (level) {
    case Level::Error: return 31;
    case Level::Warning: return 33;
    case Level::Info: return 36;
    default: return 37;
  }
}

}  // namespace

void AppendStartupValue(std::string& out, std::string_view value) {
  // An empty value counts as bare and appends nothing.
  bool bare = true;
  for (char c : value) {
    if (!isBare(c)) {
      bare = false;
      break;
    }
  }
  if (bare) {
    out += value;
  } else {
    out += base::Quote(value);
  }
}

void StartupFormatter::Format(const Entry& entry, std::string& out) {
  if (!terminal_) {
    termios t;
    terminal_ = tcgetattr(fd_, &t) == 0;
  }
  std::string_view word = LevelWord(entry.level);
  if (*terminal_) {
    out += fmt::format("\x1b[{}m", colour(entry.level));
    // Four letters at most, in capitals: "warning" gives WARN, "debug" gives DEBU.
    for (size_t i = 0; i < 4 && i < word.size(); ++i) {
      out.push_back(static_cast<char>(word[i] >= 'a' && word[i] <= 'z' ? word[i] - 32 : word[i]));
    }
    out += "\x1b[0m ";
    std::string_view msg = entry.message;
    // Drops one final line feed, as the line gets its own below.
    if (!msg.empty() && msg.back() == '\n') msg.remove_suffix(1);
    out += msg;
    // Padding counts characters, a byte that is not valid UTF-8 as one.
    size_t chars = 0;
    for (size_t i = 0, len; i < msg.size(); i += len, ++chars)
      (void)base::DecodeRune(msg.substr(i), len);
    // The test keeps the unsigned subtraction from wrapping: 5 characters get 39 spaces, 44 or
    // more get none.
    if (chars < 44) out.append(44 - chars, ' ');
    out += " \n";
    return;
  }
  out += "level=";
  out += word;
  if (!entry.message.empty()) {
    out += " msg=";
    AppendStartupValue(out, entry.message);
  }
  out.push_back('\n');
}

}  // namespace logger

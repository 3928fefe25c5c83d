// The startup log format: "level=info msg=ready" lines on standard error, or
// coloured, padded lines when standard error is a terminal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "logger/logger.h"

namespace logger {

class StartupFormatter : public Formatter {
 public:
  // `fd` is the descriptor whose terminal test decides the form, at the first
  // entry formatted. `forceTerminal` skips the test (for tests).
  explicit StartupFormatter(int fd = 2, std::optional<bool> forceTerminal = std::nullopt)
      : fd_(fd), terminal_(forceTerminal) {}
  void Format(const Entry& entry, std::string& out) override;

 private:
  int fd_;
  std::optional<bool> terminal_;
};

// Appends a value bare when it is made only of ASCII letters, digits and
// - . _ / @ ^ +, else double-quoted with escapes.
void AppendStartupValue(std::string& out, std::string_view value);

}  // namespace logger

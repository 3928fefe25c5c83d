// LogOutput: operator-facing text on standard output, also logged at info.
#pragma once

#include <string>

#include "logger/logger.h"

namespace logger {

namespace detail {
void writeStdout(std::string_view text);
}

// Prints the formatted text on standard output exactly as formatted (no line
// end added) and logs it at info level. The entry's caller is this function.
template <class... Args>
void LogOutput(fmt::format_string<Args...> f, Args&&... args) {
  std::string text = fmt::format(f, std::forward<Args>(args)...);
  detail::writeStdout(text);
  if (Enabled(Level::Info)) detail::write(Level::Info, text, SourceLocation::current());
}

}  // namespace logger

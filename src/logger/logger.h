// The process-wide logger. It starts on standard error in the startup format
// at info level (InitDefaultLog) and is switched once, by setupLog, to the
// rotating log file with the file line format and caller locations (Init).
//
// Messages use {fmt} placeholders; a {} prints a value as %v would. An entry
// whose level is filtered out costs one atomic load: no formatting, no lock,
// no allocation. A written entry is formatted and written under one lock, in
// one write call to the output; a failed write is reported on standard error
// and never to the caller.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <version>
#ifdef __cpp_lib_source_location
#include <source_location>
#endif

#include "base/error.h"

namespace logger {

// Where a logging call stands: the source path as recorded at build time and
// the line of the statement.
#ifdef __cpp_lib_source_location
using SourceLocation = std::source_location;
#else
// Compilers whose standard library lacks std::source_location (clang 14 with
// libstdc++ 12, used for the fuzz targets) get the same from the builtins.
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE()) {
    SourceLocation loc;
    loc.file_ = file;
    loc.line_ = line;
    return loc;
  }
  constexpr const char* file_name() const { return file_; }
  constexpr unsigned line() const { return line_; }

 private:
  const char* file_ = "";
  unsigned line_ = 0;
};
#endif

// Most severe first; a larger value is more verbose.
enum class Level : uint32_t { Error = 2, Warning = 3, Info = 4, Debug = 5 };

// The level word: "error", "warning", "info", "debug" ("unknown" otherwise).
std::string_view LevelWord(Level level);

// One log entry as a formatter sees it.
struct Entry {
  Level level;
  std::string_view message;
  std::chrono::system_clock::time_point time;
  // Where the logging call stands; null when caller reporting is off.
  const SourceLocation* caller;
};

// Turns an entry into the bytes of one line. Never fails.
class Formatter {
 public:
  virtual ~Formatter() = default;
  virtual void Format(const Entry& entry, std::string& out) = 0;
};

// The byte sink that receives one write call per entry.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual base::Error WriteEntry(std::string_view bytes) = 0;
};

class FileRotator;

// Puts the logger into its start-up state: standard error, a fresh startup
// format, no caller reporting, level info.
void InitDefaultLog();

// With a rotator: file line format, caller reporting and the rotator as
// output. Then sets the level from the word ("debug", "info", "warn" in any
// case); any other word selects warning and logs two warnings about it.
void Init(std::shared_ptr<FileRotator> rotator, std::string_view levelWord);

// Replaces the output and returns the one it replaces; tests and benchmarks
// capture entries through it.
std::shared_ptr<Sink> SetOutput(std::shared_ptr<Sink> output);

namespace detail {
extern std::atomic<uint32_t> level;
void write(Level level, std::string_view message, const SourceLocation& loc);
void writeJoined(Level level, std::string_view text, std::string_view tail,
                 const SourceLocation& loc);
void vwrite(Level level, const SourceLocation& loc, fmt::string_view format, fmt::format_args args);
}  // namespace detail

// True when an entry of this level would be written: one relaxed atomic load.
inline bool Enabled(Level level) {
  return static_cast<uint32_t>(level) <= detail::level.load(std::memory_order_relaxed);
}

// A format string that remembers where the logging call stands.
template <class... Args>
struct LocFormat {
  template <class S>
  consteval LocFormat(const S& s, SourceLocation l = SourceLocation::current()) : fmt(s), loc(l) {}
  fmt::format_string<Args...> fmt;
  SourceLocation loc;
};

// Logs a message text.
inline void Log(Level level, std::string_view text,
                SourceLocation loc = SourceLocation::current()) {
  if (Enabled(level)) detail::write(level, text, loc);
}

// Logs a text followed directly by an error's message.
inline void Log(Level level, std::string_view text, const base::Error& err,
                SourceLocation loc = SourceLocation::current()) {
  if (Enabled(level)) detail::writeJoined(level, text, err.message(), loc);
}

// Logs a formatted message.
template <class... Args>
void Logf(Level level, LocFormat<std::type_identity_t<Args>...> f, Args&&... args) {
  if (!Enabled(level)) return;
  detail::vwrite(level, f.loc, f.fmt, fmt::make_format_args(args...));
}

// Logs a formatted message at info level.
template <class... Args>
void Printf(LocFormat<std::type_identity_t<Args>...> f, Args&&... args) {
  if (!Enabled(Level::Info)) return;
  detail::vwrite(Level::Info, f.loc, f.fmt, fmt::make_format_args(args...));
}

// A fatal stop for states the program's fixed data cannot produce: logs the
// error, writes it on standard error and ends the process with status 1.
[[noreturn]] void Fatal(const base::Error& err, SourceLocation loc = SourceLocation::current());

}  // namespace logger

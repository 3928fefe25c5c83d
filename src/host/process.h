// The process runner: starts a program by name on the search path, without a
// shell, streams its standard output to the caller and waits for it to end.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace host {

// How long one command may run before it is killed. A scrape that waits
// longer has been given up by Prometheus anyway (its default scrape timeout
// is 10s), and a hung command must not leave one stuck child per scrape.
inline constexpr std::chrono::milliseconds kCommandTimeout{10'000};

// How much of a child's standard error is kept; the rest is read and dropped
// so that the child never blocks on a full pipe.
inline constexpr size_t kMaxStderr = 32 * 1024;

struct ProcessResult {
  // The start of the child's standard error, at most kMaxStderr bytes.
  std::string stderrText;
  // Absent on exit status 0. Otherwise "exit status N", "signal: <name>",
  // `exec: "<program>": executable file not found in $PATH`, or the failure
  // to start or wait.
  base::Error err;
  // The exit status when the command exited by itself; -1 otherwise (a
  // signal, or it never started).
  int exitCode = -1;
};

// Runs `program` (a bare name, looked up on PATH) with `args`, the exporter's
// environment and working directory, and standard input from the null device.
// Each piece of standard output is handed to `onStdout` as it arrives, in
// order; pieces split lines anywhere. The child runs in a process group of its
// own; when `timeout` (or the thread's CommandDeadline) passes, the group is
// killed with SIGKILL. The child is
// always reaped before this returns. Safe to call from many threads at once.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::function<void(std::string_view)>& onStdout,
                         std::chrono::milliseconds timeout = kCommandTimeout);

// While it lives, commands that the calling thread runs end by `deadline` at
// the latest (a scrape whose client gives up sooner than kCommandTimeout).
// Scopes nest; the earliest deadline holds.
class CommandDeadline {
 public:
  explicit CommandDeadline(std::chrono::steady_clock::time_point deadline);
  ~CommandDeadline();
  CommandDeadline(const CommandDeadline&) = delete;
  CommandDeadline& operator=(const CommandDeadline&) = delete;

 private:
  std::chrono::steady_clock::time_point previous_;
};

}  // namespace host

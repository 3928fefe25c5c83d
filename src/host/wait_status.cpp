/*
 * Turns a wait status into error text: a normal exit is tested first, then death by a signal, and
 * a status that is neither is reported by its raw number. Signal numbers become words through a
 * table.
 */
#include "host/wait_status.h"

#include <sys/wait.h>

#include <iterator>

namespace host {
namespace {

// The signal names that users know from other tools' "signal: killed".
std::string signalName(int sig) {
  // The position is the Linux signal number, so the order matters: index 9 must stay "killed".
  static const char* const kNames[] = {
      nullptr,
      "hangup",
      "interrupt",
      "quit",
      "illegal instruction",
      "trace/breakpoint trap",
      "aborted",
      "bus error",
      "floating point exception",
      "killed",
      "user defined signal 1",
      "segmentation fault",
      "user defined signal 2",
      "broken pipe",
      "alarm clock",
      "terminated",
      "stack fault",
      "child exited",
      "continued",
      "stopped (signal)",
      "stopped",
      "stopped (tty input)",
      "stopped (tty output)",
      "urgent I/O condition",
      "CPU time limit exceeded",
      "file size limit exceeded",
      "virtual timer expired",
      "profiling timer expired",
      "window changed",
      "I/O possible",
      "power failure",
      "bad system call",
  };
  // Zero must not reach the table, whose null cannot become a std::string. Numbers past its last
  // index, 31, fall through: 34 gives "signal 34".
  if (sig > 0 && sig < static_cast<int>(std::size(kNames))) return kNames[sig];
  return "signal " + std::to_string(sig);
}

}  // namespace

std::string WaitStatusText(int status) {
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    return code == 0 ? std::string() : "exit status " + std::to_string(code);
  }
  if (WIFSIGNALED(status)) {
    std::string text = "signal: " + signalName(WTERMSIG(status));
    // The core flag has meaning only once WIFSIGNALED holds.
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
  }
  return "unknown wait status " + std::to_string(status);
}

}  // namespace host

// Starting a command as posix_spawn would, with fewer system calls in the
// child: vfork, the child's set-up, exec, and the errno of a failed start
// passed back through a pipe.
#pragma once

#include <sys/types.h>

#include "host/child_signals.h"

namespace host {

// Everything the child needs, prepared before it starts: between vfork and
// exec it may only make system calls.
struct ChildPlan {
  const char* path;
  char* const* argv;
  int outFd;     // becomes standard output
  int errFd;     // becomes standard error
  int reportFd;  // receives the errno of a failed start; set by SpawnChild
  SignalList resets;
};

// Starts `plan.path` with the exporter's environment, standard input from the
// null device, no blocked signals, the signals of `plan.resets` at their
// default action, no descriptors beyond the three standard ones, in a process
// group of its own. The pid, or -1 with an errno value in `err` (a failed
// exec included; that child is already reaped).
pid_t SpawnChild(ChildPlan& plan, int& err);

}  // namespace host

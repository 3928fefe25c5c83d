// How a child's end reads in errors: the wait status as text, with the
// signal names that users know from other tools ("signal: killed").
#pragma once

#include <string>

namespace host {

// The text of a wait status: "exit status N", "signal: killed" (with
// " (core dumped)" when a core was written); empty for exit status 0.
std::string WaitStatusText(int status);

}  // namespace host

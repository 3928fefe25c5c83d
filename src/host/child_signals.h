// Which signals a child sets back to their default action before it runs a
// command, read from the exporter's own /proc/self/status.
#pragma once

#include <cstdint>
#include <string_view>

namespace host {

// The signals that a child sets back to their default action before exec.
struct SignalList {
  int count = 0;
  int sig[64];
};

// The signals whose action is not the default, from /proc/PID/status text:
// its SigIgn and SigCgt lines, hexadecimal masks with bit N-1 for signal N.
// False when either is missing or unreadable.
bool ParseNonDefaultSignals(std::string_view status, uint64_t& mask);

// Which signals a child must set back before it runs the command, so that
// it starts with the default action for every signal, whatever the exporter
// ignores or handles: all of them when the masks cannot be read.
SignalList SignalsToReset();

}  // namespace host

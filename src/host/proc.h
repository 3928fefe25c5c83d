// Counting processes by name straight from /proc, without starting pgrep.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace host {

// Processes (not threads) under procRoot whose name, as /proc/PID/stat shows it, contains
// `pattern`.
//
// This is what `pgrep PATTERN` counts for a pattern of printable characters
// without regular-expression syntax (such as "sshd"): the name is the text
// between the first '(' and the last ')' of the stat line, a process that
// ends during the scan is left out, and only the directory's numeric entries
// are looked at, which on a real /proc are the processes and never their
// other threads. The pattern is matched as plain text. Unlike pgrep, the
// calling process is counted when its own name matches.
//
// The error is set only when procRoot itself cannot be listed:
// "open /proc: permission denied", "read /proc: ...".
base::Result<int64_t> CountProcessesNamed(std::string_view pattern,
                                          const std::string& procRoot = "/proc");

}  // namespace host

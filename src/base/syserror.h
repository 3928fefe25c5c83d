// The operating system's reason for an errno value, worded as error messages
// use it mid-sentence: "no such file or directory", "permission denied".
#pragma once

#include <string>

namespace base {

std::string SystemReason(int err);

// A system message worded for mid-sentence: its first letter lower-cased,
// unless it starts an acronym ("I/O error" stays).
std::string MidSentence(std::string message);

}  // namespace base

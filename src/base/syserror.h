// The operating system's reason for an errno value, worded as error messages
// use it mid-sentence: "no such file or directory", "permission denied".
#pragma once

#include <string>

namespace base {

std::string SystemReason(int err);

}  // namespace base

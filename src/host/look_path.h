// Finding a program on PATH as a shell would, without starting anything: a
// missing program then costs no child process.
#pragma once

#include <string>

namespace host {

// The path of the first executable regular file named `program` in an
// absolute element of PATH; `program` itself when it holds a "/" and is
// executable. Empty when there is none; `foundRelative` then tells whether
// an empty or relative element (the working directory, which is not a place
// to take programs from) had it.
std::string LookPath(const std::string& program, bool& foundRelative);

}  // namespace host

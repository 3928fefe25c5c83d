// Parsing the process's own command line: the program name from its path,
// arguments files read from disk, and the line widths of the terminal. What
// to print and whether to end is left to the caller.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/flags/application.h"
#include "lib/flags/parse.h"

namespace flags {

// The application name: the last element of the program path ("authgauge"
// for "/usr/local/bin/authgauge").
std::string AppName(std::string_view programPath);

// The line width for text written to a descriptor: COLUMNS when it is a
// number, else the width of the terminal behind `fd`, else 80.
int OutputWidth(int fd);

struct ProcessOutcome : Outcome {
  std::string appName;  // the name used in the usage text and error line
};

// Parses the process arguments (program path first) against `app`;
// `fallbackName` names the program when the path gives no name. An Error
// outcome is printed as "<appName>: error: <text>, try --help".
ProcessOutcome ParseProcessArgs(const Application& app, const std::vector<std::string>& argv,
                                std::string_view fallbackName);

}  // namespace flags

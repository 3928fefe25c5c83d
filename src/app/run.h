// The entry Run: builds the Server, sets it up, serves until a stop is asked
// for, and stops.
#pragma once

#include <string>

#include "utils/error.h"

namespace app {

// `argc`/`argv` are the process arguments, read by the command-line stage.
utils::Error Run(int argc, char** argv, std::string name, std::string version);

}  // namespace app

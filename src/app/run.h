// The entry Run: builds the Server, sets it up, serves until a stop is asked
// for, and stops.
#pragma once

#include <string>

#include "base/error.h"

namespace app {

// `argc`/`argv` are the process arguments, read by the command-line stage.
base::Error Run(int argc, char** argv, std::string name, std::string version);

}  // namespace app

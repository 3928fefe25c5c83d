// The process arguments, kept for the command-line stage of set-up.
#pragma once

#include <string>
#include <vector>

namespace host {

void SetProcessArgs(int argc, char** argv);
// argv[0] first; empty before SetProcessArgs.
const std::vector<std::string>& ProcessArgs();

}  // namespace host

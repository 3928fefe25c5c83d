// File-system helpers.
#pragma once

#include <string>

namespace utils {

// True when a status query of the path (following links) succeeds; any
// failure, not only absence, gives false.
bool FileExists(const std::string& path);

}  // namespace utils

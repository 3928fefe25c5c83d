// Reading the configuration file: close-on-exec, and never more than the
// decoder accepts, so that a huge file costs no memory.
#pragma once

#include <string>

#include "base/error.h"

namespace config {

// Opens the file for reading, never waiting on a FIFO or a device. The error
// reads "open PATH: reason".
base::Result<int> OpenConfigFile(const std::string& path);

// Reads an open file to its end and closes it. The error reads
// "read PATH: reason", also for a file larger than the decoder's bound and
// for anything but a regular file ("is a directory", "not a regular file").
base::Result<std::string> ReadConfigFile(int fd, const std::string& path);

// Both steps.
base::Result<std::string> ReadConfigFile(const std::string& path);

}  // namespace config

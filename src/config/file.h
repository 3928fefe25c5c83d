// Reading the configuration file: close-on-exec, and never more than the
// decoder accepts, so that a huge file costs no memory.
#pragma once

#include <string>

#include "base/error.h"

namespace config {

// Reads the file to its end, never waiting on a FIFO or a device. The error
// reads "open PATH: reason" when the file cannot be opened (`openFailed`,
// when given, tells so), else "read PATH: reason", also for a file larger
// than the decoder's bound and for anything but a regular file ("is a
// directory", "not a regular file").
base::Result<std::string> ReadConfigFile(const std::string& path, bool* openFailed = nullptr);

}  // namespace config

// Reads the small files that the web configuration names (itself, PEM
// certificates and keys), never waiting on a FIFO or a device.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace web {

// The whole content of a regular file of at most `limit` bytes. The error is
// the reason alone ("no such file or directory", "is a directory", "larger
// than N bytes"): callers name the file as their context needs.
base::Result<std::string> ReadSmallFile(const std::string& path, size_t limit);

}  // namespace web

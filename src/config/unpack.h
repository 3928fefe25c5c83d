// Unpack: the exporter settings from the configuration file, read after the
// logger and the HTTP server are set up.
#pragma once

#include <string>

#include "config/settings.h"
#include "base/error.h"

namespace config {

// Decodes the file at the `config` option's path into `target` in place.
// A missing file is logged and leaves `target` as it is; an empty file gives
// the error "EOF".
base::Error Unpack(Settings& target);

// The same for a given path.
base::Error UnpackFile(const std::string& path, Settings& target);

}  // namespace config

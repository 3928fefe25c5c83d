// The two configuration steps of set-up: the common configuration from the
// file named by the `config` option, and later the exporter settings with the
// command line's scrape URI over the file's. Neither can fail the set-up.
#pragma once

#include <string>

#include "config/settings.h"
#include "exporter/config.h"

namespace config {

// Decodes the file at `path` into `target` in place. A broken or missing
// file is logged, and the defaults plus whatever did decode stay in force.
void LoadCommonConfig(const std::string& path, exporter::Config& target);

// Unpacks the exporter settings into `target`, then lets a scrape URI given
// on the command line override the file's.
void LoadSettings(Settings& target);

}  // namespace config

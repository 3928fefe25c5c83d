// How the configuration file's keys map onto the common configuration
// (with its nested logging configuration) and onto the exporter settings.
// Both records are decoded from the same file; each takes its own keys.
#pragma once

#include <string_view>

#include "base/error.h"
#include "config/settings.h"
#include "exporter/config.h"
#include "lib/yaml/schema.h"

namespace config {

const yaml::Schema& CommonConfigSchema();
const yaml::Schema& SettingsSchema();

// Decodes the file's text into `target` in place. A text without a document
// changes nothing and succeeds; `found` tells which it was.
base::Error DecodeCommonConfig(std::string_view text, exporter::Config& target,
                               bool* found = nullptr);
base::Error DecodeSettings(std::string_view text, Settings& target, bool* found = nullptr);

}  // namespace config

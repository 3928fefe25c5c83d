/*
 * Declares command-line options during static initialisation and hands out the chosen
 * configuration path.
 */
#include <string>

#include "config/option_ranks.h"
#include "exporter/config.h"
#include "lib/flags/registry.h"

namespace exporter {
namespace {

// The comma expression makes the call part of an initialiser, so it runs at start-up; the bool is
// just true.
const bool helpLetter = (flags::DeclareShort(config::kExporterOptionsRank, "help", 'h'), true);
const flags::Flag configPath =
    flags::Declare(config::kExporterOptionsRank, "config", 'c', flags::Kind::Text,
                   "/etc/orlix/authgauge.yaml", "Configuration file");

}  // namespace

const std::string& ConfigOption() { return configPath.text(); }

}  // namespace exporter

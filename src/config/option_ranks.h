// Where each unit's command-line options stand in the usage text. The units
// declare their options from static initialisers, whose order across files is
// not fixed, so the order is fixed here instead (the parser's own come first).
#pragma once

namespace config {

inline constexpr int kSettingsOptionsRank = 1;  // scrape_uri, insecure
inline constexpr int kExporterOptionsRank = 2;  // help's short letter, config
inline constexpr int kServerOptionsRank = 3;    // the rate-limit options

}  // namespace config

// The systemd units whose journal the SSH collector reads: what a unit name
// may hold (the names go to journalctl's argument list), and the start-up
// check for names that are only aliases, which `journalctl -u` does not
// follow: their journal is empty and the login gauges stay at zero.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace config {

// A unit name: letters, digits and ":_.@-", not starting with "-", a name
// before a unit type suffix (".service", ".socket", ...), at most 255 bytes.
// The error says what is wrong with it.
base::Error ValidateUnitName(std::string_view name);

// The names that the [Install] section of a unit file's text gives in Alias=
// lines, in order; an empty Alias= drops those before it.
std::vector<std::string> ParseUnitAliases(std::string_view unitFile);

// Where systemd finds the system's unit files, in its order of precedence.
inline const std::vector<std::string> kSystemUnitDirs = {
    "/etc/systemd/system", "/run/systemd/system", "/lib/systemd/system", "/usr/lib/systemd/system"};

struct UnitAlias {
  std::string name;  // the alias, as listed
  std::string unit;  // the unit it stands for

  bool operator==(const UnitAlias&) const = default;
};

// The units of `units` that are aliases of a unit that `units` does not
// name, in list order. A name is an alias when the first of `dirs` to hold an
// entry of that name holds a symlink to a unit of another name; when none
// holds one, when a unit file of `dirs` names it in Alias=.
std::vector<UnitAlias> FindUnitAliases(const std::vector<std::string>& units,
                                       const std::vector<std::string>& dirs);

// Logs a warning for each alias that FindUnitAliases finds, with the fix.
void WarnJournalUnitAliases(const std::vector<std::string>& units,
                            const std::vector<std::string>& dirs = kSystemUnitDirs);

}  // namespace config

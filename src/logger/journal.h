// A copy of the log's entries for the systemd journal, on standard error.
#pragma once

#include <optional>
#include <string_view>

#include "logger/logger.h"

namespace logger {

// The level word of the key `journal_level`: "error", "warn" (or "warning"),
// "info" or "debug" in any case; the empty word means none. False for any
// other word, leaving the level as it was.
bool ParseJournalLevel(std::string_view word, std::optional<Level>& level);

// Once the log file is set up, also writes each entry at or above the level
// (none: nothing) on standard error as one line headed by its syslog priority
// ("<4>" for a warning), which systemd's journal reads from a service. The
// line holds the level and the message, without timestamp or caller: the
// journal records its own. InitDefaultLog turns it off.
void SetJournalLevel(std::optional<Level> level);

}  // namespace logger

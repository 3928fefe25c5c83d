// The logging configuration record (YAML key `log`).
#pragma once

#include <string>

#include "base/duration.h"

namespace logger {

// Zero values here; the defaults live in the default common configuration.
struct Config {
  std::string Level;          // `level`: least severe level written to the file
  std::string LogPath;        // `log_path`: the live log file
  std::string MaxSize;        // `max_size`: byte-size text, parsed by setupLog
  base::Duration MaxAge = 0;  // `max_age`: age limit of the live file
  // `journal_level`: entries at or above this level also go to standard error
  // with a syslog priority prefix, for the journal; empty sends nothing there.
  std::string JournalLevel;

  bool operator==(const Config&) const = default;
};

}  // namespace logger

/*
 * Defines the default common configuration that config.h declares extern.
 */
#include "exporter/config.h"

namespace exporter {

// Designated initialisers must follow the order in which Config declares its fields, so a field
// moved there must move here too. MaxAge comes to 168 hours, seven days.
const Config kDefaultConfig{
    .Logging =
        {
            .Level = "debug",
            .LogPath = "/var/log/exporter.log",
            .MaxSize = "10MB",
            .MaxAge = 168 * base::kHour,
        },
    .Address = "127.0.0.1",
    .Port = 8080,
    .MetricsPath = "/metrics",
    .JournalUnits = {std::string(kDefaultJournalUnit)},
    .Collection = std::string(kCollectCommands),
    .JournalDirectory = "",
    .ReadHeaderTimeout = 60 * base::kSecond,
    .IdleTimeout = 10 * base::kMinute,
    .WriteTimeout = 60 * base::kSecond,
    .WebConfigFile = "",
};

}  // namespace exporter

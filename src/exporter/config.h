// The common configuration record and its defaults.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "logger/config.h"

namespace exporter {

// The unit whose journal the SSH collector reads unless told otherwise.
inline constexpr std::string_view kDefaultJournalUnit = "sshd.service";

// How the SSH collector gathers: by running pgrep and journalctl at each
// scrape, or by reading /proc and the journal itself, incrementally.
inline constexpr std::string_view kCollectCommands = "commands";
inline constexpr std::string_view kCollectNative = "native";

struct Config {
  logger::Config Logging;                 // `log`
  std::string Address;                    // `address`
  int64_t Port = 0;                       // `port`
  std::string MetricsPath;                // `metricsPath`
  std::vector<std::string> JournalUnits;  // `journal_units`: the SSH daemon's systemd units
  std::string Collection;                 // `collection`: kCollectCommands or kCollectNative
  std::string JournalDirectory;           // `journal_directory`: empty for the system journal
  // Time limits of a connection, in nanoseconds; 0 switches one off.
  int64_t ReadHeaderTimeout = 0;  // `read_header_timeout`: the whole request header
  int64_t IdleTimeout = 0;        // `idle_timeout`: a kept-alive connection between requests
  int64_t WriteTimeout = 0;       // `write_timeout`: a response write that makes no progress
  std::string WebConfigFile;      // `web_config_file`: TLS and basic auth; empty for plain HTTP

  bool operator==(const Config&) const = default;
};

// The default common configuration; NewServer copies it, nothing changes it.
extern const Config kDefaultConfig;

// A collector that takes part of its set-up from the common configuration.
// Collectors are registered before the file is read, so the server hands each
// such collector the loaded record once, before the first scrape.
class Configurable {
 public:
  virtual ~Configurable() = default;
  virtual void Configure(const Config& cfg) = 0;
};

}  // namespace exporter

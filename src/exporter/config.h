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

struct Config {
  logger::Config Logging;                 // `log`
  std::string Address;                    // `address`
  int64_t Port = 0;                       // `port`
  std::string MetricsPath;                // `metricsPath`
  std::vector<std::string> JournalUnits;  // `journal_units`: the SSH daemon's systemd units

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

// The common configuration record, its defaults, the `config` option and
// Unpack, which reads the exporter settings from the configuration file.
#pragma once

#include <cstdint>
#include <string>

#include "logger/config.h"

namespace exporter {

struct Config {
  logger::Config Logging;   // `log`
  std::string Address;      // `address`
  int64_t Port = 0;         // `port`
  std::string MetricsPath;  // `metricsPath`

  bool operator==(const Config&) const = default;
};

// The default common configuration; NewServer copies it, nothing changes it.
extern const Config kDefaultConfig;

// The value of the `config` option (the configuration file path); empty
// before the command line is parsed.
const std::string& ConfigOption();

}  // namespace exporter

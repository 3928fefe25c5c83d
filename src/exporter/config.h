// The common configuration record and its defaults.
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

}  // namespace exporter

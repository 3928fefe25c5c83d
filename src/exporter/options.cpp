#include <string>

#include "exporter/config.h"

namespace exporter {

// Placeholder until the command line is parsed: the option's default.
const std::string& ConfigOption() {
  static const std::string path = "/etc/orlix/authgauge.yaml";
  return path;
}

}  // namespace exporter

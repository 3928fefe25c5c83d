// The exporter settings record: a scrape target and its certificate switch.
#pragma once

#include <string>

namespace config {

struct Settings {
  std::string ScrapeUri;  // `scrape_uri`
  bool Insecure = false;  // `insecure`

  bool operator==(const Settings&) const = default;
};

}  // namespace config

// The checks run on the `scrape_uri` and `insecure` option values right after
// the command line is parsed. They never fail: they warn, and an unusable
// scrape URI falls back to the default.
#pragma once

#include <string>
#include <string_view>

namespace config {

// The default scrape URI: none.
inline constexpr std::string_view kDefaultScrapeUri = "";

// The scrape URI to keep: `uri` itself when it is empty or valid, else the
// default, after two warnings.
std::string CheckScrapeUri(const std::string& uri);

// Warns when the insecure switch is on.
void CheckInsecure(bool insecure);

// Runs both checks on the option values, replacing the scrape URI value.
void CheckOptions();

}  // namespace config

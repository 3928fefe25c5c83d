// The exporter's command line: the one table of its options, in the order
// the usage text lists them, with their defaults and help; and the values
// the parse leaves, process-wide and fixed after set-up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/flags/application.h"
#include "lib/flags/option.h"
#include "base/duration.h"

namespace config {

// The parser's own options, then the table's. Built on first use.
const flags::Application& CommandLine();

// Keeps the values of a successful parse (one per option of CommandLine(),
// in its order).
void SetOptionValues(const std::vector<flags::Value>& values);

// Option values; zero until SetOptionValues runs.
const std::string& ConfigOption();  // `config`: the configuration file path
const std::string& ScrapeUriOption();
bool InsecureOption();
base::Duration RateLimitIntervalOption();
int64_t RateLimitSizeOption();
bool UseRatelimitOption();

// Replaces the `scrape_uri` value; only the post-parse checks do.
void SetScrapeUriOption(std::string uri);

}  // namespace config

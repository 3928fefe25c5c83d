// The time a scrape may take, from the timeout that Prometheus announces in
// X-Prometheus-Scrape-Timeout-Seconds.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace server {

// Half a second short of the announced timeout (half of it when that is a
// second or less), so that the answer still reaches Prometheus; at most the
// commands' own time limit. Nothing when the header is absent or is not a
// positive number of seconds.
std::optional<std::chrono::milliseconds> ScrapeTimeLimit(std::string_view header);

}  // namespace server

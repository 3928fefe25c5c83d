/*
 * Turns the announced timeout into a time limit: trims the header, parses it strictly, subtracts a
 * margin and applies the cap.
 */
#include "server/scrape_timeout.h"

#include <charconv>
#include <cmath>

#include "host/process.h"

namespace server {

std::optional<std::chrono::milliseconds> ScrapeTimeLimit(std::string_view header) {
  while (!header.empty() && (header.front() == ' ' || header.front() == '\t'))
    header.remove_prefix(1);
  while (!header.empty() && (header.back() == ' ' || header.back() == '\t'))
    header.remove_suffix(1);
  double seconds = 0;
  auto [end, ec] = std::from_chars(header.data(), header.data() + header.size(), seconds);
  // Text left after the number, as in "10s", is refused; from_chars also accepts "inf" and "nan",
  // hence the finite test.
  if (header.empty() || ec != std::errc() || end != header.data() + header.size() ||
      !std::isfinite(seconds) || seconds <= 0) {
    return std::nullopt;
  }
  // Before the cap, 10 gives 9.5 seconds, 1 gives 0.5 and 0.4 gives 0.2.
  double margin = seconds > 1 ? 0.5 : seconds / 2;
  double limitMs = (seconds - margin) * 1000;
  auto cap = host::kCommandTimeout;
  // Compared as doubles, so a huge value never reaches the integer conversion below.
  if (limitMs >= static_cast<double>(cap.count())) return cap;
  // Rounding up keeps a tiny timeout from becoming a limit of zero.
  return std::chrono::milliseconds(static_cast<long long>(std::ceil(limitMs)));
}

}  // namespace server

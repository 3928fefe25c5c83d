/*
 * Checks two option values after parsing and warns about what it finds.
 */
#include "config/option_checks.h"

#include "config/options.h"
#include "logger/logger.h"
#include "base/uri.h"

namespace config {

std::string CheckScrapeUri(const std::string& uri) {
  // No URI is a valid choice, but ValidateURI would refuse it as "empty url".
  if (uri.empty()) return uri;
  base::Error err = base::ValidateURI(uri);
  if (!err) return uri;
  logger::Logf(logger::Level::Warning, "Invalid scrape uri: {}", err);
  logger::Logf(logger::Level::Warning, "Use default scrape uri: {}", kDefaultScrapeUri);
  return std::string(kDefaultScrapeUri);
}

void CheckInsecure(bool insecure) {
  if (insecure) {
    logger::Log(logger::Level::Warning,
                "Insecure mode enabled, this is not recommended for production use.");
  }
}

void CheckOptions() {
  // Reads the stored option, so SetOptionValues must have run before.
  SetScrapeUriOption(CheckScrapeUri(ScrapeUriOption()));
  CheckInsecure(InsecureOption());
}

}  // namespace config

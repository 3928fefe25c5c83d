#include "config/option_checks.h"
#include "config/option_ranks.h"
#include "config/settings.h"
#include "lib/flags/registry.h"

namespace config {
namespace {

const flags::Flag scrapeUri =
    flags::Declare(kSettingsOptionsRank, "scrape_uri", 's', flags::Kind::Text, "", "Scrape URI");
const flags::Flag insecure =
    flags::Declare(kSettingsOptionsRank, "insecure", 0, flags::Kind::Switch, "",
                   "Ignore server certificate if using https, Default: false.");

}  // namespace

const std::string& ScrapeUriOption() { return scrapeUri.text(); }
bool InsecureOption() { return insecure.on(); }
void SetScrapeUriOption(std::string uri) { scrapeUri.setText(std::move(uri)); }

}  // namespace config

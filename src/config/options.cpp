#include "config/settings.h"

namespace config {

// Placeholders until the command line is parsed.
const std::string& ScrapeUriOption() {
  static const std::string empty;
  return empty;
}
bool InsecureOption() { return false; }

}  // namespace config

#include "server/options.h"

namespace server {

// Placeholders until the command line is parsed: the options' defaults.
utils::Duration RateLimitIntervalOption() { return utils::kSecond; }
int64_t RateLimitSizeOption() { return 100; }
bool UseRatelimitOption() { return false; }

}  // namespace server

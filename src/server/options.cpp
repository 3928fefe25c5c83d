/*
 * Declares the rate-limit options as namespace-scope constants, so that they are registered during
 * static initialisation, and reads their values through small accessors.
 */
#include "server/options.h"

#include "config/option_ranks.h"
#include "lib/flags/registry.h"

namespace server {
namespace {

const flags::Flag rateLimitInterval =
    flags::Declare(config::kServerOptionsRank, "rate_limit_interval", 0, flags::Kind::Duration,
                   "1s", "rate limit interval");
// A limiter made with the two defaults, 1s and 100, starts with 100 tokens and takes 100 seconds
// to fill up from empty.
const flags::Flag rateLimitSize = flags::Declare(config::kServerOptionsRank, "rate_limit_size", 0,
                                                 flags::Kind::Integer, "100", "rate limit size");
const flags::Flag useRatelimit = flags::Declare(config::kServerOptionsRank, "use_ratelimit", 0,
                                                flags::Kind::Switch, "", "use rate limit");

}  // namespace

utils::Duration RateLimitIntervalOption() { return rateLimitInterval.number(); }
int64_t RateLimitSizeOption() { return rateLimitSize.number(); }
bool UseRatelimitOption() { return useRatelimit.on(); }

}  // namespace server

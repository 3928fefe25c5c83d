// The rate-limit options, registered by this unit.
#pragma once

#include <cstdint>

#include "utils/duration.h"

namespace server {

// Option values; zero before the command line is parsed.
utils::Duration RateLimitIntervalOption();
int64_t RateLimitSizeOption();
bool UseRatelimitOption();

}  // namespace server

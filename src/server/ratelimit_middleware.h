// The rate-limit step of the metrics endpoint's middleware chain.
#pragma once

#include <memory>

#include "ratelimit/ratelimit.h"
#include "server/request.h"

namespace server {

// The step takes one token per request and answers 429 "rate limited" when
// none is left. Without a limiter (it could not be made) every request
// passes: a broken limiter must not take the metrics endpoint down.
HandlerFunc Ratelimit(std::shared_ptr<ratelimit::RateLimiter> limiter);

}  // namespace server

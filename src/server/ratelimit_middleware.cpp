/*
 * Builds the rate-limit step as a closure that shares ownership of the limiter, which therefore
 * lives at least as long as the step.
 */
#include "server/ratelimit_middleware.h"

#include "config/options.h"
#include "logger/logger.h"
#include "base/duration.h"

namespace server {

using logger::Level;

HandlerFunc Ratelimit(std::shared_ptr<ratelimit::RateLimiter> limiter) {
  logger::Log(Level::Info, "ratelimit middleware init");
  logger::Logf(Level::Debug, "ratelimit middleware init rateLimitInterval: {}, rateLimitSize: {}\n",
               base::FormatDuration(config::RateLimitIntervalOption()),
               config::RateLimitSizeOption());
  if (!limiter) return [](Request&) {};
  return [limiter = std::move(limiter)](Request& req) {
    if (base::Error err = limiter->Get()) {
      // Error has to be set before Fail, which sends its text as the body.
      req.Error = err;
      req.Fail(429);
    }
  };
}

}  // namespace server

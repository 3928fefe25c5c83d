// The process-wide token bucket in front of the metrics endpoint: it starts
// full, a refill task puts one token back every interval (the first one
// interval after creation), and a full bucket drops the token.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "ratelimit/bucket.h"
#include "ratelimit/clock.h"
#include "utils/duration.h"
#include "utils/error.h"

namespace ratelimit {

// The bucket size is zero or negative.
extern const utils::Error ErrLimitNotPositive;  // "limit must be greater than zero"
// The refill interval is zero or negative.
extern const utils::Error ErrInvalidLimit;  // "invalid limit"
// No token was available.
extern const utils::Error ErrRateLimited;  // "rate limited"

class RateLimiter : public std::enable_shared_from_this<RateLimiter> {
 public:
  // Takes one token without waiting: absent, or ErrRateLimited when empty.
  utils::Error Get();

  utils::Duration Limit() const { return limit_; }
  int64_t Available() const { return tokens_.Available(); }

 private:
  friend utils::Result<std::shared_ptr<RateLimiter>> NewRateLimiter(utils::Duration interval,
                                                                    int64_t size,
                                                                    std::shared_ptr<Clock> clock);
  RateLimiter(utils::Duration interval, int64_t size, std::shared_ptr<Clock> clock);

  // Starts the refill task, which holds the limiter and runs until the
  // process ends.
  void startRefreshTokens();
  void refill();

  Bucket tokens_;
  const utils::Duration limit_;
  const std::shared_ptr<Clock> clock_;
  const Clock::TimePoint start_;
};

// A full limiter with its refill task running, or ErrLimitNotPositive (tested
// first) or ErrInvalidLimit.
utils::Result<std::shared_ptr<RateLimiter>> NewRateLimiter(utils::Duration interval, int64_t size);
// The same with the refill task on `clock` (not null) instead of the steady clock.
utils::Result<std::shared_ptr<RateLimiter>> NewRateLimiter(utils::Duration interval, int64_t size,
                                                           std::shared_ptr<Clock> clock);

}  // namespace ratelimit

// The process-wide token bucket in front of the metrics endpoint: it starts
// full, a refill task puts one token back every interval (the first one
// interval after creation), and a full bucket drops the token.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "base/clock.h"
#include "base/duration.h"
#include "base/error.h"
#include "ratelimit/bucket.h"

namespace ratelimit {

// The refill task sleeps and wakes on this clock.
using Clock = base::Clock;

// The bucket size is zero or negative.
extern const base::Error ErrLimitNotPositive;  // "limit must be greater than zero"
// The refill interval is zero or negative.
extern const base::Error ErrInvalidLimit;  // "invalid limit"
// No token was available.
extern const base::Error ErrRateLimited;  // "rate limited"

class RateLimiter : public std::enable_shared_from_this<RateLimiter> {
 public:
  // Takes one token without waiting: absent, or ErrRateLimited when empty.
  base::Error Get();

  base::Duration Limit() const { return limit_; }
  int64_t Available() const { return tokens_.Available(); }

 private:
  friend base::Result<std::shared_ptr<RateLimiter>> NewRateLimiter(base::Duration interval,
                                                                   int64_t size,
                                                                   std::shared_ptr<Clock> clock);
  RateLimiter(base::Duration interval, int64_t size, std::shared_ptr<Clock> clock);

  // Starts the refill task, which holds the limiter and runs until the
  // process ends.
  void startRefreshTokens();
  void refill();

  Bucket tokens_;
  const base::Duration limit_;
  const std::shared_ptr<Clock> clock_;
  const Clock::TimePoint start_;
};

// A full limiter with its refill task running, or ErrLimitNotPositive (tested
// first) or ErrInvalidLimit.
base::Result<std::shared_ptr<RateLimiter>> NewRateLimiter(base::Duration interval, int64_t size);
// The same with the refill task on `clock` (not null) instead of the system clock.
base::Result<std::shared_ptr<RateLimiter>> NewRateLimiter(base::Duration interval, int64_t size,
                                                          std::shared_ptr<Clock> clock);

}  // namespace ratelimit

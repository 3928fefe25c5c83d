#include "ratelimit/ratelimit.h"

#include <algorithm>
#include <ratio>
#include <system_error>
#include <thread>
#include <utility>

namespace ratelimit {

const base::Error ErrLimitNotPositive("limit must be greater than zero");
const base::Error ErrInvalidLimit("invalid limit");
const base::Error ErrRateLimited("rate limited");

namespace {

static_assert(std::is_same_v<Clock::TimePoint::period, std::nano>,
              "durations are nanosecond counts");

// The refill task never sleeps shorter than this: intervals below it are paid
// out in batches instead of waking the thread for every token.
constexpr auto kMinSleep = std::chrono::milliseconds(1);

// When tick `k` (k >= 1) fires; the far future when that lies beyond the
// clock's range, as it does for intervals of centuries.
Clock::TimePoint tickTime(Clock::TimePoint start, base::Duration limit, int64_t k) {
  const int64_t room =
      Clock::TimePoint::max().time_since_epoch().count() - start.time_since_epoch().count();
  if (k > room / limit) return Clock::TimePoint::max();
  return start + Clock::TimePoint::duration(k * limit);
}

}  // namespace

RateLimiter::RateLimiter(base::Duration interval, int64_t size, std::shared_ptr<Clock> clock)
    : tokens_(size), limit_(interval), clock_(std::move(clock)), start_(clock_->Now()) {}

base::Error RateLimiter::Get() {
  if (tokens_.Take()) return {};
  return ErrRateLimited;
}

void RateLimiter::refill() {
  int64_t credited = 0;  // ticks already turned into tokens
  Clock::TimePoint woke = start_;
  for (;;) {
    clock_->SleepUntil(std::max(tickTime(start_, limit_, credited + 1), woke + kMinSleep));
    woke = clock_->Now();
    const int64_t fired = (woke - start_).count() / limit_;
    if (fired > credited) {
      tokens_.Put(fired - credited);  // a full bucket drops what does not fit
      credited = fired;
    }
  }
}

void RateLimiter::startRefreshTokens() {
  std::thread([self = shared_from_this()] { self->refill(); }).detach();
}

base::Result<std::shared_ptr<RateLimiter>> NewRateLimiter(base::Duration interval, int64_t size) {
  return NewRateLimiter(interval, size, base::SystemClock());
}

base::Result<std::shared_ptr<RateLimiter>> NewRateLimiter(base::Duration interval, int64_t size,
                                                          std::shared_ptr<Clock> clock) {
  if (size <= 0) return {nullptr, ErrLimitNotPositive};
  if (interval <= 0) return {nullptr, ErrInvalidLimit};
  std::shared_ptr<RateLimiter> limiter(new RateLimiter(interval, size, std::move(clock)));
  try {
    limiter->startRefreshTokens();
  } catch (const std::system_error& e) {
    return {nullptr, base::Error(std::string("failed to start the refill task: ") + e.what())};
  }
  return {std::move(limiter), {}};
}

}  // namespace ratelimit

#include "ratelimit/ratelimit.h"

#include <algorithm>
#include <ratio>
#include <system_error>
#include <thread>

namespace ratelimit {

const utils::Error ErrLimitNotPositive("limit must be greater than zero");
const utils::Error ErrInvalidLimit("invalid limit");
const utils::Error ErrRateLimited("rate limited");

namespace {

using Clock = std::chrono::steady_clock;
static_assert(std::is_same_v<Clock::period, std::nano>, "durations are nanosecond counts");

// The refill task never sleeps shorter than this: intervals below it are paid
// out in batches instead of waking the thread for every token.
constexpr auto kMinSleep = std::chrono::milliseconds(1);

// When tick `k` (k >= 1) fires; the far future when that lies beyond the
// clock's range, as it does for intervals of centuries.
Clock::time_point tickTime(Clock::time_point start, utils::Duration limit, int64_t k) {
  const int64_t room =
      Clock::time_point::max().time_since_epoch().count() - start.time_since_epoch().count();
  if (k > room / limit) return Clock::time_point::max();
  return start + Clock::duration(k * limit);
}

}  // namespace

RateLimiter::RateLimiter(utils::Duration interval, int64_t size)
    : tokens_(size), limit_(interval), start_(Clock::now()) {}

utils::Error RateLimiter::Get() {
  if (tokens_.Take()) return {};
  return ErrRateLimited;
}

void RateLimiter::refill() {
  int64_t credited = 0;  // ticks already turned into tokens
  Clock::time_point woke = start_;
  for (;;) {
    std::this_thread::sleep_until(
        std::max(tickTime(start_, limit_, credited + 1), woke + kMinSleep));
    woke = Clock::now();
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

utils::Result<std::shared_ptr<RateLimiter>> NewRateLimiter(utils::Duration interval, int64_t size) {
  if (size <= 0) return {nullptr, ErrLimitNotPositive};
  if (interval <= 0) return {nullptr, ErrInvalidLimit};
  std::shared_ptr<RateLimiter> limiter(new RateLimiter(interval, size));
  try {
    limiter->startRefreshTokens();
  } catch (const std::system_error& e) {
    return {nullptr, utils::Error(std::string("failed to start the refill task: ") + e.what())};
  }
  return {std::move(limiter), {}};
}

}  // namespace ratelimit

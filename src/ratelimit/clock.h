// Time as the refill task of the rate limiter sees it. Production runs on the
// steady clock; tests move a clock of their own by hand, so that they can
// watch refills interval by interval without sleeping.
#pragma once

#include <chrono>
#include <memory>

namespace ratelimit {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  // Returns once Now() has reached `t`.
  virtual void SleepUntil(TimePoint t) = 0;
};

// The process's steady clock.
std::shared_ptr<Clock> SteadyClock();

}  // namespace ratelimit

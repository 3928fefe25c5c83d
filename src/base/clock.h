// Time as the parts that wait or measure ages see it. Production runs on the
// process's clocks; tests move a clock of their own by hand, so that they can
// watch intervals and age limits pass without sleeping.
#pragma once

#include <chrono>
#include <memory>

namespace base {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using WallTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  // The monotonic clock, for intervals.
  virtual TimePoint Now() = 0;
  // The wall clock, for comparing with file times; it may be set back.
  virtual WallTime WallNow() = 0;
  // Returns once Now() has reached `t`.
  virtual void SleepUntil(TimePoint t) = 0;
};

// The process's steady and wall clocks.
std::shared_ptr<Clock> SystemClock();

}  // namespace base

// A clock that moves only when the test says so, for watching the refill task
// interval by interval without sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "ratelimit/clock.h"

namespace ratelimit::testing {

class ManualClock : public Clock {
 public:
  TimePoint Now() override {
    std::lock_guard lock(mu_);
    return now_;
  }

  void SleepUntil(TimePoint t) override {
    std::unique_lock lock(mu_);
    wake_ = t;
    asleep_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return now_ >= t; });
    asleep_ = false;
  }

  // Moves time on and returns once the sleeper has done what falls due by
  // then and sleeps again, so that the test sees its effect at once.
  template <class Rep, class Period>
  void Advance(std::chrono::duration<Rep, Period> by) {
    std::unique_lock lock(mu_);
    now_ += std::chrono::duration_cast<TimePoint::duration>(by);
    changed_.notify_all();
    changed_.wait(lock, [&] { return asleep_ && wake_ > now_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  TimePoint now_{};  // an arbitrary start: only differences count
  TimePoint wake_{};
  bool asleep_ = false;
};

}  // namespace ratelimit::testing

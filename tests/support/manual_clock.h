// A clock that moves only when the test says so, for watching intervals and
// age limits pass without sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/clock.h"

namespace support {

class ManualClock : public base::Clock {
 public:
  TimePoint Now() override {
    std::lock_guard lock(mu_);
    return now_;
  }

  WallTime WallNow() override {
    std::lock_guard lock(mu_);
    return wall_;
  }

  void SleepUntil(TimePoint t) override {
    std::unique_lock lock(mu_);
    wake_ = t;
    asleep_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return now_ >= t; });
    asleep_ = false;
  }

  // Moves both clocks on and returns once the sleeper has done what falls
  // due by then and sleeps again, so that the test sees its effect at once.
  // Only for a clock that a task sleeps on.
  template <class Rep, class Period>
  void Advance(std::chrono::duration<Rep, Period> by) {
    std::unique_lock lock(mu_);
    move(by);
    changed_.notify_all();
    changed_.wait(lock, [&] { return asleep_ && wake_ > now_; });
  }

  // Moves both clocks on, for a clock that nothing sleeps on.
  template <class Rep, class Period>
  void Move(std::chrono::duration<Rep, Period> by) {
    std::lock_guard lock(mu_);
    move(by);
  }

  // Sets the wall clock forwards or back, as an operator may; the monotonic
  // clock does not move.
  template <class Rep, class Period>
  void StepWall(std::chrono::duration<Rep, Period> by) {
    std::lock_guard lock(mu_);
    wall_ += std::chrono::duration_cast<WallTime::duration>(by);
  }

 private:
  template <class Rep, class Period>
  void move(std::chrono::duration<Rep, Period> by) {
    now_ += std::chrono::duration_cast<TimePoint::duration>(by);
    wall_ += std::chrono::duration_cast<WallTime::duration>(by);
  }

  std::mutex mu_;
  std::condition_variable changed_;
  TimePoint now_{};  // an arbitrary start: only differences count
  WallTime wall_{std::chrono::seconds(1'700'000'000)};  // November 2023
  TimePoint wake_{};
  bool asleep_ = false;
};

}  // namespace support

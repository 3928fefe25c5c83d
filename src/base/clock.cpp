/*
 * Implements the clock over the standard library: Now and SleepUntil share the steady clock, so
 * setting the system time cannot stretch a wait.
 */
#include "base/clock.h"

#include <thread>

namespace base {
namespace {

class System : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  WallTime WallNow() override { return std::chrono::system_clock::now(); }
  void SleepUntil(TimePoint t) override { std::this_thread::sleep_until(t); }
};

}  // namespace

std::shared_ptr<Clock> SystemClock() {
  // Built on the first call, then shared by every caller.
  static const auto clock = std::make_shared<System>();
  return clock;
}

}  // namespace base

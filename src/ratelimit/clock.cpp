/*
 * Implements the clock on std::chrono::steady_clock, which never runs backwards, and hands the
 * same shared instance to every caller.
 */
#include "ratelimit/clock.h"

#include <thread>

namespace ratelimit {
namespace {

class Steady : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  void SleepUntil(TimePoint t) override { std::this_thread::sleep_until(t); }
};

}  // namespace

std::shared_ptr<Clock> SteadyClock() {
  // Built on the first call; the language makes this initialisation thread-safe.
  static const auto clock = std::make_shared<Steady>();
  return clock;
}

}  // namespace ratelimit

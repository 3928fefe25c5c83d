/*
 * Grants log lines in one-second windows, each opened by the first call after the last one ran
 * out, and counts refusals until the next granted line reports them.
 */
#include "server/drop_log.h"

namespace server {

bool DropLogBudget::Take(Clock::time_point now, uint64_t& held) {
  if (now - windowStart_ >= std::chrono::seconds(1)) {
    windowStart_ = now;
    used_ = 0;
  }
  if (used_ >= perSecond_) {
    ++held_;
    return false;
  }
  ++used_;
  held = held_;
  held_ = 0;
  return true;
}

}  // namespace server

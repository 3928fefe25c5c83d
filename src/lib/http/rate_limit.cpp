#include "lib/http/rate_limit.h"

#include <algorithm>

namespace http {

RateLimit::RateLimit(std::chrono::nanoseconds interval, int64_t burst, Clock::time_point now)
    : interval_(interval), burst_(std::max<int64_t>(burst, 0)), full_(now) {}

bool RateLimit::Admit(Clock::time_point now) {
  std::lock_guard lock(mu_);
  // A bucket that filled up in the meantime holds no more than `burst`.
  Clock::time_point full = std::max(full_, now);
  // Taking a token moves the moment of a full bucket one interval later; the
  // request is admitted if the bucket then still holds at least nothing,
  // i.e. that moment is at most `burst` intervals ahead of now.
  Clock::time_point next = full + interval_;
  if (static_cast<__int128>((next - now).count()) >
      static_cast<__int128>(interval_.count()) * burst_) {
    return false;
  }
  full_ = next;
  return true;
}

}  // namespace http

#include "lib/http/rate_limit.h"

#include <gtest/gtest.h>

#include <chrono>

namespace http {
namespace {

using namespace std::chrono_literals;

// How many requests the bucket admits, one after another, at `now`.
int admitted(RateLimit& limit, RateLimit::Clock::time_point now, int tries = 100) {
  int n = 0;
  for (int i = 0; i < tries; ++i) n += limit.Admit(now) ? 1 : 0;
  return n;
}

TEST(RateLimit, BurstThenOnePerInterval) {
  const RateLimit::Clock::time_point t0{};
  RateLimit limit(1s, 3, t0);
  EXPECT_EQ(admitted(limit, t0), 3);  // the burst, at the limit and not one past it
  EXPECT_EQ(admitted(limit, t0 + 999ms), 0);
  EXPECT_EQ(admitted(limit, t0 + 1s), 1);
  // Fractions add up: half an interval twice is a token.
  EXPECT_EQ(admitted(limit, t0 + 1500ms), 0);
  EXPECT_EQ(admitted(limit, t0 + 2s), 1);
  // An idle bucket fills up to the burst, no further.
  EXPECT_EQ(admitted(limit, t0 + 1h), 3);
  EXPECT_EQ(admitted(limit, t0 + 1h + 2s), 2);
}

TEST(RateLimit, EdgeBursts) {
  const RateLimit::Clock::time_point t0{};
  RateLimit none(1ms, 0, t0);
  EXPECT_EQ(admitted(none, t0 + 1h), 0);
  RateLimit one(1s, 1, t0);
  EXPECT_EQ(admitted(one, t0), 1);
  EXPECT_EQ(admitted(one, t0 + 1s), 1);
  // A burst whose time span overflows 64 bits of nanoseconds.
  RateLimit huge(24h, int64_t{1} << 40, t0);
  EXPECT_EQ(admitted(huge, t0), 100);
}

}  // namespace
}  // namespace http

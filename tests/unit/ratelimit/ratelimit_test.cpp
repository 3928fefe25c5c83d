#include "ratelimit/ratelimit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace ratelimit {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(NewRateLimiterTest, RefusesBadSettingsSizeFirst) {
  struct Case {
    utils::Duration interval;
    int64_t size;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{
           {utils::kSecond, 0, "limit must be greater than zero"},
           {0, 0, "limit must be greater than zero"},
           {-utils::kSecond, -1, "limit must be greater than zero"},
           {0, 5, "invalid limit"},
           {-utils::kMillisecond, 5, "invalid limit"},
       }) {
    auto [limiter, err] = NewRateLimiter(c.interval, c.size);
    EXPECT_EQ(limiter, nullptr);
    EXPECT_EQ(err.message(), c.want) << c.interval << " " << c.size;
  }
}

TEST(RateLimiterTest, AllowsABurstOfTheSizeThenRefuses) {
  auto [limiter, err] = NewRateLimiter(utils::kHour, 3);
  ASSERT_FALSE(err) << err.message();
  EXPECT_FALSE(limiter->Get());
  EXPECT_FALSE(limiter->Get());
  EXPECT_FALSE(limiter->Get());
  utils::Error refused = limiter->Get();
  EXPECT_EQ(refused.message(), "rate limited");
  EXPECT_EQ(limiter->Get().message(), "rate limited");
}

TEST(RateLimiterTest, GivesATokenBackAboutOneIntervalAfterCreation) {
  constexpr auto kInterval = milliseconds(200);
  const auto created = Clock::now();
  auto [limiter, err] = NewRateLimiter(std::chrono::nanoseconds(kInterval).count(), 2);
  ASSERT_FALSE(err) << err.message();
  while (!limiter->Get()) {
  }
  // Empty now; wait (generously) for the refill task.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (limiter->Get() && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
  const auto back = Clock::now();
  ASSERT_LT(back, deadline) << "no token came back";
  EXPECT_GE(back - created, kInterval) << "a token came back before one interval had passed";
}

TEST(RateLimiterTest, TokensAccumulateOnlyUpToTheSize) {
  constexpr auto kInterval = milliseconds(5);
  auto [limiter, err] = NewRateLimiter(std::chrono::nanoseconds(kInterval).count(), 3);
  ASSERT_FALSE(err) << err.message();
  while (!limiter->Get()) {
  }
  // Some forty intervals pass unused.
  std::this_thread::sleep_for(milliseconds(200));
  const auto begin = Clock::now();
  int64_t got = 0;
  while (!limiter->Get() && got < 1000) ++got;
  // Ticks that fired while counting may add a few; an uncapped bucket adds ~40.
  const int64_t ticksWhileCounting = (Clock::now() - begin) / kInterval + 1;
  EXPECT_GE(got, 1);
  EXPECT_LE(got, 3 + ticksWhileCounting);
}

}  // namespace
}  // namespace ratelimit

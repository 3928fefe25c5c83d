/*
 * Checks the limiter from construction to refill: bad settings are refused, a full burst passes,
 * and tokens then come back at one per interval up to the size. The refill tests share a pattern:
 * build a limiter on a manual clock, drain it, advance the clock by an exact amount and drain
 * again to count what came back. Get returns an empty error when it grants a token and "rate
 * limited" when it has none.
 */
#include "ratelimit/ratelimit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "support/manual_clock.h"

namespace ratelimit {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(NewRateLimiterTest, RefusesBadSettingsSizeFirst) {
  struct Case {
    base::Duration interval;
    int64_t size;
    const char* want;
  };
  // Where both settings are bad, as in the second and third cases, the message must be the one
  // about the size; "invalid limit" appears only with a valid size.
  for (const Case& c : std::vector<Case>{
           {base::kSecond, 0, "limit must be greater than zero"},
           {0, 0, "limit must be greater than zero"},
           {-base::kSecond, -1, "limit must be greater than zero"},
           {0, 5, "invalid limit"},
           {-base::kMillisecond, 5, "invalid limit"},
       }) {
    auto [limiter, err] = NewRateLimiter(c.interval, c.size);
    EXPECT_EQ(limiter, nullptr);
    EXPECT_EQ(err.message(), c.want) << c.interval << " " << c.size;
  }
}

TEST(RateLimiterTest, AllowsABurstOfTheSizeThenRefuses) {
  // An hour's interval keeps any token from coming back while the test runs, so the fourth Get
  // must be refused.
  auto [limiter, err] = NewRateLimiter(base::kHour, 3);
  ASSERT_FALSE(err) << err.message();
  EXPECT_FALSE(limiter->Get());
  EXPECT_FALSE(limiter->Get());
  EXPECT_FALSE(limiter->Get());
  base::Error refused = limiter->Get();
  EXPECT_EQ(refused.message(), "rate limited");
  EXPECT_EQ(limiter->Get().message(), "rate limited");
}

// A full limiter of `size` on a manual clock.
std::shared_ptr<RateLimiter> onManualClock(std::chrono::nanoseconds interval, int64_t size,
                                           const std::shared_ptr<support::ManualClock>& clock) {
  auto [limiter, err] = NewRateLimiter(interval.count(), size, clock);
  // EXPECT rather than ASSERT, since gtest's ASSERT macros cannot be used in a function that
  // returns a value. Callers therefore check the result for null before using it.
  EXPECT_FALSE(err) << err.message();
  return limiter;
}

// Takes every token there is; how many that was.
int64_t drain(RateLimiter& limiter) {
  // Empties the limiter as well as counting, so each call reports what came back since the
  // previous one.
  int64_t n = 0;
  while (!limiter.Get()) ++n;
  return n;
}

TEST(RateLimiterTest, GivesATokenBackOneIntervalAfterCreation) {
  auto clock = std::make_shared<support::ManualClock>();
  auto limiter = onManualClock(milliseconds(200), 2, clock);
  ASSERT_NE(limiter, nullptr);
  ASSERT_EQ(drain(*limiter), 2);
  // One nanosecond short of the interval, then the missing nanosecond: together they pin the
  // refill to the exact moment it falls due.
  clock->Advance(milliseconds(200) - nanoseconds(1));
  EXPECT_EQ(limiter->Get().message(), "rate limited") << "a token came back too early";
  clock->Advance(nanoseconds(1));
  EXPECT_EQ(drain(*limiter), 1);
}

TEST(RateLimiterTest, TokensAccumulateOnlyUpToTheSize) {
  auto clock = std::make_shared<support::ManualClock>();
  auto limiter = onManualClock(milliseconds(5), 3, clock);
  ASSERT_NE(limiter, nullptr);
  ASSERT_EQ(drain(*limiter), 3);
  // Forty intervals pass unused, one by one and then all at once.
  for (int i = 0; i < 40; ++i) clock->Advance(milliseconds(5));
  EXPECT_EQ(drain(*limiter), 3);
  // Forty intervals in a single jump, so the cap must also hold when many tokens fall due at once.
  clock->Advance(milliseconds(200));
  EXPECT_EQ(drain(*limiter), 3);
}

// Once the burst is spent, what comes back is one token per interval, however
// the intervals are cut up by the refill task's wake-ups.
TEST(RateLimiterTest, RefillsOneTokenPerInterval) {
  struct Step {
    nanoseconds advance;
    int64_t tokens;  // taken right after
  };
  // Tokens are counted from the start, not from the last step. In the first case 70 ms have passed
  // and 7 tokens are gone when the 15 ms step begins; at 85 ms 8 are due, so 1 comes back, and the
  // 5 ms left over complete the ninth at 90 ms. In the second case nothing arrives at 250 us, but
  // at 1 ms all 4 intervals are paid together.
  struct Case {
    nanoseconds interval;
    std::vector<Step> steps;
  } cases[] = {
      {milliseconds(10),
       {{milliseconds(10), 1},
        {milliseconds(10), 1},
        {milliseconds(10), 1},
        {milliseconds(5), 0},
        {milliseconds(5), 1},
        {milliseconds(30), 3},
        {milliseconds(15), 1},
        {milliseconds(5), 1}}},
      // Intervals shorter than the task's shortest sleep come in batches.
      {microseconds(250),
       {{microseconds(250), 0},
        {microseconds(750), 4},
        {milliseconds(1), 4},
        {milliseconds(1), 4}}},
  };
  for (const Case& c : cases) {
    auto clock = std::make_shared<support::ManualClock>();
    // A size of 10 is more than any step gives back, so the cap never hides a surplus token.
    auto limiter = onManualClock(c.interval, 10, clock);
    ASSERT_NE(limiter, nullptr);
    ASSERT_EQ(drain(*limiter), 10);
    nanoseconds elapsed{0};
    for (const Step& s : c.steps) {
      clock->Advance(s.advance);
      elapsed += s.advance;
      EXPECT_EQ(drain(*limiter), s.tokens)
          << "interval " << c.interval.count() << "ns, at " << elapsed.count() << "ns";
    }
  }
}

}  // namespace
}  // namespace ratelimit

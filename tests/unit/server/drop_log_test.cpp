#include "server/drop_log.h"

#include <gtest/gtest.h>

namespace server {
namespace {

using namespace std::chrono_literals;

TEST(DropLogBudget, AFewLinesASecondAndACountOfTheRest) {
  DropLogBudget b(3);
  auto t0 = DropLogBudget::Clock::now();
  uint64_t held = 99;
  // A burst: three lines, then held back.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(b.Take(t0 + i * 1ms, held)) << i;
    EXPECT_EQ(held, 0u);
  }
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(b.Take(t0 + 500ms, held));
  // The next second: the first line tells how many were held back.
  ASSERT_TRUE(b.Take(t0 + 1001ms, held));
  EXPECT_EQ(held, 1000u);
  ASSERT_TRUE(b.Take(t0 + 1002ms, held));
  EXPECT_EQ(held, 0u);
  // Quiet for a while: lines go out again at once.
  ASSERT_TRUE(b.Take(t0 + 60s, held));
  EXPECT_EQ(held, 0u);
}

}  // namespace
}  // namespace server

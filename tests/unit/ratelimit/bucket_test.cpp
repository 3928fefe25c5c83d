/*
 * Checks the token bucket on its own, without a clock: it starts full, Take removes one token or
 * refuses, and Put returns how many tokens it really added. The last test runs both from several
 * threads and balances the books afterwards.
 */
#include "ratelimit/bucket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace ratelimit {
namespace {

TEST(BucketTest, StartsFullAndEmptiesOneTokenAtATime) {
  Bucket b(3);
  EXPECT_EQ(b.Available(), 3);
  EXPECT_TRUE(b.Take());
  EXPECT_TRUE(b.Take());
  EXPECT_TRUE(b.Take());
  EXPECT_FALSE(b.Take());
  EXPECT_FALSE(b.Take());
  EXPECT_EQ(b.Available(), 0);
}

TEST(BucketTest, PutNeverFillsBeyondTheSize) {
  struct Case {
    int64_t taken, put, wantAdded, wantAvailable;
  };
  // Each case takes some tokens from a bucket of 3 and then puts a batch back. In the last one a
  // single token is left, so plainly adding INT64_MAX to it would overflow.
  for (const Case& c : std::vector<Case>{
           {0, 1, 0, 3},  // a full bucket drops the token
           {1, 1, 1, 3},
           {2, 1, 1, 2},
           {3, 5, 3, 3},  // a batch is cut at the size
           {3, 0, 0, 0},
           {3, -2, 0, 0},
           {2, INT64_MAX, 2, 3},
       }) {
    Bucket b(3);
    for (int64_t i = 0; i < c.taken; ++i) ASSERT_TRUE(b.Take());
    EXPECT_EQ(b.Put(c.put), c.wantAdded) << c.taken << " taken, " << c.put << " put";
    EXPECT_EQ(b.Available(), c.wantAvailable) << c.taken << " taken, " << c.put << " put";
  }
}

TEST(BucketTest, ConcurrentUseLosesAndInventsNoToken) {
  constexpr int64_t kSize = 20000;
  Bucket b(kSize);
  std::atomic<int64_t> taken{0};
  std::atomic<int64_t> added{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      int64_t mine = 0;
      for (int i = 0; i < kSize; ++i) mine += b.Take();
      taken += mine;
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 5000; ++i) {
      added += b.Put(1);
      EXPECT_LE(b.Available(), kSize);
    }
  });
  for (auto& t : threads) t.join();
  // Tokens at the start plus tokens added must equal tokens taken plus tokens left. Both sides are
  // read after the joins, when no thread changes them any more.
  EXPECT_EQ(taken.load() + b.Available(), kSize + added.load());
  // The takers make 80000 attempts, and an attempt may fail only on an empty bucket, so at least
  // the initial 20000 must have been taken.
  EXPECT_GE(taken.load(), kSize);
}

}  // namespace
}  // namespace ratelimit

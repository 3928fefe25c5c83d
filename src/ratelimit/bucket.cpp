/*
 * Both operations read the count, work out the new value and swap it in only if no other thread
 * changed it meanwhile.
 */
#include "ratelimit/bucket.h"

namespace ratelimit {

bool Bucket::Take() {
  int64_t cur = tokens_.load(std::memory_order_relaxed);
  while (cur > 0) {
    // A failed exchange reloads cur, so the loop tests the fresh count for zero before trying
    // again.
    if (tokens_.compare_exchange_weak(cur, cur - 1, std::memory_order_acq_rel,
                                      std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

int64_t Bucket::Put(int64_t n) {
  if (n <= 0) return 0;
  int64_t cur = tokens_.load(std::memory_order_relaxed);
  for (;;) {
    int64_t room = size_ - cur;
    if (room <= 0) return 0;
    // With size 100, cur 97 and n 5, room is 3, so 3 go in and 2 are dropped.
    int64_t add = n < room ? n : room;
    if (tokens_.compare_exchange_weak(cur, cur + add, std::memory_order_acq_rel,
                                      std::memory_order_relaxed)) {
      return add;
    }
  }
}

}  // namespace ratelimit

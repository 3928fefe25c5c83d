// The token bucket: a counter between zero and the bucket size. Taking and
// putting are single compare-and-swap loops, so neither ever blocks and any
// number of threads may use the bucket at once.
#pragma once

#include <atomic>
#include <cstdint>

namespace ratelimit {

class Bucket {
 public:
  // A full bucket of `size` tokens; `size` must be positive.
  explicit Bucket(int64_t size) : size_(size), tokens_(size) {}

  // Takes one token; false when the bucket is empty.
  bool Take();
  // Puts up to `n` tokens back; whatever would overflow the bucket is
  // dropped. Returns how many went in.
  int64_t Put(int64_t n);
  // Tokens available at this instant.
  int64_t Available() const { return tokens_.load(std::memory_order_relaxed); }
  int64_t Size() const { return size_; }

 private:
  const int64_t size_;
  std::atomic<int64_t> tokens_;
};

}  // namespace ratelimit

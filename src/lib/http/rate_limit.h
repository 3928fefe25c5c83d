// The whole server's request rate limit: a token bucket of `burst` tokens,
// full at first, that gains one token per `interval` (fractions included)
// and gives one to each request it admits. Safe to share between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace http {

class RateLimit {
 public:
  using Clock = std::chrono::steady_clock;

  // `interval` must be positive; a `burst` of 0 admits nothing.
  RateLimit(std::chrono::nanoseconds interval, int64_t burst, Clock::time_point now = Clock::now());

  // Takes a token at `now`, if there is one.
  bool Admit(Clock::time_point now = Clock::now());

 private:
  std::mutex mu_;
  const std::chrono::nanoseconds interval_;
  const int64_t burst_;
  // The bucket as a time: it is full at `full_`, and each token taken
  // pushes that `interval` later. Tokens at `now` are (now - full_ +
  // burst * interval) / interval, at most `burst`.
  Clock::time_point full_;
};

}  // namespace http

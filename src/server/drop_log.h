// How often connections that the server closed on its own (a time limit, a
// bound on waiting connections, a refused head) are logged. Each line helps
// to find a misbehaving client; a flood would only fill the log, so at most a
// few lines a second are written and the others are counted.
#pragma once

#include <chrono>
#include <cstdint>

namespace server {

class DropLogBudget {
 public:
  using Clock = std::chrono::steady_clock;
  explicit DropLogBudget(int perSecond) : perSecond_(perSecond) {}

  // Whether a line may be written at `now`. When it may, `held` is how many
  // lines were held back since the last one written.
  bool Take(Clock::time_point now, uint64_t& held);

 private:
  int perSecond_;
  Clock::time_point windowStart_{};
  int used_ = 0;
  uint64_t held_ = 0;
};

// Lines a second about closed connections.
inline constexpr int kDropLinesPerSecond = 10;

}  // namespace server

// Shared collections: scrapes that arrive together are served by one gather.
// At most one gather runs at a time. A scrape that arrives while one runs
// waits for the next, which starts when the running one ends and serves every
// scrape that waited for it, so each answer holds data collected after its
// request arrived, and the collectors' commands run once at a time however
// many clients scrape. Waiting costs no thread: a scrape leaves a callback.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "lib/prom/registry.h"

namespace promhttp {

using Clock = std::chrono::steady_clock;

struct Collection {
  prom::Registry::Gathered gathered;  // when ran
  bool ran = false;                   // false: no thread could be started for it
};

// The time by which a collection must end for the scrapes it serves: the
// latest of theirs (Clock::time_point::max() for a scrape without one), so
// that no client can cut short a collection that others wait for.
Clock::time_point CollectionDeadline(const std::vector<Clock::time_point>& deadlines);

class SharedGather {
 public:
  // Gathers once, ending its commands by `deadline` (max(): no deadline of
  // its own); it runs on a thread of the gather's own.
  using GatherFunc = std::function<prom::Registry::Gathered(Clock::time_point deadline)>;
  // Told the outcome, once, on the gathering thread (within Join when no
  // thread could be started); it must not block.
  using Done = std::function<void(const Collection&)>;

  explicit SharedGather(GatherFunc gather);

  // Joins the next collection. `deadline` is when the scrape's client gives
  // up (max() when it did not say).
  void Join(Clock::time_point deadline, Done done);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace promhttp

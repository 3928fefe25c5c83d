#include "lib/promhttp/shared_gather.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <string>

#include "lib/http/worker_pool.h"

namespace promhttp {

Clock::time_point CollectionDeadline(const std::vector<Clock::time_point>& deadlines) {
  if (deadlines.empty()) return Clock::time_point::max();
  return *std::max_element(deadlines.begin(), deadlines.end());
}

struct SharedGather::State {
  struct Waiting {
    Clock::time_point deadline;
    Done done;
  };

  explicit State(GatherFunc g) : gather(std::move(g)) {}

  // Runs collections while scrapes wait for one, each for the scrapes that
  // were waiting when it started.
  void loop() {
    for (;;) {
      std::vector<Waiting> batch;
      {
        std::lock_guard lock(mu);
        if (next.empty()) {
          running = false;
          return;
        }
        batch.swap(next);
      }
      std::vector<Clock::time_point> deadlines;
      deadlines.reserve(batch.size());
      for (const auto& w : batch) deadlines.push_back(w.deadline);
      Collection c;
      try {
        c.gathered = gather(CollectionDeadline(deadlines));
      } catch (const std::exception& e) {
        // Out of memory, say: this collection fails, the next ones may not.
        c.gathered = {nullptr, base::Error(std::string("gather failed: ") + e.what())};
      }
      c.ran = true;
      for (auto& w : batch) w.done(c);
    }
  }

  const GatherFunc gather;
  http::WorkerPool pool;
  std::mutex mu;
  bool running = false;       // guarded by mu: a thread runs loop()
  std::vector<Waiting> next;  // guarded by mu: the scrapes of the next collection
};

SharedGather::SharedGather(GatherFunc gather)
    : state_(std::make_shared<State>(std::move(gather))) {}

void SharedGather::Join(Clock::time_point deadline, Done done) {
  {
    std::lock_guard lock(state_->mu);
    state_->next.push_back({deadline, std::move(done)});
    if (state_->running) return;
    state_->running = true;
  }
  if (state_->pool.Submit([st = state_] { st->loop(); })) return;
  // No thread (a process or thread limit): every scrape waiting now is told
  // so at once, and the next one to come tries again.
  std::vector<State::Waiting> refused;
  {
    std::lock_guard lock(state_->mu);
    refused.swap(state_->next);
    state_->running = false;
  }
  Collection none;
  for (auto& w : refused) w.done(none);
}

}  // namespace promhttp

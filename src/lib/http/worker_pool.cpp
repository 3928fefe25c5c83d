#include "lib/http/worker_pool.h"

#include <chrono>
#include <thread>

namespace http {
namespace {
constexpr auto kIdleLife = std::chrono::seconds(30);
}

WorkerPool::WorkerPool() : state_(std::make_shared<State>()) {}

void WorkerPool::Submit(std::function<void()> task) {
  std::unique_lock lock(state_->mu);
  state_->tasks.push_back(std::move(task));
  if (state_->idle >= state_->tasks.size()) {  // an idle thread for each waiting task
    state_->cv.notify_one();
    return;
  }
  lock.unlock();
  // Threads are detached: a stuck handler must not keep the process from
  // ending at stop.
  std::thread([st = state_] {
    std::unique_lock lk(st->mu);
    for (;;) {
      if (st->tasks.empty()) {
        ++st->idle;
        bool got = st->cv.wait_for(lk, kIdleLife, [&] { return !st->tasks.empty(); });
        --st->idle;
        if (!got) return;
      }
      auto t = std::move(st->tasks.front());
      st->tasks.pop_front();
      lk.unlock();
      t();
      t = nullptr;
      lk.lock();
    }
  }).detach();
}

}  // namespace http

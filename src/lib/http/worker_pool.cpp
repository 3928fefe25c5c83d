#include "lib/http/worker_pool.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace http {
namespace {

constexpr auto kIdleLife = std::chrono::seconds(30);

}  // namespace

WorkerPool::WorkerPool() : state_(std::make_shared<State>()) {}

bool WorkerPool::Submit(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->idle > state_->tasks.size()) {  // an idle thread for each waiting task
      state_->tasks.push_back(std::move(task));
      state_->cv.notify_one();
      return true;
    }
  }
  // The new thread starts with the task in hand, so a thread that cannot be
  // made leaves nothing queued behind. Threads are detached: a stuck handler
  // must not keep the process from ending at stop.
  try {
    std::thread([st = state_, first = std::move(task)]() mutable {
      first();
      first = nullptr;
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
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace http

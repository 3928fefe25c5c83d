// Threads for handlers that may block: a task never waits for a free thread;
// a thread idle for a while ends.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace http {

class WorkerPool {
 public:
  WorkerPool();
  void Submit(std::function<void()> task);

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> tasks;
    size_t idle = 0;
  };
  std::shared_ptr<State> state_;
};

}  // namespace http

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
  // Hands the task to an idle thread or to a new one. False when no thread
  // could be made (a process or thread limit): the task was not kept and will
  // never run, so whatever it refers to may go away at once.
  bool Submit(std::function<void()> task);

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

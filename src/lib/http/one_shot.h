// Private to the HTTP library: one value handed from any thread to the
// connection coroutine that waits for it, without holding a thread.
#pragma once

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace http::detail {

// The first value given through `completer()` counts; the waiter learns of it
// through `timer()`, which is cancelled on the timer's executor (the
// connection's I/O context) once the value is in. Dropping every copy of the
// completer uncalled gives `fallback`, so a waiter is never forgotten. The
// completer may outlive the waiter: then its value goes nowhere.
template <class T>
class OneShot : public std::enable_shared_from_this<OneShot<T>> {
 public:
  template <class Executor>
  OneShot(const Executor& ex, T fallback)
      : timer_(ex, boost::asio::steady_timer::time_point::max()), fallback_(std::move(fallback)) {}

  std::function<void(T)> completer() {
    struct Ticket {
      std::shared_ptr<OneShot> shot;
      ~Ticket() {
        if (shot) shot->complete(shot->fallback_);
      }
    };
    auto ticket = std::make_shared<Ticket>();
    ticket->shot = this->shared_from_this();
    return [ticket](T value) { ticket->shot->complete(std::move(value)); };
  }

  bool ready() {
    std::lock_guard lock(mu_);
    return value_.has_value();
  }
  T take() {
    std::lock_guard lock(mu_);
    return std::move(*value_);
  }
  // Waited on for the value; may also carry a time limit, or be cancelled
  // from the connection's thread for another reason.
  boost::asio::steady_timer& timer() { return timer_; }

 private:
  void complete(T value) {
    {
      std::lock_guard lock(mu_);
      if (value_) return;
      value_ = std::move(value);
    }
    boost::asio::post(timer_.get_executor(),
                      [self = this->shared_from_this()] { self->timer_.cancel(); });
  }

  boost::asio::steady_timer timer_;  // on its executor only
  const T fallback_;
  std::mutex mu_;
  std::optional<T> value_;  // under mu_
};

}  // namespace http::detail

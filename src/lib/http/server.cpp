#include "lib/http/server.h"

#include <condition_variable>
#include <mutex>

namespace http {

// Placeholder until the Beast server lands.
struct Server::Impl {
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
};

Server::Server(std::string, std::shared_ptr<const Router>) : impl_(std::make_shared<Impl>()) {}
Server::~Server() = default;

utils::Error Server::ListenAndServe() {
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait(lock, [&] { return impl_->closed; });
  return utils::Error("http: Server closed");
}

utils::Error Server::Shutdown(std::chrono::steady_clock::time_point) {
  std::lock_guard lock(impl_->mu);
  impl_->closed = true;
  impl_->cv.notify_all();
  return {};
}

bool Server::IsServerClosed(const utils::Error& err) {
  return err && err.message() == "http: Server closed";
}

}  // namespace http

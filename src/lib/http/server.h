// An HTTP/1.1 server: one coroutine per connection on a small pool of I/O
// threads; handlers that may block run on worker threads of their own.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "lib/http/router.h"
#include "base/error.h"

namespace http {

class Server {
 public:
  // `addr` is "host:port" as written; the host may be empty (all addresses).
  Server(std::string addr, std::shared_ptr<const Router> router);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens and serves until Shutdown. Returns ServerClosed() after a
  // shutdown (also when Shutdown came first), else the failure.
  base::Error ListenAndServe();

  // Stops accepting, closes idle connections and waits for active requests
  // until the deadline. An error when requests were still active then.
  base::Error Shutdown(std::chrono::steady_clock::time_point deadline);

  static bool IsServerClosed(const base::Error& err);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace http

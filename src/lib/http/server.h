// An HTTP/1.1 server: one coroutine per connection on a small pool of I/O
// threads. Handlers answer at once on the I/O thread, or later (AsyncHandler)
// while their connection waits without holding a thread. Time limits on the
// request head, idle connections and stalled writes, and bounds on the
// connections that wait for a request head, keep slow or hostile clients
// from holding descriptors for long. TLS, a gate in front of every route
// (authentication) and extra response headers can be set and changed while
// serving.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "lib/http/router.h"

namespace http {

// Connections waiting for a request head, per client (see Admission). A
// Prometheus server keeps one connection to its target and a browser up to
// six; 64 leaves room for several of them behind one address, or a proxy.
inline constexpr size_t kMaxWaitingPerClient = 64;
// ... and in total, unless half the descriptor limit is less: the other half
// stays for connections with a request in progress, the children's pipes and
// the log file. Each waiting connection may hold a head of up to kHeaderLimit.
inline constexpr size_t kMaxWaiting = 1024;

struct ServerOptions {
  // Zero switches a limit off.
  // A request head, from the connection's start or, on a kept-alive
  // connection, from the first byte of the next request.
  std::chrono::nanoseconds readHeaderTimeout{0};
  std::chrono::nanoseconds idleTimeout{0};   // a kept-alive connection between requests
  std::chrono::nanoseconds writeTimeout{0};  // a response write that makes no progress
  size_t maxWaitingPerClient = kMaxWaitingPerClient;
  size_t maxWaiting = 0;  // 0: min(kMaxWaiting, half the descriptor limit)
  // Told about each connection that the server closes on its own (a time
  // limit, a bound, a refused head): the peer's address and why.
  std::function<void(std::string_view peer, std::string_view reason)> onDrop;
};

// Whether a request may be served (see Server::SetGate).
enum class GateVerdict { Pass, Unauthorized, Busy };
// Decides on a request before it is routed, and calls `done` exactly once,
// at once or later from any thread; the connection waits meanwhile.
using Gate = std::function<void(const Request&, std::function<void(GateVerdict)> done)>;

class Server {
 public:
  // `addr` is "host:port" as written; the host may be empty (all addresses).
  Server(std::string addr, std::shared_ptr<const Router> router, ServerOptions options = {});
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

  // What applies to connections accepted, and requests read, from now on;
  // safe to call from any thread, also while serving.
  //
  // TLS: `setup` configures a new server context, an OpenSSL SSL_CTX*
  // passed untyped; its error keeps the context in force. A null `setup`
  // serves plain HTTP. A TLS port answers a plain-HTTP request with 400.
  base::Error SetTls(const std::function<base::Error(void* sslCtx)>& setup);
  // Header fields added to every answer.
  void SetExtraHeaders(std::vector<std::pair<std::string, std::string>> fields);
  // Decides on every request (every path, 404s included) before it is
  // routed: Unauthorized is answered with 401 and `challenge` as its
  // WWW-Authenticate field, Busy with 503. A null gate lets all pass.
  void SetGate(Gate gate, std::string challenge);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace http

// An HTTP/1.1 server: one coroutine per connection on a small pool of I/O
// threads. Handlers answer at once on the I/O thread, or later (AsyncHandler)
// while their connection waits without holding a thread. Time limits on the
// request head, idle connections, stalled writes and verdicts, bounds on the
// connections of each client and in all, and a budget for the bytes of
// unfinished requests keep slow or hostile clients from holding descriptors
// or memory for long. TLS, a gate in front of every route
// (authentication) and extra response headers can be set and changed while
// serving.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "lib/http/router.h"

namespace http {

// Connections per client, whatever they are doing (see Admission). A
// Prometheus server keeps one connection to its target and a browser up to
// six; 64 leaves room for several of them behind one address, or a proxy.
inline constexpr size_t kMaxConnsPerClient = 64;
// ... and in total, unless half the descriptor limit is less: the other half
// stays for the children's pipes, the log file and journal files.
inline constexpr size_t kMaxConns = 1024;
// The bytes that all connections may hold in buffers of unfinished requests
// (each up to a little over kHeaderLimit): room for 32 or more whole 1 MiB
// heads at once, while a flood of them cannot pin more than this.
inline constexpr size_t kMaxHeldBytes = 64 << 20;

struct ServerOptions {
  // Zero switches a limit off.
  // A request head, from the connection's start or, on a kept-alive
  // connection, from the first byte of the next request.
  std::chrono::nanoseconds readHeaderTimeout{0};
  std::chrono::nanoseconds idleTimeout{0};   // a kept-alive connection between requests
  std::chrono::nanoseconds writeTimeout{0};  // a response write that makes no progress
  // A gate's verdict on a request (see SetGate); past it the request is
  // answered 503.
  std::chrono::nanoseconds gateTimeout{0};
  size_t maxConnsPerClient = kMaxConnsPerClient;
  size_t maxConns = 0;  // 0: min(kMaxConns, half the descriptor limit)
  size_t maxHeldBytes = kMaxHeldBytes;
  // Told about each connection that the server closes on its own (a time
  // limit, a bound, a refused head): the peer's address and why.
  std::function<void(std::string_view peer, std::string_view reason)> onDrop;
  // Told about an error that escaped the handling of a connection (which
  // then ends) or an I/O thread's work (which goes on).
  std::function<void(std::string_view what)> onError;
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
  // A request rate limit for the whole server, checked before the gate: one
  // request per `interval` on average, up to `burst` at once; beyond it a
  // request is answered 429. A zero interval switches it off. A new limit
  // starts with a full bucket.
  void SetRateLimit(std::chrono::nanoseconds interval, int64_t burst);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace http

// Private to the HTTP library: the server's state and one connection's, for
// the files that hold its parts (server.cpp: start, stop and settings;
// listener.cpp: listening and which connections are kept; session.cpp: one
// connection's life; tls_detect.cpp: TLS or plain HTTP on a TLS port).
//
// Each connection is one coroutine on the I/O context that accepted it, run
// by that context's thread alone (so it needs no strand: what other threads
// post to it runs there, one handler at a time), on a Beast tcp_stream
// whose timer carries the time limits: a timed-out operation ends
// with beast::error::timeout and the stream closes its socket. With TLS, a
// TlsStream has OpenSSL use the same socket, with a timer of its own that
// holds the same limits.
#pragma once

#include <boost/asio.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/duration.h"
#include "lib/http/admission.h"
#include "lib/http/beast_head.h"
#include "lib/http/rate_limit.h"
#include "lib/http/response.h"
#include "lib/http/server.h"
#include "lib/http/tls_stream.h"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace detail {

inline constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// What a connection reads at a time.
inline constexpr size_t kReadSize = 8192;
// What a closing connection gives a client that is still sending, to end (and
// a closing TLS connection at least, to send its close_notify).
inline constexpr auto kTlsCloseTime = std::chrono::seconds(1);
// What a closing connection reads away of what a client still sends, at most.
inline constexpr size_t kReadAwayMost = 65536;
// Connections pushed out and not yet closed, at most, before accepting waits
// for them, and how long it waits at most (in milliseconds) before it
// accepts all the same.
inline constexpr size_t kClosingRoom = 16;
inline constexpr int kClosingWaitMs = 10;

// Whether a failed operation only says that the client went away (or that
// the server closed the connection itself): nothing worth reporting.
inline bool peerGone(const boost::system::error_code& ec) {
  return ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor ||
         ec == asio::error::broken_pipe || ec == bhttp::error::end_of_stream ||
         ec == asio::ssl::error::stream_truncated;
}

// Arms the stream's timer for what follows; zero is no limit.
inline void expire(beast::tcp_stream& s, std::chrono::nanoseconds limit) {
  if (limit.count() > 0) {
    s.expires_after(limit);
  } else {
    s.expires_never();
  }
}

inline std::string durationText(std::chrono::nanoseconds d) {
  return base::FormatDuration(d.count());
}

// "IP:port", "[IPv6]:port"; IPv4-mapped addresses as IPv4.
std::string peerText(const tcp::endpoint& ep);

// The soft open-file limit; 0 when there is none or it cannot be read.
size_t openFileLimit();

// Connections in all, when the options leave it open (see listener.cpp).
size_t defaultMaxConns();

}  // namespace detail

struct Conn {
  Conn(tcp::socket s, uint64_t id, tcp::endpoint peer, ClientKey client)
      : stream(std::move(s)), id(id), peer(peer), client(client) {}
  beast::tcp_stream stream;
  // TLS: the context in force when the connection came, and the TLS stream
  // on `stream`'s socket once the client's first byte showed a handshake.
  std::shared_ptr<ssl::context> tlsContext;
  std::optional<detail::TlsStream> tls;
  const uint64_t id;
  const tcp::endpoint peer;
  const ClientKey client;
  bool active = false;   // guarded by Impl::mu
  bool closed = false;   // guarded by Impl::mu
  bool pushing = false;  // guarded by Impl::mu: pushed out, not yet forgotten
  // On the connection's thread only: why the server pushed it out to make
  // room (empty while it may stay), and the timer it is parked on while it
  // waits for something other than its socket (a verdict, an answer).
  std::string pushedOut;
  asio::steady_timer* parked = nullptr;
  size_t heldBytes = 0;  // what the byte budget counts for its buffer
};

// Parks a connection on `timer` for the scope's life, so that a push-out can
// wake it.
class Parking {
 public:
  Parking(Conn& conn, asio::steady_timer& timer) : conn_(conn) { conn_.parked = &timer; }
  ~Parking() { conn_.parked = nullptr; }
  Parking(const Parking&) = delete;
  Parking& operator=(const Parking&) = delete;

 private:
  Conn& conn_;
};

// Runs an operation on the connection's TLS stream when it has one, else on
// its TCP stream.
template <class Op>
auto onStream(Conn& conn, Op&& op) {
  if (conn.tls) return op(*conn.tls);
  return op(conn.stream);
}

// Arms the time limit of the stream that the connection's operations run on;
// zero is no limit.
inline void expire(Conn& conn, std::chrono::nanoseconds limit) {
  if (conn.tls) {
    conn.tls->expiresAfter(limit);
  } else {
    detail::expire(conn.stream, limit);
  }
}

// Coroutines refer to the Impl by plain pointer: the Server owns it, and a
// Server is destroyed only after its shutdown (the process itself never does).
struct Server::Impl {
  std::string addr;
  std::shared_ptr<const Router> router;
  ServerOptions opts;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  // One acceptor for each I/O context, each on a descriptor of the same
  // listening socket, its accept loop run (and the acceptor closed) by that
  // context's thread: a connection is accepted by the thread that serves it.
  std::vector<tcp::acceptor> acceptors;
  std::vector<std::thread> threads;

  std::mutex mu;
  // What ListenAndServe waits for (shuttingDown), and what Shutdown waits
  // for (no active connection): apart, and the second told only while
  // shutting down, so that the end of a request or a connection wakes
  // nobody in normal service.
  std::condition_variable closing;
  std::condition_variable drained;
  bool shuttingDown = false;
  bool serving = false;
  size_t activeCount = 0;
  size_t closingCount = 0;  // connections pushed out and not yet forgotten
  uint64_t lastId = 0;
  std::optional<Admission> admission;
  std::unordered_map<uint64_t, std::shared_ptr<Conn>> conns;

  // What SetTls, SetExtraHeaders and SetGate put in force: replaced whole,
  // so that a connection or a request keeps the one it started with.
  struct Web {
    std::shared_ptr<ssl::context> tls;
    std::vector<std::pair<std::string, std::string>> headers;
    Gate gate;
    std::string challenge;
    std::shared_ptr<RateLimit> rateLimit;  // none: no limit
  };
  std::mutex webMu;
  std::shared_ptr<const Web> web = std::make_shared<const Web>();
  std::shared_ptr<const Web> currentWeb() {
    std::lock_guard lock(webMu);
    return web;
  }
  void changeWeb(const std::function<void(Web&)>& edit) {
    std::lock_guard lock(webMu);
    auto next = std::make_shared<Web>(*web);
    edit(*next);
    web = std::move(next);
  }

  base::Error listen();
  asio::awaitable<void> acceptLoop(size_t k);
  asio::awaitable<void> session(std::shared_ptr<Conn> conn);
  asio::awaitable<bool> startTls(Conn& conn);
  asio::awaitable<void> refusePlainHttp(Conn& conn);
  asio::awaitable<void> linger(Conn& conn);
  asio::awaitable<void> readAway(Conn& conn, size_t total);
  asio::awaitable<std::optional<GateVerdict>> pass(Conn& conn, const Web& web, const Request& req);
  asio::awaitable<bool> serveOne(Conn& conn, beast::flat_buffer& buf, bool fresh);
  asio::awaitable<bool> awaitRequest(Conn& conn, beast::flat_buffer& buf, bool fresh);
  asio::awaitable<bool> readHead(Conn& conn, beast::flat_buffer& buf, detail::HeadParser& parser);
  asio::awaitable<bool> drainBody(Conn& conn, beast::flat_buffer& buf, detail::HeadParser& parser);
  struct Fed {
    boost::system::error_code ec;
    bool parse = false;  // the parser refused what was read (else the read failed)
  };
  asio::awaitable<Fed> feed(Conn& conn, beast::flat_buffer& buf, detail::HeadParser& parser,
                            bool whole);
  asio::awaitable<bool> answer(Conn& conn, const Router::Route& route, const Request& req,
                               ResponseOptions opts, const Web& web);
  asio::awaitable<bool> send(Conn& conn, std::string_view bytes);
  asio::awaitable<void> refuse(Conn& conn, int status, std::string_view detail = {});
  void enterLocked(Conn& conn);
  void pushOutLocked(uint64_t id, std::string reason);
  void hold(Conn& conn, const beast::flat_buffer& buf);
  void setActive(Conn& conn, bool active);
  void notifyDrainedLocked();
  void forget(Conn& conn);
  void failed(const Conn* conn, std::string_view what);
  void drop(const Conn& conn, std::string_view reason);
  void closeIdle();
  void run(asio::io_context& io);
  void stopAll();
  void closeAcceptors();
  asio::io_context& context(size_t k) { return k == 0 ? ioc : *more[k - 1]; }

  // One I/O context for each I/O thread, each run by its thread alone, with
  // its own acceptor: a connection lives on the context that accepted it,
  // so that no handler of it wakes another thread, and its memory and its
  // OpenSSL state stay with one thread. `ioc` is the first.
  //
  // Last, so that they go first: the connections that their unfinished
  // operations still hold forget themselves while the rest is intact.
  std::vector<std::unique_ptr<asio::io_context>> more;
  asio::io_context ioc{1};
};

}  // namespace http

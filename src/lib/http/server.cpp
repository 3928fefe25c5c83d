// The HTTP/1.1 server on Beast's request parser and Asio coroutines: the
// listener and its admission of waiting connections, the connections'
// lifecycle up to shutdown, and the steps of one request (wait for it, read
// the head, drain the body, answer at once or once a deferred answer is
// handed back).
//
// Each connection is one coroutine on a strand of its own, on a Beast
// tcp_stream whose timer carries the time limits: a timed-out operation ends
// with beast::error::timeout and the stream closes its socket. With TLS, an
// Asio TLS stream runs on top of that tcp_stream, so the same limits hold.
#include "lib/http/server.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "base/duration.h"
#include "base/syserror.h"
#include "lib/http/admission.h"
#include "lib/http/beast_head.h"
#include "lib/http/listen_address.h"
#include "lib/http/response.h"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kServerClosed = "http: Server closed";
// The first byte of every TLS connection: a handshake record.
constexpr unsigned char kTlsHandshakeRecord = 0x16;
// How long a closing TLS connection waits for the client's close_notify.
constexpr auto kTlsCloseTime = std::chrono::seconds(1);
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// What a connection reads at a time.
constexpr size_t kReadSize = 8192;

// Whether a failed operation only says that the client went away (or that
// the server closed the connection itself): nothing worth reporting.
bool peerGone(const boost::system::error_code& ec) {
  return ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor ||
         ec == asio::error::broken_pipe || ec == bhttp::error::end_of_stream ||
         ec == asio::ssl::error::stream_truncated;
}

void setCloseOnExec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

void expire(beast::tcp_stream& s, std::chrono::nanoseconds limit) {
  if (limit.count() > 0) {
    s.expires_after(limit);
  } else {
    s.expires_never();
  }
}

std::string durationText(std::chrono::nanoseconds d) { return base::FormatDuration(d.count()); }

ClientKey clientKey(const asio::ip::address& a) {
  auto v6 = a.is_v4() ? asio::ip::make_address_v6(asio::ip::v4_mapped, a.to_v4()) : a.to_v6();
  return ClientKeyOf(v6.to_bytes());
}

std::string peerText(const tcp::endpoint& ep) {
  auto a = ep.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  }
  std::string host = a.to_string();
  if (a.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(ep.port());
}

// Half the descriptor limit, so that the other half stays for children's
// pipes, the log file and journal files; at most kMaxConns.
size_t defaultMaxConns() {
  rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return kMaxConns;
  return std::clamp<size_t>(rl.rlim_cur / 2, 1, kMaxConns);
}

// Where a deferred answer comes back to its connection. The connection's
// coroutine waits on `wake`; Resume may be called on any thread, also after
// the coroutine is gone (then it does nothing).
class Waiter : public std::enable_shared_from_this<Waiter> {
 public:
  explicit Waiter(asio::steady_timer* wake) : wake_(wake) {}

  Resume resume() {
    // Dropping the last copy uncalled hands back an empty step: the
    // connection answers 503 instead of waiting forever.
    struct Ticket {
      std::shared_ptr<Waiter> waiter;
      ~Ticket() { waiter->complete(nullptr); }
    };
    auto ticket = std::make_shared<Ticket>();
    ticket->waiter = shared_from_this();
    return [ticket](AnswerStep step) { ticket->waiter->complete(std::move(step)); };
  }

  void complete(AnswerStep step) {
    std::lock_guard lock(mu_);
    if (done_) return;
    done_ = true;
    step_ = std::move(step);
    if (wake_) {
      asio::post(wake_->get_executor(), [self = shared_from_this()] {
        std::lock_guard lock(self->mu_);
        if (self->wake_) self->wake_->cancel();
      });
    }
  }

  bool ready() {
    std::lock_guard lock(mu_);
    return done_;
  }

  AnswerStep take() {
    std::lock_guard lock(mu_);
    return std::move(step_);
  }

  void detach() {
    std::lock_guard lock(mu_);
    wake_ = nullptr;
  }

 private:
  std::mutex mu_;
  asio::steady_timer* wake_;  // guarded by mu_; null once the connection left
  bool done_ = false;
  AnswerStep step_;
};

}  // namespace

struct Conn {
  Conn(tcp::socket s, uint64_t id, tcp::endpoint peer, ClientKey client)
      : stream(std::move(s)), id(id), peer(peer), client(client) {}
  beast::tcp_stream stream;
  // TLS: the context in force when the connection came, and the TLS stream
  // over `stream` once the client's first bytes showed a handshake.
  std::shared_ptr<ssl::context> tlsContext;
  std::optional<ssl::stream<beast::tcp_stream&>> tls;
  const uint64_t id;
  const tcp::endpoint peer;
  const ClientKey client;
  bool active = false;  // guarded by Impl::mu
  bool closed = false;  // guarded by Impl::mu
  // On the connection's strand only: why the server pushed it out to make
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

// Coroutines refer to the Impl by plain pointer: the Server owns it, and a
// Server is destroyed only after its shutdown (the process itself never does).
struct Server::Impl {
  std::string addr;
  std::shared_ptr<const Router> router;
  ServerOptions opts;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::optional<tcp::acceptor> acceptor;
  std::vector<std::thread> threads;

  std::mutex mu;
  std::condition_variable cv;
  bool shuttingDown = false;
  bool serving = false;
  size_t activeCount = 0;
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
  asio::awaitable<void> acceptLoop();
  asio::awaitable<void> session(std::shared_ptr<Conn> conn);
  asio::awaitable<bool> startTls(Conn& conn, beast::flat_buffer& buf);
  asio::awaitable<void> refusePlainHttp(Conn& conn);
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
  void forget(Conn& conn);
  void failed(const Conn* conn, std::string_view what);
  void drop(const Conn& conn, std::string_view reason);
  void closeIdle();
  void run();

  // Last, so that it goes first: the connections that its unfinished
  // operations still hold forget themselves while the rest is intact.
  asio::io_context ioc;
};

void Server::Impl::drop(const Conn& conn, std::string_view reason) {
  if (opts.onDrop) opts.onDrop(peerText(conn.peer), reason);
}

// A new connection is counted; when that takes another connection's room,
// the other one is pushed out.
void Server::Impl::enterLocked(Conn& conn) {
  bool clientFull =
      opts.maxConnsPerClient != 0 && admission->CountFrom(conn.client) >= opts.maxConnsPerClient;
  std::optional<uint64_t> victim = admission->Enter(conn.id, conn.client);
  if (!victim) return;
  pushOutLocked(*victim, clientFull
                             ? "too many connections from this client (" +
                                   std::to_string(opts.maxConnsPerClient) + ")"
                             : "too many connections (" + std::to_string(opts.maxConns) + ")");
}

// Ends a connection that lost its room, whatever it is doing: on its own
// strand, its socket operations and any wait it is parked on are cut short,
// and it closes as soon as it sees why.
void Server::Impl::pushOutLocked(uint64_t id, std::string reason) {
  auto it = conns.find(id);
  if (it == conns.end()) return;
  std::shared_ptr<Conn> victim = it->second;
  asio::post(victim->stream.get_executor(), [victim, reason = std::move(reason)]() mutable {
    if (!victim->pushedOut.empty()) return;
    victim->pushedOut = std::move(reason);
    victim->stream.cancel();
    if (victim->parked) victim->parked->cancel();
  });
}

// What the connection's buffer holds now counts against the byte budget.
void Server::Impl::hold(Conn& conn, const beast::flat_buffer& buf) {
  if (buf.capacity() == conn.heldBytes) return;
  conn.heldBytes = buf.capacity();
  std::lock_guard lock(mu);
  for (uint64_t victim : admission->Hold(conn.id, buf.capacity())) {
    std::string reason = "unfinished requests hold too much memory (" +
                         std::to_string(opts.maxHeldBytes >> 20) + " MiB)";
    if (victim == conn.id) {
      // On its own strand already.
      if (conn.pushedOut.empty()) conn.pushedOut = std::move(reason);
    } else {
      pushOutLocked(victim, std::move(reason));
    }
  }
}

void Server::Impl::forget(Conn& conn) {
  std::lock_guard lock(mu);
  admission->Leave(conn.id);
  conn.closed = true;
  if (conn.active) {
    conn.active = false;
    --activeCount;
  }
  conns.erase(conn.id);
  cv.notify_all();
}

void Server::Impl::failed(const Conn* conn, std::string_view what) {
  if (!opts.onError) return;
  std::string text = conn ? "connection from " + peerText(conn->peer) + " ended by an error: "
                          : "an I/O thread caught an error: ";
  opts.onError(text + std::string(what));
}

base::Error Server::Impl::listen() {
  auto [la, err] = ParseListenAddress(addr);
  if (err) return err;
  boost::system::error_code ec;
  tcp::endpoint ep;
  if (la.host.empty()) {
    ep = tcp::endpoint(tcp::v6(), la.port);
  } else {
    auto ip = asio::ip::make_address(la.host, ec);
    if (ec) {
      tcp::resolver resolver(ioc);
      auto results = resolver.resolve(la.host, la.portText, ec);
      if (ec || results.empty()) {
        return base::Error("listen tcp: lookup " + la.host + ": no such host");
      }
      ep = results.begin()->endpoint();
    } else {
      ep = tcp::endpoint(ip, la.port);
    }
  }
  auto fail = [&](const char* op) {
    return base::Error("listen tcp " + addr + ": " + op + ": " + base::MidSentence(ec.message()));
  };
  tcp::acceptor a(ioc);
  a.open(ep.protocol(), ec);
  if (ec && la.host.empty()) {
    // No IPv6 on this host: all IPv4 addresses instead.
    ep = tcp::endpoint(tcp::v4(), la.port);
    a.open(ep.protocol(), ec);
  }
  if (ec) return fail("socket");
  setCloseOnExec(a.native_handle());
  if (ep.protocol() == tcp::v6() && la.host.empty()) a.set_option(asio::ip::v6_only(false), ec);
  a.set_option(asio::socket_base::reuse_address(true), ec);
  a.bind(ep, ec);
  if (ec) return fail("bind");
  a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen");
  acceptor.emplace(std::move(a));
  return {};
}

asio::awaitable<void> Server::Impl::acceptLoop() {
  for (;;) {
    auto [ec, sock] = co_await acceptor->async_accept(asio::make_strand(ioc), kTuple);
    if (ec) {
      {
        std::lock_guard lock(mu);
        if (shuttingDown) co_return;
      }
      if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
      // Out of descriptors or a transient failure: back off briefly and go on.
      asio::steady_timer t(ioc, std::chrono::milliseconds(10));
      co_await t.async_wait(kTuple);
      continue;
    }
    setCloseOnExec(sock.native_handle());
    boost::system::error_code ignored;
    tcp::endpoint peer = sock.remote_endpoint(ignored);
    if (ignored) continue;  // gone already: the socket closes with it
    sock.set_option(tcp::no_delay(true), ignored);
    std::shared_ptr<Conn> conn;
    {
      std::lock_guard lock(mu);
      if (shuttingDown) {
        sock.close(ignored);
        co_return;
      }
      conn = std::make_shared<Conn>(std::move(sock), ++lastId, peer, clientKey(peer.address()));
      conn->tlsContext = currentWeb()->tls;
      conns.emplace(conn->id, conn);
      enterLocked(*conn);
    }
    auto exec = conn->stream.get_executor();
    asio::co_spawn(exec, session(std::move(conn)), [](std::exception_ptr) {});
  }
}

void Server::Impl::setActive(Conn& conn, bool active) {
  std::lock_guard lock(mu);
  if (conn.active == active) return;
  conn.active = active;
  if (active) {
    ++activeCount;
  } else {
    --activeCount;
    cv.notify_all();
  }
}

asio::awaitable<void> Server::Impl::session(std::shared_ptr<Conn> conn) {
  // However the coroutine ends (also when it is destroyed unfinished, as
  // when an error escapes an operation), the connection is forgotten and its
  // socket closed with it.
  struct Forget {
    Impl* impl;
    Conn& conn;
    ~Forget() { impl->forget(conn); }
  } forget{this, *conn};
  beast::flat_buffer buf;
  try {
    bool started = true;
    if (conn->tlsContext) {
      started = co_await startTls(*conn, buf);
      if (!started) setActive(*conn, false);
    }
    for (bool fresh = true; started; fresh = false) {
      bool keep = co_await serveOne(*conn, buf, fresh);
      setActive(*conn, false);
      if (!keep) break;
      std::lock_guard lock(mu);
      if (shuttingDown) break;
    }
  } catch (const std::exception& e) {
    failed(conn.get(), e.what());
  } catch (...) {
    failed(conn.get(), "unknown exception");
  }
  if (conn->tls && conn->pushedOut.empty()) {
    // close_notify tells the client that the answer is whole.
    conn->stream.expires_after(kTlsCloseTime);
    try {
      co_await conn->tls->async_shutdown(kTuple);
    } catch (...) {
    }
  }
  boost::system::error_code ec;
  conn->stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  conn->stream.socket().close(ec);
}

// Reads the client's first bytes: a TLS handshake goes on from them; anything
// else is a client speaking plain HTTP to this TLS port, answered with 400.
// False when the connection ends instead. The handshake is held to the
// request head's time limit.
asio::awaitable<bool> Server::Impl::startTls(Conn& conn, beast::flat_buffer& buf) {
  expire(conn.stream, opts.readHeaderTimeout);
  auto [ec, n] = co_await conn.stream.async_read_some(buf.prepare(1024), kTuple);
  if (!ec && conn.pushedOut.empty()) {
    buf.commit(n);
    if (static_cast<const unsigned char*>(buf.data().data())[0] != kTlsHandshakeRecord) {
      setActive(conn, true);
      drop(conn, "plain HTTP on the TLS port, refused with 400");
      co_await refusePlainHttp(conn);
      co_return false;
    }
    conn.tls.emplace(conn.stream, *conn.tlsContext);
    size_t used = 0;
    std::tie(ec, used) =
        co_await conn.tls->async_handshake(ssl::stream_base::server, buf.data(), kTuple);
    buf.consume(used);
  }
  // The handshake takes all that was read ahead: the client's first flight.
  if (!ec && conn.pushedOut.empty() && buf.size() == 0) {
    conn.stream.expires_never();
    co_return true;
  }
  if (!conn.pushedOut.empty()) {
    drop(conn, conn.pushedOut);
  } else if (ec == beast::error::timeout) {
    drop(conn, "no TLS handshake within " + durationText(opts.readHeaderTimeout));
  } else if (ec && !peerGone(ec)) {
    drop(conn, "TLS handshake failed: " + ec.message());
  }
  // No close_notify for a handshake that never finished.
  conn.tls.reset();
  co_return false;
}

// The answer to plain HTTP on a TLS port, sent in the clear. The rest of the
// request is read away before the socket closes, so that the client reads
// the answer instead of a reset; a shutdown need not wait for that.
asio::awaitable<void> Server::Impl::refusePlainHttp(Conn& conn) {
  static constexpr std::string_view kAnswer =
      "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Connection: close\r\n\r\nClient sent an HTTP request to an HTTPS server.\n";
  bool sent = co_await send(conn, kAnswer);
  setActive(conn, false);
  if (!sent) co_return;
  boost::system::error_code ec;
  conn.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  conn.stream.expires_after(kTlsCloseTime);
  char scratch[4096];
  for (size_t total = 0; total < 65536 && conn.pushedOut.empty();) {
    auto [rec, n] = co_await conn.stream.async_read_some(asio::buffer(scratch), kTuple);
    if (rec) break;
    total += n;
  }
}

// Waits for the gate's verdict on a request without holding the thread, at
// most the gate's time limit (then Busy). A verdict given before the gate
// returns (a cached check) is taken at once. None when the connection was
// pushed out meanwhile.
asio::awaitable<std::optional<GateVerdict>> Server::Impl::pass(Conn& conn, const Web& web,
                                                               const Request& req) {
  if (!web.gate) co_return GateVerdict::Pass;
  auto verdict = std::make_shared<std::optional<GateVerdict>>();
  auto wake = std::make_shared<asio::steady_timer>(conn.stream.get_executor(),
                                                   asio::steady_timer::time_point::max());
  if (opts.gateTimeout.count() > 0) wake->expires_after(opts.gateTimeout);
  // Later completion, from any thread: the verdict is set and the timer
  // cancelled on the connection's strand. A `done` dropped uncalled is Busy.
  struct Ticket {
    std::mutex mu;
    bool called = false;  // under mu
    bool inGate = true;   // under mu: the gate has not returned yet
    std::shared_ptr<std::optional<GateVerdict>> verdict;
    std::shared_ptr<asio::steady_timer> wake;
    void complete(GateVerdict v) {
      std::lock_guard lock(mu);
      if (called) return;
      called = true;
      if (inGate) {
        *verdict = v;
        return;
      }
      asio::post(wake->get_executor(), [verdict = verdict, wake = wake, v] {
        *verdict = v;
        wake->cancel();
      });
    }
    ~Ticket() { complete(GateVerdict::Busy); }
  };
  auto ticket = std::make_shared<Ticket>();
  ticket->verdict = verdict;
  ticket->wake = wake;
  web.gate(req, [ticket](GateVerdict v) { ticket->complete(v); });
  {
    std::lock_guard lock(ticket->mu);
    ticket->inGate = false;
  }
  ticket.reset();
  Parking parking(conn, *wake);
  while (!*verdict && conn.pushedOut.empty()) {
    auto [ec] = co_await wake->async_wait(kTuple);
    if (!ec && !*verdict) {
      drop(conn, "no verdict on its authentication within " + durationText(opts.gateTimeout) +
                     ", answered 503");
      co_return GateVerdict::Busy;
    }
  }
  if (!conn.pushedOut.empty()) co_return std::nullopt;
  co_return **verdict;
}

// Reads and answers one request; true when the connection stays open.
asio::awaitable<bool> Server::Impl::serveOne(Conn& conn, beast::flat_buffer& buf, bool fresh) {
  if (!co_await awaitRequest(conn, buf, fresh)) co_return false;
  detail::HeadParser parser;
  if (!co_await readHead(conn, buf, parser)) co_return false;

  if (HeadVerdict v = detail::translate(parser); v.status != 0) {
    drop(conn, "request refused with " + std::to_string(v.status));
    co_await refuse(conn, v.status, v.detail);
    co_return false;
  }
  Request& req = parser.request();
  req.remoteAddr = peerText(conn.peer);
  bool keepAlive = parser.keep_alive();
  if (!co_await drainBody(conn, buf, parser)) co_return false;

  std::shared_ptr<const Web> web = currentWeb();
  ResponseOptions opts;
  opts.head = req.method == "HEAD";
  opts.version = req.version;
  opts.keepAlive = keepAlive;
  std::optional<GateVerdict> verdict = co_await pass(conn, *web, req);
  if (!verdict) {
    drop(conn, conn.pushedOut);
    co_return false;
  }
  if (*verdict != GateVerdict::Pass) {
    // The same answer whatever the gate found wrong.
    Handler refusal = [&web, v = *verdict](ResponseWriter& w, const Request&) {
      if (v == GateVerdict::Unauthorized) {
        w.Header().Set("WWW-Authenticate", web->challenge);
        Error(w, StatusText(401), 401);
      } else {
        Error(w, StatusText(503), 503);
      }
    };
    Router::Route route;
    route.handler = &refusal;
    co_return co_await answer(conn, route, req, opts, *web);
  }
  Router::Route route = router->Match(req);
  co_return co_await answer(conn, route, req, opts, *web);
}

// A kept-alive connection with nothing buffered waits for the first byte of
// its next request, at most the idle time limit.
asio::awaitable<bool> Server::Impl::awaitRequest(Conn& conn, beast::flat_buffer& buf, bool fresh) {
  if (!conn.pushedOut.empty()) {
    drop(conn, conn.pushedOut);
    co_return false;
  }
  if (fresh || buf.size() > 0) co_return true;
  // What the last request needed is given back while the connection idles.
  if (buf.capacity() > kReadSize) {
    buf.shrink_to_fit();
    hold(conn, buf);
  }
  expire(conn.stream, opts.idleTimeout);
  auto [ec, n] = co_await onStream(
      conn, [&](auto& s) { return s.async_read_some(buf.prepare(kReadSize), kTuple); });
  if (!conn.pushedOut.empty()) {
    drop(conn, conn.pushedOut);
    co_return false;
  }
  if (ec) {
    if (ec == beast::error::timeout) drop(conn, "idle for " + durationText(opts.idleTimeout));
    co_return false;
  }
  buf.commit(n);
  co_return true;
}

// Feeds the parser from `buf`, reading more as it needs, until it has the
// head, or with `whole` the whole request. What has to be read in one piece
// (a head, a chunk's size line, the trailers) may not grow past the head
// limit: reads stop short of it, so a piece of exactly the limit passes and
// one byte more does not. The buffer counts against the byte budget.
asio::awaitable<Server::Impl::Fed> Server::Impl::feed(Conn& conn, beast::flat_buffer& buf,
                                                      detail::HeadParser& parser, bool whole) {
  auto done = [&] { return whole ? parser.is_done() : parser.is_header_done(); };
  size_t headUsed = 0;  // what the parser took of an unfinished head
  for (;;) {
    while (buf.size() > 0 && !done()) {
      bool inHead = !parser.is_header_done();
      boost::system::error_code ec;
      size_t used = parser.put(buf.data(), ec);
      buf.consume(used);
      if (inHead) headUsed += used;
      if (ec == bhttp::error::need_more) break;
      if (ec) co_return Fed{ec, true};
      if (inHead && parser.is_header_done() && headUsed > kHeaderLimit) {
        co_return Fed{bhttp::error::header_limit, true};
      }
      if (used == 0) break;
    }
    if (done()) co_return Fed{};
    size_t pending = buf.size() + (parser.is_header_done() ? 0 : headUsed);
    if (pending >= kHeaderLimit) co_return Fed{bhttp::error::header_limit, true};
    size_t room = std::min(kReadSize, kHeaderLimit - pending);
    auto [ec, n] = co_await onStream(
        conn, [&](auto& s) { return s.async_read_some(buf.prepare(room), kTuple); });
    if (!ec) {
      buf.commit(n);
      hold(conn, buf);
    }
    if (!conn.pushedOut.empty()) co_return Fed{asio::error::operation_aborted, false};
    if (ec) co_return Fed{ec, false};
  }
}

// Reads one request head; false when the connection ends instead. The
// connection turns active once a request has begun, so that a shutdown waits
// for it: at a complete head, or at a broken one that is answered.
asio::awaitable<bool> Server::Impl::readHead(Conn& conn, beast::flat_buffer& buf,
                                             detail::HeadParser& parser) {
  expire(conn.stream, opts.readHeaderTimeout);
  Fed r = co_await feed(conn, buf, parser, false);
  if (!r.ec) {
    setActive(conn, true);
    co_return true;
  }
  if (!conn.pushedOut.empty()) {
    drop(conn, conn.pushedOut);
  } else if (r.ec == beast::error::timeout) {
    drop(conn, "no complete request head within " + durationText(opts.readHeaderTimeout));
  } else if (r.parse || (r.ec == asio::error::eof && parser.got_some())) {
    // A refused head, or one cut short by the client's end of sending.
    int status = r.ec == bhttp::error::header_limit ? 431 : 400;
    setActive(conn, true);
    drop(conn, "request refused with " + std::to_string(status));
    co_await refuse(conn, status);
  }
  co_return false;
}

// Reads the body that follows a head and drops it: no handler reads one. It
// is held to the same time limit as the head, counted from the head's end.
// False when the connection ends instead.
asio::awaitable<bool> Server::Impl::drainBody(Conn& conn, beast::flat_buffer& buf,
                                              detail::HeadParser& parser) {
  if (parser.is_done()) co_return true;
  if (parser.expectsContinue()) {
    if (!co_await send(conn, "HTTP/1.1 100 Continue\r\n\r\n")) co_return false;
  }
  expire(conn.stream, opts.readHeaderTimeout);
  parser.eager(true);
  Fed r = co_await feed(conn, buf, parser, true);
  if (!r.ec) {
    conn.stream.expires_never();
    co_return true;
  }
  if (!conn.pushedOut.empty()) {
    drop(conn, conn.pushedOut);
  } else if (r.ec == beast::error::timeout) {
    drop(conn, "no complete request body within " + durationText(opts.readHeaderTimeout));
  } else if (r.parse) {
    int status = r.ec == bhttp::error::header_limit ? 431 : 400;
    drop(conn, "request refused with " + std::to_string(status));
    co_await refuse(conn, status);
  }
  co_return false;
}

// Writes all of `bytes`; each write must make progress within the write time
// limit. False when the connection failed or was closed for that.
asio::awaitable<bool> Server::Impl::send(Conn& conn, std::string_view bytes) {
  while (!bytes.empty()) {
    if (!conn.pushedOut.empty()) {
      drop(conn, conn.pushedOut);
      co_return false;
    }
    expire(conn.stream, opts.writeTimeout);
    auto [ec, n] = co_await onStream(conn, [&](auto& s) {
      return s.async_write_some(asio::buffer(bytes.data(), bytes.size()), kTuple);
    });
    if (ec) {
      if (!conn.pushedOut.empty()) {
        drop(conn, conn.pushedOut);
      } else if (ec == beast::error::timeout) {
        drop(conn, "response write made no progress for " + durationText(opts.writeTimeout));
      }
      co_return false;
    }
    bytes.remove_prefix(n);
  }
  conn.stream.expires_never();
  co_return true;
}

// Refuses a request that cannot be served: a plain answer, after which the
// connection closes.
asio::awaitable<void> Server::Impl::refuse(Conn& conn, int status, std::string_view detail) {
  std::string text = std::to_string(status) + " " + std::string(StatusText(status));
  std::string out = "HTTP/1.1 " + text +
                    "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" +
                    text;
  if (!detail.empty()) out.append(": ").append(detail);
  co_await send(conn, out);
}

// Builds the answer on this I/O thread, at once or, for a deferred answer,
// step by step once it is handed back, and sends it piece by piece. True
// when the connection stays open.
asio::awaitable<bool> Server::Impl::answer(Conn& conn, const Router::Route& route,
                                           const Request& req, ResponseOptions opts,
                                           const Web& web) {
  std::string out;
  auto collect = [&out](std::string_view bytes) {
    out.append(bytes);
    return true;
  };
  // An answer made at once is small: it goes out whole, with its length.
  BufferedResponse w(opts, collect, route.async ? 4096 : SIZE_MAX);
  for (const auto& [name, value] : web.headers) w.Header().Set(name, value);
  AnswerStep step;
  if (!route.redirect.empty()) {
    Redirect(w, req, route.redirect, 301);
  } else if (route.handler) {
    (*route.handler)(w, req);
  } else if (route.async) {
    asio::steady_timer wake(conn.stream.get_executor(), asio::steady_timer::time_point::max());
    auto waiter = std::make_shared<Waiter>(&wake);
    struct Detach {
      std::shared_ptr<Waiter> waiter;
      ~Detach() { waiter->detach(); }
    } detach{waiter};
    if ((*route.async)(w, req, waiter->resume())) {
      Parking parking(conn, wake);
      if (!waiter->ready() && conn.pushedOut.empty()) co_await wake.async_wait(kTuple);
      if (!conn.pushedOut.empty()) {
        drop(conn, conn.pushedOut);
        co_return false;
      }
      step = waiter->take();
      if (!step) {
        step = [](ResponseWriter& rw) {
          Error(rw, StatusText(503), 503);
          return false;
        };
      }
    }
  } else {
    NotFound(w, req);
  }
  while (step && step(w)) {
    if (!out.empty() && !co_await send(conn, out)) co_return false;
    out.clear();
  }
  bool finished = w.Finish();
  if (!co_await send(conn, out)) co_return false;
  co_return finished&& w.KeepAlive();
}

void Server::Impl::closeIdle() {
  std::vector<std::shared_ptr<Conn>> idle;
  {
    std::lock_guard lock(mu);
    for (const auto& [id, c] : conns) {
      if (!c->active && !c->closed) idle.push_back(c);
    }
  }
  for (auto& c : idle) {
    asio::post(c->stream.get_executor(), [this, c] {
      std::lock_guard lock(mu);
      if (!c->active && !c->closed) {
        boost::system::error_code ec;
        c->stream.cancel();
        c->stream.socket().shutdown(tcp::socket::shutdown_both, ec);
      }
    });
  }
}

Server::Server(std::string addr, std::shared_ptr<const Router> router, ServerOptions options)
    : impl_(std::make_shared<Impl>()) {
  impl_->addr = std::move(addr);
  impl_->router = std::move(router);
  impl_->opts = std::move(options);
  if (impl_->opts.maxConns == 0) impl_->opts.maxConns = defaultMaxConns();
  impl_->admission.emplace(impl_->opts.maxConnsPerClient, impl_->opts.maxConns,
                           impl_->opts.maxHeldBytes);
}

Server::~Server() {
  impl_->ioc.stop();
  for (auto& t : impl_->threads) {
    if (t.joinable()) t.join();
  }
  impl_->work.reset();
  impl_->acceptor.reset();
}

// An I/O thread. An error that escapes an operation (a completion handler
// outside any connection's coroutine) must not end the process: it is
// reported and the thread goes on; the connection whose operation it was is
// destroyed with it, and closes.
void Server::Impl::run() {
  for (;;) {
    try {
      ioc.run();
      return;
    } catch (const std::exception& e) {
      failed(nullptr, e.what());
    } catch (...) {
      failed(nullptr, "unknown exception");
    }
  }
}

base::Error Server::ListenAndServe() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->shuttingDown) return base::Error(kServerClosed);
  }
  if (base::Error err = impl_->listen()) return err;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->shuttingDown) {
      boost::system::error_code ec;
      impl_->acceptor->close(ec);
      return base::Error(kServerClosed);
    }
    impl_->serving = true;
  }
  impl_->work.emplace(impl_->ioc.get_executor());
  asio::co_spawn(impl_->ioc, impl_->acceptLoop(), [](std::exception_ptr) {});
  unsigned n = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < n; ++i) {
    try {
      impl_->threads.emplace_back([impl = impl_.get()] { impl->run(); });
    } catch (const std::system_error& e) {
      // A process or thread limit: serve on the threads there are.
      if (!impl_->threads.empty()) break;
      impl_->work.reset();
      boost::system::error_code ec;
      impl_->acceptor->close(ec);
      return base::Error(std::string("http: no thread to serve on: ") +
                         base::MidSentence(e.code().message()));
    }
  }
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait(lock, [&] { return impl_->shuttingDown; });
  return base::Error(kServerClosed);
}

base::Error Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  bool serving;
  {
    std::lock_guard lock(impl_->mu);
    impl_->shuttingDown = true;
    serving = impl_->serving;
    impl_->cv.notify_all();
  }
  if (!serving) return {};
  asio::post(impl_->ioc, [impl = impl_.get()] {
    boost::system::error_code ec;
    if (impl->acceptor) impl->acceptor->close(ec);
  });
  // Connections that finish their request close themselves; idle ones are
  // closed here, again on every tick in case one turned idle meanwhile.
  std::unique_lock lock(impl_->mu);
  for (;;) {
    if (impl_->activeCount == 0) {
      lock.unlock();
      impl_->closeIdle();
      return {};
    }
    lock.unlock();
    impl_->closeIdle();
    lock.lock();
    auto tick =
        std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    impl_->cv.wait_until(lock, tick);
    if (impl_->activeCount != 0 && std::chrono::steady_clock::now() >= deadline) {
      return base::Error("context deadline exceeded");
    }
  }
}

base::Error Server::SetTls(const std::function<base::Error(void* sslCtx)>& setup) {
  std::shared_ptr<ssl::context> ctx;
  if (setup) {
    try {
      ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
    } catch (const boost::system::system_error& e) {
      return base::Error("TLS context: " + std::string(e.what()));
    }
    if (base::Error err = setup(ctx->native_handle())) return err;
  }
  impl_->changeWeb([&](Impl::Web& w) { w.tls = std::move(ctx); });
  return {};
}

void Server::SetExtraHeaders(std::vector<std::pair<std::string, std::string>> fields) {
  impl_->changeWeb([&](Impl::Web& w) { w.headers = std::move(fields); });
}

void Server::SetGate(Gate gate, std::string challenge) {
  impl_->changeWeb([&](Impl::Web& w) {
    w.gate = std::move(gate);
    w.challenge = std::move(challenge);
  });
}

bool Server::IsServerClosed(const base::Error& err) {
  return err && err.message() == kServerClosed;
}

}  // namespace http

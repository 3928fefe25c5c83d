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

// Half the descriptor limit, so that the other half stays for connections
// at work, children's pipes and the log file; at most kMaxWaiting.
size_t defaultMaxWaiting() {
  rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return kMaxWaiting;
  return std::clamp<size_t>(rl.rlim_cur / 2, 1, kMaxWaiting);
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
  bool active = false;    // guarded by Impl::mu
  bool closed = false;    // guarded by Impl::mu
  uint64_t waitTurn = 0;  // guarded by Impl::mu: non-zero while it counts as waiting
  // On the connection's strand only: suspended in a read that waits for a
  // head, and why the wait was ended from outside.
  bool readingHead = false;
  std::string pushedOut;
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
  asio::io_context ioc;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::optional<tcp::acceptor> acceptor;
  std::vector<std::thread> threads;

  std::mutex mu;
  std::condition_variable cv;
  bool shuttingDown = false;
  bool serving = false;
  size_t activeCount = 0;
  uint64_t lastId = 0;
  uint64_t lastTurn = 0;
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
  asio::awaitable<GateVerdict> pass(Conn& conn, const Web& web, const Request& req);
  asio::awaitable<bool> serveOne(Conn& conn, beast::flat_buffer& buf, bool fresh);
  asio::awaitable<bool> awaitRequest(Conn& conn, beast::flat_buffer& buf, bool fresh);
  asio::awaitable<bool> readHead(Conn& conn, beast::flat_buffer& buf, detail::HeadParser& parser);
  asio::awaitable<bool> drainBody(Conn& conn, beast::flat_buffer& buf, detail::HeadParser& parser);
  asio::awaitable<bool> answer(Conn& conn, const Router::Route& route, const Request& req,
                               ResponseOptions opts, const Web& web);
  asio::awaitable<bool> send(Conn& conn, std::string_view bytes);
  asio::awaitable<void> refuse(Conn& conn, int status, std::string_view detail = {});
  void waitForHeadLocked(Conn& conn);
  void stopWaitingLocked(Conn& conn);
  void setActive(Conn& conn, bool active);
  void drop(const Conn& conn, std::string_view reason);
  void closeIdle();
};

void Server::Impl::drop(const Conn& conn, std::string_view reason) {
  if (opts.onDrop) opts.onDrop(peerText(conn.peer), reason);
}

// The connection starts waiting for a request head; when that takes another
// connection's room, the other one is closed on its own strand, unless it
// has meanwhile stopped waiting.
void Server::Impl::waitForHeadLocked(Conn& conn) {
  bool clientFull = opts.maxWaitingPerClient != 0 &&
                    admission->WaitingFrom(conn.client) >= opts.maxWaitingPerClient;
  std::optional<uint64_t> victimId = admission->Wait(conn.id, conn.client);
  conn.waitTurn = ++lastTurn;
  if (!victimId) return;
  auto it = conns.find(*victimId);
  if (it == conns.end()) return;
  std::shared_ptr<Conn> victim = it->second;
  victim->waitTurn = 0;
  std::string reason = clientFull
                           ? "too many connections from this client wait for a request head (" +
                                 std::to_string(opts.maxWaitingPerClient) + ")"
                           : "too many connections wait for a request head (" +
                                 std::to_string(opts.maxWaiting) + ")";
  asio::post(victim->stream.get_executor(), [this, victim, reason = std::move(reason)]() mutable {
    {
      // Its head came in time after all (it is at work, or done and waiting
      // anew): the turn that was taken from it is over.
      std::lock_guard lock(mu);
      if (victim->waitTurn != 0 || victim->active) return;
    }
    // Cut the read short, or keep it from starting.
    victim->pushedOut = std::move(reason);
    if (victim->readingHead) victim->stream.cancel();
  });
}

void Server::Impl::stopWaitingLocked(Conn& conn) {
  admission->Leave(conn.id);
  conn.waitTurn = 0;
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
      waitForHeadLocked(*conn);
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
  beast::flat_buffer buf;
  bool started = true;
  if (conn->tlsContext) {
    try {
      started = co_await startTls(*conn, buf);
    } catch (...) {
      started = false;
    }
    if (!started) setActive(*conn, false);
  }
  for (bool fresh = true; started; fresh = false) {
    bool keep = false;
    try {
      keep = co_await serveOne(*conn, buf, fresh);
    } catch (...) {
      keep = false;
    }
    setActive(*conn, false);
    if (!keep) break;
    std::lock_guard lock(mu);
    if (shuttingDown) break;
    waitForHeadLocked(*conn);
  }
  if (conn->tls) {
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
  std::lock_guard lock(mu);
  stopWaitingLocked(*conn);
  conn->closed = true;
  conns.erase(conn->id);
  cv.notify_all();
}

// Reads the client's first bytes: a TLS handshake goes on from them; anything
// else is a client speaking plain HTTP to this TLS port, answered with 400.
// False when the connection ends instead. The handshake is held to the
// request head's time limit.
asio::awaitable<bool> Server::Impl::startTls(Conn& conn, beast::flat_buffer& buf) {
  expire(conn.stream, opts.readHeaderTimeout);
  conn.readingHead = true;
  auto [ec, n] = co_await conn.stream.async_read_some(buf.prepare(1024), kTuple);
  if (!ec) {
    buf.commit(n);
    if (static_cast<const unsigned char*>(buf.data().data())[0] != kTlsHandshakeRecord) {
      conn.readingHead = false;
      {
        std::lock_guard lock(mu);
        stopWaitingLocked(conn);
      }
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
  conn.readingHead = false;
  // The handshake takes all that was read ahead: the client's first flight.
  if (!ec && buf.size() == 0) {
    conn.stream.expires_never();
    co_return true;
  }
  if (ec == beast::error::timeout) {
    drop(conn, "no TLS handshake within " + durationText(opts.readHeaderTimeout));
  } else if (!conn.pushedOut.empty()) {
    drop(conn, conn.pushedOut);
  } else if (ec && ec != asio::error::eof && ec != asio::error::connection_reset &&
             ec != asio::error::operation_aborted) {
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
  for (size_t total = 0; total < 65536;) {
    auto [rec, n] = co_await conn.stream.async_read_some(asio::buffer(scratch), kTuple);
    if (rec) break;
    total += n;
  }
}

// Waits for the gate's verdict on a request without holding the thread. A
// verdict given before the gate returns (a cached check) is taken at once.
asio::awaitable<GateVerdict> Server::Impl::pass(Conn& conn, const Web& web, const Request& req) {
  if (!web.gate) co_return GateVerdict::Pass;
  auto verdict = std::make_shared<std::optional<GateVerdict>>();
  auto wake = std::make_shared<asio::steady_timer>(conn.stream.get_executor(),
                                                   asio::steady_timer::time_point::max());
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
  while (!*verdict) {
    auto [ec] = co_await wake->async_wait(kTuple);
    (void)ec;
  }
  co_return **verdict;
}

// Reads and answers one request; true when the connection stays open.
asio::awaitable<bool> Server::Impl::serveOne(Conn& conn, beast::flat_buffer& buf, bool fresh) {
  if (!co_await awaitRequest(conn, buf, fresh)) co_return false;
  detail::HeadParser parser;
  detail::configure(parser);
  if (!co_await readHead(conn, buf, parser)) co_return false;

  Request req;
  req.remoteAddr = peerText(conn.peer);
  if (HeadVerdict v = detail::translate(parser, req); v.status != 0) {
    drop(conn, "request refused with " + std::to_string(v.status));
    co_await refuse(conn, v.status, v.detail);
    co_return false;
  }
  // Taken from the head alone, before chunk trailers join its fields.
  bool keepAlive = parser.get().keep_alive();
  if (!co_await drainBody(conn, buf, parser)) co_return false;

  std::shared_ptr<const Web> web = currentWeb();
  ResponseOptions opts;
  opts.head = req.method == "HEAD";
  opts.version = req.version;
  opts.keepAlive = keepAlive;
  GateVerdict verdict = co_await pass(conn, *web, req);
  if (verdict != GateVerdict::Pass) {
    // The same answer whatever the gate found wrong.
    Handler refusal = [&web, verdict](ResponseWriter& w, const Request&) {
      if (verdict == GateVerdict::Unauthorized) {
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
  if (fresh || buf.size() > 0) co_return true;
  if (!conn.pushedOut.empty()) {
    drop(conn, conn.pushedOut);
    co_return false;
  }
  expire(conn.stream, opts.idleTimeout);
  conn.readingHead = true;
  auto [ec, n] = co_await onStream(
      conn, [&](auto& s) { return s.async_read_some(buf.prepare(1024), kTuple); });
  conn.readingHead = false;
  if (ec) {
    if (ec == beast::error::timeout) {
      drop(conn, "idle for " + durationText(opts.idleTimeout));
    } else if (!conn.pushedOut.empty()) {
      drop(conn, conn.pushedOut);
    }
    co_return false;
  }
  buf.commit(n);
  co_return true;
}

// Reads one request head; false when the connection ends instead. The
// connection turns active once a request has begun, so that a shutdown waits
// for it: at a complete head, or at a broken one that is answered.
asio::awaitable<bool> Server::Impl::readHead(Conn& conn, beast::flat_buffer& buf,
                                             detail::HeadParser& parser) {
  if (!conn.pushedOut.empty()) {
    drop(conn, conn.pushedOut);
    co_return false;
  }
  expire(conn.stream, opts.readHeaderTimeout);
  conn.readingHead = true;
  auto [ec, n] = co_await onStream(
      conn, [&](auto& s) { return bhttp::async_read_header(s, buf, parser, kTuple); });
  conn.readingHead = false;
  (void)n;
  {
    // A head that was complete just as the connection was pushed out is
    // served all the same: it waits no more.
    std::lock_guard lock(mu);
    stopWaitingLocked(conn);
  }
  if (!ec) {
    conn.pushedOut.clear();
    setActive(conn, true);
    co_return true;
  }
  if (ec == beast::error::timeout) {
    drop(conn, "no complete request head within " + durationText(opts.readHeaderTimeout));
  } else if (!conn.pushedOut.empty()) {
    drop(conn, conn.pushedOut);
  } else if (ec == bhttp::error::header_limit) {
    setActive(conn, true);
    drop(conn, "request refused with 431");
    co_await refuse(conn, 431);
  } else if (ec != bhttp::error::end_of_stream && ec != asio::error::eof &&
             ec != asio::error::operation_aborted && ec != asio::error::connection_reset &&
             ec != asio::error::bad_descriptor && buf.size() > 0) {
    setActive(conn, true);
    drop(conn, "request refused with 400");
    co_await refuse(conn, 400);
  }
  co_return false;
}

// Reads the body that follows a head and drops it: no handler reads one. It
// is held to the same time limit as the head, counted from the head's end.
// False when the connection ends instead.
asio::awaitable<bool> Server::Impl::drainBody(Conn& conn, beast::flat_buffer& buf,
                                              detail::HeadParser& parser) {
  if (parser.is_done()) co_return true;
  auto& msg = parser.get();
  if (beast::iequals(msg[bhttp::field::expect], "100-continue")) {
    if (!co_await send(conn, "HTTP/1.1 100 Continue\r\n\r\n")) co_return false;
  }
  expire(conn.stream, opts.readHeaderTimeout);
  char scratch[16384];
  while (!parser.is_done()) {
    msg.body().data = scratch;
    msg.body().size = sizeof scratch;
    auto [ec, n] =
        co_await onStream(conn, [&](auto& s) { return bhttp::async_read(s, buf, parser, kTuple); });
    (void)n;
    if (ec == bhttp::error::need_buffer) continue;
    if (ec) {
      if (ec == beast::error::timeout) {
        drop(conn, "no complete request body within " + durationText(opts.readHeaderTimeout));
      } else if (ec != asio::error::eof && ec != bhttp::error::end_of_stream &&
                 ec != asio::error::connection_reset) {
        co_await refuse(conn, 400);
      }
      co_return false;
    }
  }
  conn.stream.expires_never();
  co_return true;
}

// Writes all of `bytes`; each write must make progress within the write time
// limit. False when the connection failed or was closed for that.
asio::awaitable<bool> Server::Impl::send(Conn& conn, std::string_view bytes) {
  while (!bytes.empty()) {
    expire(conn.stream, opts.writeTimeout);
    auto [ec, n] = co_await onStream(conn, [&](auto& s) {
      return s.async_write_some(asio::buffer(bytes.data(), bytes.size()), kTuple);
    });
    if (ec) {
      if (ec == beast::error::timeout) {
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
      if (!waiter->ready()) co_await wake.async_wait(kTuple);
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
  if (impl_->opts.maxWaiting == 0) impl_->opts.maxWaiting = defaultMaxWaiting();
  impl_->admission.emplace(impl_->opts.maxWaitingPerClient, impl_->opts.maxWaiting);
}

Server::~Server() {
  impl_->ioc.stop();
  for (auto& t : impl_->threads) {
    if (t.joinable()) t.join();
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
      impl_->threads.emplace_back([impl = impl_.get()] { impl->ioc.run(); });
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

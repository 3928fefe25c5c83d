// The HTTP/1.1 server on Beast's request parser and Asio coroutines: the
// listener, the connections' lifecycle up to shutdown, and the steps of one
// request (read the head, drain the body, answer in memory or on a worker).
//
// Each connection is one coroutine on a strand of its own. Handlers that may
// block run on worker threads, writing straight to the socket while the
// connection's coroutine waits; every other answer is built in memory and
// written by the coroutine. There are no read, write or idle time limits.
#include "lib/http/server.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "base/syserror.h"
#include "lib/http/beast_head.h"
#include "lib/http/listen_address.h"
#include "lib/http/response.h"
#include "lib/http/worker_pool.h"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kServerClosed = "http: Server closed";

void setCloseOnExec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Refuses a request that cannot be served: a plain answer, after which the
// connection closes.
asio::awaitable<void> refuse(tcp::socket& sock, int status, std::string_view detail = {}) {
  std::string text = std::to_string(status) + " " + std::string(StatusText(status));
  std::string out = "HTTP/1.1 " + text +
                    "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" +
                    text;
  if (!detail.empty()) out.append(": ").append(detail);
  co_await asio::async_write(sock, asio::buffer(out), asio::as_tuple(asio::use_awaitable));
}

// Reads the body that follows a head and drops it: no handler reads one.
// False when the connection ends instead.
asio::awaitable<bool> drainBody(tcp::socket& sock, beast::flat_buffer& buf,
                                detail::HeadParser& parser) {
  if (parser.is_done()) co_return true;
  auto& msg = parser.get();
  if (beast::iequals(msg[bhttp::field::expect], "100-continue")) {
    static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    auto [wec, wn] = co_await asio::async_write(sock, asio::buffer(kContinue),
                                                asio::as_tuple(asio::use_awaitable));
    (void)wn;
    if (wec) co_return false;
  }
  char scratch[16384];
  while (!parser.is_done()) {
    msg.body().data = scratch;
    msg.body().size = sizeof scratch;
    auto [rec, rn] =
        co_await bhttp::async_read(sock, buf, parser, asio::as_tuple(asio::use_awaitable));
    (void)rn;
    if (rec == bhttp::error::need_buffer) continue;
    if (rec) {
      if (rec != asio::error::eof && rec != bhttp::error::end_of_stream &&
          rec != asio::error::connection_reset) {
        co_await refuse(sock, 400);
      }
      co_return false;
    }
  }
  co_return true;
}

// Answers a request whose handler does not block, a redirect or a 404: built
// in memory, written by the connection's coroutine. True when the connection
// stays open.
asio::awaitable<bool> answerInMemory(tcp::socket& sock, const Router::Route& route,
                                     const Request& req, ResponseOptions opts) {
  std::string out;
  bool keepAlive = false;
  {
    BufferedResponse w(
        opts,
        [&out](std::string_view bytes) {
          out.append(bytes);
          return true;
        },
        /*flushThreshold=*/SIZE_MAX);
    if (!route.redirect.empty()) {
      Redirect(w, req, route.redirect, 301);
    } else if (route.handler) {
      (*route.handler)(w, req);
    } else {
      NotFound(w, req);
    }
    w.Finish();
    keepAlive = w.KeepAlive();
  }
  auto [wec, wn] =
      co_await asio::async_write(sock, asio::buffer(out), asio::as_tuple(asio::use_awaitable));
  (void)wn;
  co_return !wec && keepAlive;
}

}  // namespace

struct Conn {
  explicit Conn(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;
  bool active = false;  // guarded by Impl::mu
  bool closed = false;  // guarded by Impl::mu
};

// Coroutines refer to the Impl by plain pointer: the Server owns it, and a
// Server is destroyed only after its shutdown (the process itself never does).
struct Server::Impl {
  std::string addr;
  std::shared_ptr<const Router> router;
  asio::io_context ioc;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::optional<tcp::acceptor> acceptor;
  std::vector<std::thread> threads;
  WorkerPool workers;

  std::mutex mu;
  std::condition_variable cv;
  bool shuttingDown = false;
  bool serving = false;
  size_t activeCount = 0;
  std::unordered_set<std::shared_ptr<Conn>> conns;

  base::Error listen();
  asio::awaitable<void> acceptLoop();
  asio::awaitable<void> session(std::shared_ptr<Conn> conn);
  asio::awaitable<bool> serveOne(Conn& conn, beast::flat_buffer& buf);
  asio::awaitable<bool> readHead(Conn& conn, beast::flat_buffer& buf, detail::HeadParser& parser);
  asio::awaitable<bool> answerOnWorker(tcp::socket& sock, const Handler& handler,
                                       const Request& req, ResponseOptions opts);
  void setActive(Conn& conn, bool active);
  void closeIdle();
};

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
    auto [ec, sock] = co_await acceptor->async_accept(asio::make_strand(ioc),
                                                      asio::as_tuple(asio::use_awaitable));
    if (ec) {
      {
        std::lock_guard lock(mu);
        if (shuttingDown) co_return;
      }
      if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
      // Out of descriptors or a transient failure: back off briefly and go on.
      asio::steady_timer t(ioc, std::chrono::milliseconds(10));
      co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    setCloseOnExec(sock.native_handle());
    boost::system::error_code ignored;
    sock.set_option(tcp::no_delay(true), ignored);
    auto conn = std::make_shared<Conn>(std::move(sock));
    {
      std::lock_guard lock(mu);
      if (shuttingDown) {
        conn->socket.close(ignored);
        co_return;
      }
      conns.insert(conn);
    }
    auto exec = conn->socket.get_executor();
    asio::co_spawn(exec, session(conn), [](std::exception_ptr) {});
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
  for (;;) {
    bool keep = false;
    try {
      keep = co_await serveOne(*conn, buf);
    } catch (...) {
      keep = false;
    }
    setActive(*conn, false);
    if (!keep) break;
    std::lock_guard lock(mu);
    if (shuttingDown) break;
  }
  boost::system::error_code ec;
  conn->socket.shutdown(tcp::socket::shutdown_send, ec);
  conn->socket.close(ec);
  std::lock_guard lock(mu);
  conn->closed = true;
  conns.erase(conn);
  cv.notify_all();
}

// Reads and answers one request; true when the connection stays open.
asio::awaitable<bool> Server::Impl::serveOne(Conn& conn, beast::flat_buffer& buf) {
  detail::HeadParser parser;
  detail::configure(parser);
  if (!co_await readHead(conn, buf, parser)) co_return false;

  Request req;
  if (HeadVerdict v = detail::translate(parser, req); v.status != 0) {
    co_await refuse(conn.socket, v.status, v.detail);
    co_return false;
  }
  // Taken from the head alone, before chunk trailers join its fields.
  bool keepAlive = parser.get().keep_alive();
  if (!co_await drainBody(conn.socket, buf, parser)) co_return false;

  Router::Route route = router->Match(req);
  ResponseOptions opts;
  opts.head = req.method == "HEAD";
  opts.version = req.version;
  opts.keepAlive = keepAlive;

  if (!route.handler || !route.blocking) {
    co_return co_await answerInMemory(conn.socket, route, req, opts);
  }
  co_return co_await answerOnWorker(conn.socket, *route.handler, req, opts);
}

// Reads one request head; false when the connection ends instead. The
// connection turns active once a request has begun, so that a shutdown waits
// for it: at a complete head, or at a broken one that is answered.
asio::awaitable<bool> Server::Impl::readHead(Conn& conn, beast::flat_buffer& buf,
                                             detail::HeadParser& parser) {
  auto& sock = conn.socket;
  auto [ec, n] =
      co_await bhttp::async_read_header(sock, buf, parser, asio::as_tuple(asio::use_awaitable));
  (void)n;
  if (!ec) {
    setActive(conn, true);
    co_return true;
  }
  if (ec == bhttp::error::header_limit) {
    setActive(conn, true);
    co_await refuse(sock, 431);
  } else if (ec != bhttp::error::end_of_stream && ec != asio::error::eof &&
             ec != asio::error::operation_aborted && ec != asio::error::connection_reset &&
             ec != asio::error::bad_descriptor && buf.size() > 0) {
    setActive(conn, true);
    co_await refuse(sock, 400);
  }
  co_return false;
}

// A handler that may block runs on a worker thread and writes to the socket
// directly; this coroutine waits without holding an I/O thread.
asio::awaitable<bool> Server::Impl::answerOnWorker(tcp::socket& sock, const Handler& handler,
                                                   const Request& req, ResponseOptions opts) {
  asio::steady_timer done(sock.get_executor(), asio::steady_timer::time_point::max());
  std::atomic<bool> ok{false};
  auto exec = sock.get_executor();
  bool started = workers.Submit([&, exec] {
    {
      BufferedResponse w(opts, [&sock](std::string_view bytes) {
        boost::system::error_code wec;
        asio::write(sock, asio::buffer(bytes.data(), bytes.size()), wec);
        return !wec;
      });
      handler(w, req);
      bool finished = w.Finish();
      ok = finished && w.KeepAlive();
    }
    asio::post(exec, [&done] { done.cancel(); });
  });
  if (!started) {
    // No thread to run it on: the task was dropped unrun, so nothing of this
    // frame is touched after it ends.
    co_await refuse(sock, 503);
    co_return false;
  }
  co_await done.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return ok.load();
}

void Server::Impl::closeIdle() {
  std::vector<std::shared_ptr<Conn>> idle;
  {
    std::lock_guard lock(mu);
    for (const auto& c : conns) {
      if (!c->active && !c->closed) idle.push_back(c);
    }
  }
  for (auto& c : idle) {
    asio::post(c->socket.get_executor(), [this, c] {
      std::lock_guard lock(mu);
      if (!c->active && !c->closed) {
        boost::system::error_code ec;
        c->socket.cancel(ec);
        c->socket.shutdown(tcp::socket::shutdown_both, ec);
      }
    });
  }
}

Server::Server(std::string addr, std::shared_ptr<const Router> router)
    : impl_(std::make_shared<Impl>()) {
  impl_->addr = std::move(addr);
  impl_->router = std::move(router);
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
    impl_->threads.emplace_back([impl = impl_.get()] { impl->ioc.run(); });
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

bool Server::IsServerClosed(const base::Error& err) {
  return err && err.message() == kServerClosed;
}

}  // namespace http

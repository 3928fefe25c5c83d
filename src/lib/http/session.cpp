// One connection's life, from its first byte to its close: TLS when the port
// speaks it, then request after request (wait for it, read the head, drop the
// body, pass the gate, answer at once or once a deferred answer is handed
// back) while it is kept alive. A connection pushed out to make room ends at
// its next step, whatever it was waiting for.
#include <errno.h>
#include <sys/socket.h>

#include <algorithm>
#include <exception>

#include "lib/http/one_shot.h"
#include "lib/http/server_impl.h"

namespace http {

using namespace detail;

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
      started = co_await startTls(*conn);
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
  boost::system::error_code ec;
  if (conn->tls) {
    // close_notify tells the client that the answer is whole; a connection
    // pushed out gets only what was written for it. The end of a last answer
    // may still be held, so this is a write: under the write time limit (at
    // least the close's second).
    conn->tls->expiresAfter(opts.writeTimeout.count() == 0
                                ? opts.writeTimeout
                                : std::max<std::chrono::nanoseconds>(opts.writeTimeout,
                                                                     kTlsCloseTime));
    bool pushed = !conn->pushedOut.empty();
    try {
      // Not one conditional expression: GCC 12 runs both of its co_awaits.
      if (pushed) {
        ec = co_await conn->tls->flush();
      } else {
        ec = co_await conn->tls->shutdown();
      }
    } catch (...) {
      ec = asio::error::operation_aborted;
    }
    conn->tls.reset();
    if (!ec && !pushed) co_await linger(*conn);
  }
  conn->stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  conn->stream.socket().close(ec);
}

// Before a socket closes, what the client sent and nobody read is read away:
// closing over unread bytes resets the connection, and a reset can destroy
// the answer before the client has read it. What is there is read at once;
// a client that sent something and is still there is given at most a second
// (and 64 KiB) to end. With nothing unread (the usual end), the socket closes
// at once.
asio::awaitable<void> Server::Impl::linger(Conn& conn) {
  tcp::socket& sock = conn.stream.socket();
  char scratch[4096];
  size_t total = 0;
  for (;;) {
    ssize_t n = ::recv(sock.native_handle(), scratch, sizeof scratch, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) co_return;
    if (n < 0) break;
    total += static_cast<size_t>(n);
    if (total >= kReadAwayMost) co_return;
  }
  if (total > 0) co_await readAway(conn, total);
}

// Shuts the sending side and reads away what the client still sends, until
// it ends, kReadAwayMost bytes in all (`total` of them read already) or
// kTlsCloseTime.
asio::awaitable<void> Server::Impl::readAway(Conn& conn, size_t total) {
  boost::system::error_code ec;
  conn.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  conn.stream.expires_after(kTlsCloseTime);
  char scratch[4096];
  while (total < kReadAwayMost && conn.pushedOut.empty()) {
    auto [rec, n] = co_await conn.stream.async_read_some(asio::buffer(scratch), kTuple);
    if (rec) break;
    total += n;
  }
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
  if (web->rateLimit && !web->rateLimit->Admit()) {
    Handler tooMany = [](ResponseWriter& w, const Request&) { Error(w, StatusText(429), 429); };
    Router::Route route;
    route.handler = &tooMany;
    co_return co_await answer(conn, route, req, opts, *web);
  }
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
  expire(conn, opts.idleTimeout);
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

// Reads one request head; false when the connection ends instead. The
// connection turns active once a request has begun, so that a shutdown waits
// for it: at a complete head, or at a broken one that is answered.
asio::awaitable<bool> Server::Impl::readHead(Conn& conn, beast::flat_buffer& buf,
                                             detail::HeadParser& parser) {
  expire(conn, opts.readHeaderTimeout);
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
  expire(conn, opts.readHeaderTimeout);
  parser.eager(true);
  Fed r = co_await feed(conn, buf, parser, true);
  if (!r.ec) {
    expire(conn, {});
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
    // Larger reads for what grows large, so that a big piece takes few.
    size_t room =
        std::min(buf.size() < kReadSize ? kReadSize : 8 * kReadSize, kHeaderLimit - pending);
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

// Waits for the gate's verdict on a request without holding the thread, at
// most the gate's time limit (then Busy). A verdict given before the gate
// returns (a cached check) is taken at once; a verdict function dropped
// uncalled is Busy. None when the connection was pushed out meanwhile.
asio::awaitable<std::optional<GateVerdict>> Server::Impl::pass(Conn& conn, const Web& web,
                                                               const Request& req) {
  if (!web.gate) co_return GateVerdict::Pass;
  auto shot =
      std::make_shared<detail::OneShot<GateVerdict>>(conn.stream.get_executor(), GateVerdict::Busy);
  if (opts.gateTimeout.count() > 0) shot->timer().expires_after(opts.gateTimeout);
  web.gate(req, shot->completer());
  Parking parking(conn, shot->timer());
  while (!shot->ready() && conn.pushedOut.empty()) {
    auto [ec] = co_await shot->timer().async_wait(kTuple);
    if (!ec && !shot->ready()) {
      drop(conn, "no verdict on its authentication within " + durationText(opts.gateTimeout) +
                     ", answered 503");
      co_return GateVerdict::Busy;
    }
  }
  if (!conn.pushedOut.empty()) co_return std::nullopt;
  co_return shot->take();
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
    auto shot = std::make_shared<detail::OneShot<AnswerStep>>(conn.stream.get_executor(), nullptr);
    if ((*route.async)(w, req, shot->completer())) {
      Parking parking(conn, shot->timer());
      while (!shot->ready() && conn.pushedOut.empty()) {
        co_await shot->timer().async_wait(kTuple);
      }
      if (!conn.pushedOut.empty()) {
        drop(conn, conn.pushedOut);
        co_return false;
      }
      step = shot->take();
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
  bool keep = w.Finish() && w.KeepAlive();
  // A last answer leaves with the close_notify after it.
  if (!keep && conn.tls) conn.tls->holdForClose();
  if (!co_await send(conn, out)) co_return false;
  co_return keep;
}

// Writes all of `bytes`; each write must make progress within the write time
// limit. False when the connection failed or was closed for that.
asio::awaitable<bool> Server::Impl::send(Conn& conn, std::string_view bytes) {
  while (!bytes.empty()) {
    if (!conn.pushedOut.empty()) {
      drop(conn, conn.pushedOut);
      co_return false;
    }
    expire(conn, opts.writeTimeout);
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
  expire(conn, {});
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
  if (conn.tls) conn.tls->holdForClose();
  co_await send(conn, out);
}

}  // namespace http

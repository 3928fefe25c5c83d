// TLS on a connection: whether its first bytes are a handshake, the
// handshake, and the plain answer to a client that speaks plain HTTP to a
// TLS port.
#include <errno.h>
#include <sys/socket.h>

#include "lib/http/server_impl.h"

namespace http {

using namespace detail;

// Looks at the client's first byte without taking it: a TLS handshake
// record goes on to the handshake, with OpenSSL reading the socket from its
// start; anything else is a client speaking plain HTTP to this TLS port,
// answered with 400. False when the connection ends instead. The handshake is
// held to the request head's time limit.
asio::awaitable<bool> Server::Impl::startTls(Conn& conn) {
  conn.tls.emplace(conn.stream.socket(), conn.tlsContext->native_handle());
  conn.tls->expiresAfter(opts.readHeaderTimeout);
  boost::system::error_code ec;
  unsigned char first = 0;
  if (!conn.tls->usable()) ec = asio::error::no_memory;
  while (!ec) {
    ec = co_await conn.tls->awaitReadable();
    if (ec || !conn.pushedOut.empty()) break;
    ssize_t n = ::recv(conn.stream.socket().native_handle(), &first, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 1) break;
    if (n == 0) ec = asio::error::eof;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      ec = boost::system::error_code(errno, boost::system::system_category());
    }
  }
  // A TLS record of the handshake begins with 22.
  if (!ec && conn.pushedOut.empty() && first != 22) {
    conn.tls.reset();
    setActive(conn, true);
    drop(conn, "plain HTTP on the TLS port, refused with 400");
    co_await refusePlainHttp(conn);
    co_return false;
  }
  if (!ec && conn.pushedOut.empty()) ec = co_await conn.tls->handshake();
  if (!ec && conn.pushedOut.empty()) {
    conn.tls->expiresAfter({});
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
  if (sent) co_await readAway(conn, 0);
}

}  // namespace http

// TLS on a connection: whether its first bytes are a handshake, the
// handshake, and the plain answer to a client that speaks plain HTTP to a
// TLS port.
#include "lib/http/server_impl.h"

namespace http {

using namespace detail;

// Reads the client's first bytes: a TLS handshake goes on from them; anything
// else is a client speaking plain HTTP to this TLS port, answered with 400.
// False when the connection ends instead. The handshake is held to the
// request head's time limit.
asio::awaitable<bool> Server::Impl::startTls(Conn& conn, beast::flat_buffer& buf) {
  expire(conn.stream, opts.readHeaderTimeout);
  auto [ec, isTls] = co_await beast::async_detect_ssl(conn.stream, buf, kTuple);
  if (!ec && conn.pushedOut.empty()) {
    if (!isTls) {
      setActive(conn, true);
      drop(conn, "plain HTTP on the TLS port, refused with 400");
      co_await refusePlainHttp(conn);
      co_return false;
    }
    conn.tls.emplace(conn.stream, *conn.tlsContext);
    auto [hec, used] =
        co_await conn.tls->async_handshake(ssl::stream_base::server, buf.data(), kTuple);
    ec = hec;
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

}  // namespace http

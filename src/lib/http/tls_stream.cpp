// TLS with OpenSSL on the socket itself, through a BIO of our own: OpenSSL's
// socket BIO writes with write(2), whose SIGPIPE would end a process that
// does not ignore it; this one sends with MSG_NOSIGNAL. Every call on the
// socket is non-blocking by its flags, whatever the socket's own mode.
#include "lib/http/tls_stream.h"

#include <errno.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>

namespace http::detail {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Records this small (session tickets, close_notify) are held back for what
// follows them, up to kHold bytes, so that they leave in one segment with it:
// fewer sends here, fewer wake-ups for the client. What is held goes out
// before any wait on the socket and at the end of every write. A last answer
// is held whole (up to kHoldLast) for the close_notify after it.
constexpr size_t kSmall = 1024;
constexpr size_t kHold = 4096;
constexpr size_t kHoldLast = 65536;

struct BioData {
  int fd;
  bool* eof;
  std::string held;
  bool last = false;  // holding the last answer
};

bool retryable(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

int bioWrite(BIO* b, const char* data, size_t len, size_t* written) {
  BIO_clear_retry_flags(b);
  auto& io = *static_cast<BioData*>(BIO_get_data(b));
  if (len <= (io.last ? kHoldLast : kSmall) &&
      io.held.size() + len <= (io.last ? kHoldLast : kHold)) {
    io.held.append(data, len);
    *written = len;
    return 1;
  }
  // What is held, then `data`, in one call.
  size_t held = io.held.size();
  iovec iov[2] = {{io.held.data(), held}, {const_cast<char*>(data), len}};
  msghdr msg{};
  msg.msg_iov = held ? iov : iov + 1;
  msg.msg_iovlen = held ? 2 : 1;
  ssize_t n = ::sendmsg(io.fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0) {
    if (retryable(errno)) BIO_set_retry_write(b);
    return 0;
  }
  auto sent = static_cast<size_t>(n);
  if (sent <= held) {
    io.held.erase(0, sent);
    BIO_set_retry_write(b);
    return 0;
  }
  std::string().swap(io.held);
  *written = sent - held;
  return 1;
}

// Sends what is held: done (no error), would block (try_again), or failed.
error_code sendHeld(BioData& io) {
  while (!io.held.empty()) {
    ssize_t n = ::send(io.fd, io.held.data(), io.held.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (retryable(errno)) return asio::error::try_again;
      return error_code(errno, boost::system::system_category());
    }
    io.held.erase(0, static_cast<size_t>(n));
  }
  std::string().swap(io.held);
  return {};
}

int bioRead(BIO* b, char* data, size_t len, size_t* got) {
  BIO_clear_retry_flags(b);
  auto* io = static_cast<BioData*>(BIO_get_data(b));
  ssize_t n = ::recv(io->fd, data, len, MSG_DONTWAIT);
  if (n > 0) {
    *got = static_cast<size_t>(n);
    return 1;
  }
  if (n == 0) {
    *io->eof = true;
  } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
    BIO_set_retry_read(b);
  }
  return 0;
}

long bioCtrl(BIO* b, int cmd, long, void*) {
  switch (cmd) {
    case BIO_CTRL_FLUSH:  // the stream sends what is held at its own points
      return 1;
    case BIO_CTRL_WPENDING:
      return static_cast<long>(static_cast<BioData*>(BIO_get_data(b))->held.size());
    case BIO_CTRL_EOF:
      return *static_cast<BioData*>(BIO_get_data(b))->eof ? 1 : 0;
    default:
      return 0;
  }
}

int bioCreate(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

int bioDestroy(BIO* b) {
  delete static_cast<BioData*>(BIO_get_data(b));
  BIO_set_data(b, nullptr);
  return 1;
}

BIO_METHOD* socketMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "socket, no SIGPIPE");
    if (!m) return m;
    BIO_meth_set_write_ex(m, bioWrite);
    BIO_meth_set_read_ex(m, bioRead);
    BIO_meth_set_ctrl(m, bioCtrl);
    BIO_meth_set_create(m, bioCreate);
    BIO_meth_set_destroy(m, bioDestroy);
    return m;
  }();
  return method;
}

// What a failed OpenSSL call means, as Asio's TLS stream reports it: the
// client's close_notify is the end of the stream; the socket's end without
// it, a truncated stream.
error_code failure(int want, bool eof) {
  switch (want) {
    case SSL_ERROR_ZERO_RETURN:
      return asio::error::eof;
    case SSL_ERROR_SYSCALL: {
      int err = errno;
      if (unsigned long e = ERR_get_error()) return error_code(e, asio::error::get_ssl_category());
      if (eof || err == 0) return asio::ssl::error::stream_truncated;
      return error_code(err, boost::system::system_category());
    }
    case SSL_ERROR_SSL: {
      unsigned long e = ERR_get_error();
      if (ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        return asio::ssl::error::stream_truncated;
      }
      return error_code(e, asio::error::get_ssl_category());
    }
    default:
      return asio::ssl::error::stream_truncated;
  }
}

}  // namespace

TlsStream::TlsStream(Socket& socket, ssl_ctx_st* ctx)
    : state_(std::make_shared<State>(State{&socket, &timer_})), timer_(socket.get_executor()) {
  BIO_METHOD* method = socketMethod();
  SSL* ssl = method ? SSL_new(ctx) : nullptr;
  if (!ssl) return;
  BIO* bio = BIO_new(method);
  if (!bio) {
    SSL_free(ssl);
    return;
  }
  io_ = new BioData{socket.native_handle(), &state_->eof, {}};
  BIO_set_data(bio, io_);
  SSL_set_bio(ssl, bio, bio);
  // Partial writes, like a socket's; a whole buffer of records in one read.
  SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                        SSL_MODE_RELEASE_BUFFERS);
  SSL_set_read_ahead(ssl, 1);
  SSL_set_accept_state(ssl);
  ssl_ = ssl;
}

TlsStream::~TlsStream() {
  state_->socket = nullptr;
  state_->timer = nullptr;
  timer_.cancel();
  if (ssl_) SSL_free(ssl_);
}

// Setting a limit only notes it: the timer runs while a wait on the socket
// does, so that the many operations that need no wait cost no timer work.
void TlsStream::expiresAfter(std::chrono::nanoseconds limit) {
  state_->deadline = limit.count() > 0
                         ? Clock::now() + std::chrono::duration_cast<Clock::duration>(limit)
                         : Clock::time_point::max();
}

// The timer, once it runs, is left running when the limit moves later: when
// it fires early, it moves itself on to the limit in force.
void TlsStream::arm(const std::shared_ptr<State>& state, Clock::time_point at) {
  state->armedFor = at;
  state->timer->expires_at(at);
  state->timer->async_wait([state](error_code ec) {
    if (ec || !state->timer) return;  // moved, stopped, or the stream is gone
    state->armedFor = Clock::time_point::max();
    if (!state->waiting || state->deadline == Clock::time_point::max()) return;
    if (Clock::now() < state->deadline) {
      arm(state, state->deadline);
      return;
    }
    state->timedOut = true;
    state->socket->cancel(ec);
  });
}

// Waits for the socket to be ready for `what`, within the time limit.
asio::awaitable<error_code> TlsStream::wait(Socket::wait_type what) {
  State& s = *state_;
  if (s.timedOut) co_return boost::beast::error::timeout;
  if (s.deadline != Clock::time_point::max()) {
    if (s.deadline <= Clock::now()) {
      s.timedOut = true;
      co_return boost::beast::error::timeout;
    }
    if (s.armedFor > s.deadline) arm(state_, s.deadline);
  }
  s.waiting = true;
  auto [ec] = co_await s.socket->async_wait(what, kTuple);
  s.waiting = false;
  if (s.timedOut) co_return boost::beast::error::timeout;
  co_return ec;
}

asio::awaitable<error_code> TlsStream::awaitReadable() { return wait(Socket::wait_read); }

void TlsStream::holdForClose() {
  if (io_) static_cast<BioData*>(io_)->last = true;
}

// Sends what the socket BIO holds, waiting for room as needed.
asio::awaitable<error_code> TlsStream::flush() {
  if (!io_) co_return error_code{};
  for (;;) {
    error_code ec = sendHeld(*static_cast<BioData*>(io_));
    if (ec != asio::error::try_again) co_return ec;
    if ((ec = co_await wait(Socket::wait_write))) co_return ec;
  }
}

asio::awaitable<error_code> TlsStream::handshake() {
  auto [ec, n] = co_await run(Op::Handshake, nullptr, 0);
  co_return ec;
}

asio::awaitable<TlsStream::Result> TlsStream::read(asio::mutable_buffer b) {
  return run(Op::Read, b.data(), b.size());
}

asio::awaitable<TlsStream::Result> TlsStream::write(asio::const_buffer b) {
  return run(Op::Write, const_cast<void*>(b.data()), b.size());
}

asio::awaitable<error_code> TlsStream::shutdown() {
  auto [ec, n] = co_await run(Op::Shutdown, nullptr, 0);
  co_return ec;
}

// Calls OpenSSL until the operation is done, waiting on the socket for what
// OpenSSL says it needs.
asio::awaitable<TlsStream::Result> TlsStream::run(Op op, void* data, size_t size) {
  if (!ssl_) co_return Result{asio::error::bad_descriptor, 0};
  // Past a timeout nothing more is sent or read.
  if (state_->timedOut) co_return Result{boost::beast::error::timeout, 0};
  for (;;) {
    ERR_clear_error();
    size_t done = 0;
    int status;
    switch (op) {
      case Op::Handshake: status = SSL_do_handshake(ssl_); break;
      case Op::Read: status = size == 0 ? 1 : SSL_read_ex(ssl_, data, size, &done); break;
      case Op::Write: status = size == 0 ? 1 : SSL_write_ex(ssl_, data, size, &done); break;
      // Sent (0) or both ways done (1): nothing more is waited for.
      case Op::Shutdown: status = SSL_shutdown(ssl_) >= 0 ? 1 : -1; break;
    }
    if (status > 0) {
      if (op == Op::Shutdown || (op == Op::Write && !static_cast<BioData*>(io_)->last)) {
        if (error_code ec = co_await flush()) co_return Result{ec, 0};
      }
      co_return Result{error_code{}, done};
    }
    int want = SSL_get_error(ssl_, status);
    if (want != SSL_ERROR_WANT_READ && want != SSL_ERROR_WANT_WRITE) {
      co_return Result{failure(want, state_->eof), 0};
    }
    // The client may be waiting for what is held.
    if (want == SSL_ERROR_WANT_READ) {
      if (error_code ec = co_await flush()) co_return Result{ec, 0};
    }
    if (error_code ec =
            co_await wait(want == SSL_ERROR_WANT_READ ? Socket::wait_read : Socket::wait_write)) {
      co_return Result{ec, 0};
    }
  }
}

}  // namespace http::detail

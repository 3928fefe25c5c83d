// Private to the HTTP library: TLS on a connection's socket, with OpenSSL
// reading and writing the socket itself. Between OpenSSL's own record buffer
// and the caller's buffer there is nothing: no second pair of buffers, no
// copies through a memory BIO, and a wait on the socket only when OpenSSL
// asks for one.
//
// One operation at a time, on the connection's thread. The time limit works
// as the TCP stream's does: once it passes, the operation waiting (and every
// one after it) ends with beast::error::timeout.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <tuple>

struct ssl_st;
struct ssl_ctx_st;

namespace http::detail {

class TlsStream {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  using Result = std::tuple<boost::system::error_code, size_t>;

  // A server's end of TLS over `socket`, which must outlive it.
  TlsStream(Socket& socket, ssl_ctx_st* ctx);
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // Whether OpenSSL could set the connection up at all.
  bool usable() const { return ssl_ != nullptr; }

  // The time limit for what follows; zero is none.
  void expiresAfter(std::chrono::nanoseconds limit);

  // Waits until the socket has something to read, without reading it.
  boost::asio::awaitable<boost::system::error_code> awaitReadable();
  boost::asio::awaitable<boost::system::error_code> handshake();
  // As a stream's: the completion token is only there so that the call reads
  // like one on the TCP stream.
  template <class Token>
  boost::asio::awaitable<Result> async_read_some(boost::asio::mutable_buffer b, Token) {
    return read(b);
  }
  template <class Token>
  boost::asio::awaitable<Result> async_write_some(boost::asio::const_buffer b, Token) {
    return write(b);
  }
  // Sends close_notify; the client's own is not waited for.
  boost::asio::awaitable<boost::system::error_code> shutdown();
  // What is written from now on is the last answer: it is held (up to
  // 64 KiB) and leaves with the close_notify of shutdown(), or with flush().
  void holdForClose();
  // Sends what is held back.
  boost::asio::awaitable<boost::system::error_code> flush();

 private:
  enum class Op { Handshake, Read, Write, Shutdown };
  boost::asio::awaitable<Result> read(boost::asio::mutable_buffer b);
  boost::asio::awaitable<Result> write(boost::asio::const_buffer b);
  boost::asio::awaitable<Result> run(Op op, void* data, size_t size);

  boost::asio::awaitable<boost::system::error_code> wait(Socket::wait_type what);

  // What the socket BIO and the timer's handler share with the stream; the
  // handler holds it, so that a late one finds the stream gone instead of a
  // freed stream.
  using Clock = boost::asio::steady_timer::clock_type;
  struct State {
    Socket* socket;                   // none once the stream is gone
    boost::asio::steady_timer* timer; // likewise
    Clock::time_point deadline = Clock::time_point::max();
    Clock::time_point armedFor = Clock::time_point::max();  // the timer's expiry while it runs
    bool waiting = false;   // a wait on the socket is under way
    bool eof = false;       // the client closed its end
    bool timedOut = false;  // the time limit passed during a wait
  };
  static void arm(const std::shared_ptr<State>& state, Clock::time_point at);
  std::shared_ptr<State> state_;
  boost::asio::steady_timer timer_;
  ssl_st* ssl_ = nullptr;
  void* io_ = nullptr;  // the socket BIO's own state, freed with the BIO
};

}  // namespace http::detail

// TLS connections end as plain ones do: each time limit holds over TLS, a
// client that goes away while its answer is written ends only its own
// connection (even in a process that lets SIGPIPE end it), and the answer
// ends with close_notify.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/http/server.h"
#include "support/held_port.h"
#include "support/sockets.h"

namespace http {
namespace {

using namespace std::chrono_literals;

using support::ClosedWithin;
using support::Dial;
using support::SendAll;

constexpr size_t kBigSize = 16 << 20;  // more than socket buffers hold

// A client's end of TLS over a connection from support::Dial.
class Client {
 public:
  explicit Client(int fd) : fd_(fd) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
  }
  ~Client() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    ::close(fd_);
    ERR_clear_error();
  }
  bool connect() { return SSL_connect(ssl_) == 1; }
  void send(const std::string& s) { SSL_write(ssl_, s.data(), static_cast<int>(s.size())); }
  // Reads until `until` was seen, or to the end; `clean` tells whether that
  // end was the server's close_notify.
  std::string read(std::string_view until = {}, bool* clean = nullptr) {
    std::string out;
    char buf[16384];
    for (;;) {
      if (!until.empty() && out.find(until) != std::string::npos) return out;
      int n = SSL_read(ssl_, buf, sizeof buf);
      if (n <= 0) {
        if (clean) *clean = SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN;
        return out;
      }
      out.append(buf, static_cast<size_t>(n));
    }
  }
  int fd() const { return fd_; }

 private:
  int fd_;
  SSL_CTX* ctx_;
  SSL* ssl_;
};

class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/httptls-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = new std::string(tmpl);
    std::string cmd = "cd " + *dir_ +
                      " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                      "-days 2 -subj /CN=localhost -keyout key.pem -out cert.pem 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  static void TearDownTestSuite() {
    std::system(("rm -rf " + *dir_).c_str());
    delete dir_;
  }

  void start(ServerOptions opts) {
    auto router = std::make_shared<Router>();
    (void)router->Handle("/hello", [](ResponseWriter& w, const Request&) { w.Write("hello"); });
    (void)router->Handle("/big",
                         [](ResponseWriter& w, const Request&) { w.Write(std::string(kBigSize, 'x')); });
    port_ = heldPort_.port();
    ASSERT_NE(port_, 0);
    opts.onDrop = [this](std::string_view peer, std::string_view reason) {
      std::lock_guard lock(mu_);
      drops_.push_back(std::string(peer.substr(0, peer.rfind(':'))) + " " + std::string(reason));
      cv_.notify_all();
    };
    server_ = std::make_unique<Server>("127.0.0.1:" + std::to_string(port_), router, opts);
    ASSERT_FALSE(server_->SetTls([](void* p) {
      auto* ctx = static_cast<SSL_CTX*>(p);
      if (SSL_CTX_use_certificate_chain_file(ctx, (*dir_ + "/cert.pem").c_str()) != 1 ||
          SSL_CTX_use_PrivateKey_file(ctx, (*dir_ + "/key.pem").c_str(), SSL_FILETYPE_PEM) != 1) {
        return base::Error("cannot load");
      }
      return base::Error{};
    }));
    served_ = std::async(std::launch::async, [this] { return server_->ListenAndServe(); });
  }
  void TearDown() override {
    if (server_) {
      server_->Shutdown(std::chrono::steady_clock::now() + 2s);
      served_.wait();
    }
  }
  // What the server reported closing once `n` closes were, or after a while.
  std::vector<std::string> drops(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 20s, [&] { return drops_.size() >= n; });
    return drops_;
  }

  static std::string* dir_;
  support::HeldPort heldPort_;
  int port_ = 0;
  std::unique_ptr<Server> server_;
  std::future<base::Error> served_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> drops_;
};
std::string* TlsTest::dir_;

const std::string kHello = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";

TEST_F(TlsTest, TimeLimitsHold) {
  ServerOptions opts;
  opts.readHeaderTimeout = 300ms;
  opts.idleTimeout = 600ms;
  opts.writeTimeout = 300ms;
  start(opts);

  // No handshake at all, and one that stops after its first byte.
  for (std::string first : {"", "\x16"}) {
    int fd = Dial(port_);
    auto begin = std::chrono::steady_clock::now();
    SendAll(fd, first);
    EXPECT_TRUE(ClosedWithin(fd, 3s));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 280ms);
    ::close(fd);
  }

  // A kept-alive connection may wait longer than the head's limit for its
  // next request, but not longer than the idle limit.
  {
    Client kept(Dial(port_));
    ASSERT_TRUE(kept.connect());
    kept.send(kHello);
    EXPECT_NE(kept.read("hello").find("200 OK"), std::string::npos);
    std::this_thread::sleep_for(400ms);
    kept.send(kHello);
    EXPECT_NE(kept.read("hello").find("200 OK"), std::string::npos);
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(kept.read(), "");
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 550ms);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
  }

  std::vector<std::string> want = {
      "127.0.0.1 no TLS handshake within 300ms",
      "127.0.0.1 no TLS handshake within 300ms",
      "127.0.0.1 idle for 600ms",
      "127.0.0.1 response write made no progress for 300ms",
  };
  // A client that reads nothing of a large answer until the server has
  // given up on it (however long a loaded machine takes to fill the socket).
  {
    Client stalled(Dial(port_, 1, 4096));
    ASSERT_TRUE(stalled.connect());
    stalled.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(drops(want.size()), want);
    std::string got = stalled.read();
    EXPECT_LT(got.size(), kBigSize);
  }
}

// Clients that reset their connection in the middle of a large answer: the
// server's writes fail, and must not raise SIGPIPE, which this test process
// does not ignore. The server goes on serving.
TEST_F(TlsTest, ClientsGoneMidAnswerEndOnlyTheirConnection) {
  start(ServerOptions{});
  for (int i = 0; i < 4; ++i) {
    Client gone(Dial(port_, 1, 4096));
    ASSERT_TRUE(gone.connect());
    gone.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
    char buf[4096];
    ASSERT_GT(::recv(gone.fd(), buf, sizeof buf, 0), 0);
    linger reset{1, 0};
    ::setsockopt(gone.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  std::this_thread::sleep_for(200ms);
  Client next(Dial(port_));
  ASSERT_TRUE(next.connect());
  next.send("GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  bool clean = false;
  std::string got = next.read({}, &clean);
  EXPECT_NE(got.find("200 OK"), std::string::npos) << got;
  EXPECT_TRUE(clean);
}

// A client that keeps sending after a request that closes the connection
// still reads the whole answer and its close_notify: what it sent (up to
// 64 KiB) is read away before the socket closes, so that no reset overtakes
// the answer.
TEST_F(TlsTest, BytesLeftUnreadDoNotCutTheAnswer) {
  start(ServerOptions{});
  Client client(Dial(port_));
  ASSERT_TRUE(client.connect());
  client.send("GET /big HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  for (int i = 0; i < 4; ++i) client.send(std::string(8000, 'y'));
  std::this_thread::sleep_for(300ms);
  bool clean = false;
  std::string got = client.read({}, &clean);
  EXPECT_GT(got.size(), kBigSize);
  EXPECT_TRUE(clean);
}

}  // namespace
}  // namespace http

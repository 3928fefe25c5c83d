#include "lib/http/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/held_port.h"

namespace http {
namespace {

using namespace std::chrono_literals;

// A connection from 127.0.0.`from`; a receive buffer of `rcvbuf` bytes
// unless 0.
int dial(int port, uint8_t from = 1, int rcvbuf = 0) {
  for (int i = 0; i < 200; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (rcvbuf) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    src.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + from);
    ::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    ::close(fd);
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

void sendAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

size_t count(const std::string& s, std::string_view what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

// Reads until the peer closes (or `until` has been seen `times` times).
std::string readAll(int fd, std::string_view until = {}, size_t times = 1) {
  std::string out;
  char buf[65536];
  for (;;) {
    if (!until.empty() && count(out, until) >= times) return out;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

// Whether the peer has closed the connection: a read sees its end within
// `within`. What came before the end is added to `got`.
bool closedWithin(int fd, std::chrono::milliseconds within, std::string* got = nullptr) {
  timeval tv{};
  tv.tv_sec = within.count() / 1000;
  tv.tv_usec = (within.count() % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
    if (got) got->append(buf, static_cast<size_t>(n));
  }
}

// What the server reported closing, as "peer-host reason".
class Drops {
 public:
  void add(std::string_view peer, std::string_view reason) {
    std::lock_guard lock(mu_);
    seen_.push_back(std::string(peer.substr(0, peer.rfind(':'))) + " " + std::string(reason));
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> seen_;
};

class ServerTest : public ::testing::Test {
 protected:
  void start(std::shared_ptr<Router> router, ServerOptions opts = {}) {
    port_ = heldPort_.port();
    ASSERT_NE(port_, 0);
    opts.onDrop = [this](std::string_view peer, std::string_view reason) {
      drops_.add(peer, reason);
    };
    server_ = std::make_unique<Server>("127.0.0.1:" + std::to_string(port_), router, opts);
    served_ = std::async(std::launch::async, [this] { return server_->ListenAndServe(); });
  }
  void TearDown() override {
    if (server_) {
      server_->Shutdown(std::chrono::steady_clock::now() + 2s);
      served_.wait();
    }
  }
  support::HeldPort heldPort_;
  int port_ = 0;
  Drops drops_;
  std::unique_ptr<Server> server_;
  std::future<base::Error> served_;
};

constexpr size_t kBigPieces = 256;  // 16 MiB, more than socket buffers hold

// Deferred answers held back until released.
class Held {
 public:
  void hold(Resume r) {
    std::lock_guard lock(mu_);
    held_.push_back(std::move(r));
  }
  size_t count() {
    std::lock_guard lock(mu_);
    return held_.size();
  }
  // Hands every held answer back, from another thread as a collection would.
  void release(const char* text = "slow done") {
    std::vector<Resume> out;
    {
      std::lock_guard lock(mu_);
      out.swap(held_);
    }
    std::thread([out = std::move(out), text]() mutable {
      for (auto& r : out) {
        r([text](ResponseWriter& w) {
          w.Write(text);
          return false;
        });
      }
    }).join();
  }

 private:
  std::mutex mu_;
  std::vector<Resume> held_;
};

std::shared_ptr<Router> helloRouter(Held* held = nullptr) {
  auto r = std::make_shared<Router>();
  (void)r->Handle("/hello", [](ResponseWriter& w, const Request& req) {
    w.Header().Set("Content-Type", "text/plain");
    w.Write("hello " + req.method);
  });
  (void)r->HandleAsync("/slow", [held](ResponseWriter&, const Request&, Resume resume) {
    held->hold(std::move(resume));
    return true;
  });
  // Answers at once although it could wait.
  (void)r->HandleAsync("/quick", [](ResponseWriter& w, const Request&, Resume) {
    w.Write("quick");
    return false;
  });
  // Drops its Resume uncalled.
  (void)r->HandleAsync("/lost", [](ResponseWriter&, const Request&, Resume) { return true; });
  // A deferred answer in many steps: kBigPieces pieces of 64 KiB.
  (void)r->HandleAsync("/big", [](ResponseWriter&, const Request&, Resume resume) {
    std::thread([resume] {
      auto left = std::make_shared<int>(kBigPieces);
      resume([left](ResponseWriter& w) {
        w.Write(std::string(64 * 1024, 'x'));
        return --*left > 0;
      });
    }).detach();
    return true;
  });
  return r;
}

TEST_F(ServerTest, KeepAliveAndPipelinedRequests) {
  start(helloRouter());
  int fd = dial(port_);
  ASSERT_GE(fd, 0);
  sendAll(fd, "GET /hello HTTP/1.1\r\nHost: x\r\n\r\nGET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string got = readAll(fd, "hello GET", 2);
  EXPECT_EQ(count(got, "HTTP/1.1 200 OK"), 2u) << got;
  sendAll(fd,
          "POST /hello HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nabcdeGET /nowhere "
          "HTTP/1.1\r\nHost: x\r\n\r\n");
  got = readAll(fd, "404 page not found\n");
  EXPECT_NE(got.find("hello POST"), std::string::npos) << got;
  EXPECT_NE(got.find("HTTP/1.1 404 Not Found"), std::string::npos) << got;
  ::close(fd);
}

TEST_F(ServerTest, HeadHasNoBodyAndHttp10Closes) {
  start(helloRouter());
  int fd = dial(port_);
  sendAll(fd, "HEAD /hello HTTP/1.0\r\n\r\n");
  std::string got = readAll(fd);
  EXPECT_NE(got.find("Content-Length: 10\r\n"), std::string::npos) << got;
  EXPECT_NE(got.find("Connection: close"), std::string::npos) << got;
  EXPECT_EQ(got.substr(got.size() - 4), "\r\n\r\n");
  ::close(fd);
}

TEST_F(ServerTest, ChunkedRequestBodyIsDropped) {
  start(helloRouter());
  int fd = dial(port_);
  sendAll(
      fd,
      "POST /hello HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
      "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string got = readAll(fd);
  EXPECT_EQ(count(got, "HTTP/1.1 200 OK"), 2u) << got;
  ::close(fd);
}

TEST_F(ServerTest, MalformedRequestGets400AndClose) {
  start(helloRouter());
  for (const char* bad :
       {"GARBAGE\r\n\r\n", "GET /hello HTTP/9.9\r\n\r\n",
        "GET /x HTTP/1.1\r\nContent-Length: abc\r\n\r\n", "GET /%zz HTTP/1.1\r\n\r\n"}) {
    int fd = dial(port_);
    sendAll(fd, bad);
    std::string got = readAll(fd);
    EXPECT_EQ(got.rfind("HTTP/1.1 400 Bad Request", 0), 0u) << bad << " -> " << got;
    ::close(fd);
  }
}

// Refusals of a head go out exactly so, and close the connection.
TEST_F(ServerTest, RefusedHeadsAnswerPlainly) {
  start(helloRouter());
  const std::pair<const char*, const char*> cases[] = {
      {"GET /hello HTTP/1.1\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "Connection: close\r\n\r\n400 Bad Request: missing required Host header"},
      {"POST /hello HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\nabc",
       "HTTP/1.1 501 Not Implemented\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "Connection: close\r\n\r\n501 Not Implemented: unsupported transfer encoding"},
  };
  for (const auto& [request, want] : cases) {
    int fd = dial(port_);
    sendAll(fd, request);
    EXPECT_EQ(readAll(fd), want) << request;
    ::close(fd);
  }
}

TEST_F(ServerTest, OversizedHeaderGets431) {
  start(helloRouter());
  int fd = dial(port_);
  std::string big = "GET /hello HTTP/1.1\r\nX-Big: " + std::string(2 << 20, 'a') + "\r\n\r\n";
  std::thread writer([&] { sendAll(fd, big); });
  std::string got = readAll(fd);
  ::shutdown(fd, SHUT_RDWR);
  writer.join();
  EXPECT_EQ(got.rfind("HTTP/1.1 431", 0), 0u) << got.substr(0, 100);
  ::close(fd);
}

TEST_F(ServerTest, DeferredAnswersHoldNoThread) {
  Held held;
  start(helloRouter(&held));
  std::vector<int> slow;
  for (int i = 0; i < 8; ++i) {
    int fd = dial(port_);
    sendAll(fd, "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
    slow.push_back(fd);
  }
  for (int i = 0; i < 200 && held.count() < 8; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(held.count(), 8u);
  // With more waiting requests than I/O threads, others are still answered.
  int fd = dial(port_);
  sendAll(fd, "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(readAll(fd).find("hello GET"), std::string::npos);
  ::close(fd);
  held.release();
  for (int s : slow) {
    std::string got = readAll(s, "slow done");
    EXPECT_NE(got.find("Content-Length: 9\r\n"), std::string::npos) << got;
    EXPECT_NE(got.find("slow done"), std::string::npos) << got;
    ::close(s);
  }
}

TEST_F(ServerTest, DeferrableAnswers) {
  start(helloRouter());
  int fd = dial(port_);
  // Answered at once, and the connection stays open for the next one.
  sendAll(fd, "GET /quick HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(readAll(fd, "quick").find("HTTP/1.1 200 OK"), std::string::npos);
  // A Resume dropped uncalled must not leave the client waiting.
  sendAll(fd, "GET /lost HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(readAll(fd, "Service Unavailable\n").find("HTTP/1.1 503"), std::string::npos);
  // A body in steps goes out chunked, whole.
  sendAll(fd, "GET /big HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string got = readAll(fd);
  EXPECT_NE(got.find("Transfer-Encoding: chunked"), std::string::npos);
  EXPECT_EQ(count(got, "x"), kBigPieces * 64 * 1024);
  EXPECT_EQ(got.substr(got.size() - 5), "0\r\n\r\n");
  ::close(fd);
}

TEST_F(ServerTest, ShutdownClosesIdleAndTimesOutOnStuckRequests) {
  Held held;
  start(helloRouter(&held));
  int idle = dial(port_);
  int stuck = dial(port_);
  sendAll(stuck, "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(100ms);
  auto begin = std::chrono::steady_clock::now();
  base::Error err = server_->Shutdown(begin + 300ms);
  auto took = std::chrono::steady_clock::now() - begin;
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "context deadline exceeded");
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 2s);
  EXPECT_EQ(readAll(idle), "");  // closed by the shutdown
  EXPECT_TRUE(Server::IsServerClosed(served_.get()));
  held.release();
  EXPECT_NE(readAll(stuck).find("slow done"), std::string::npos);
  ::close(idle);
  ::close(stuck);
  server_.reset();
  EXPECT_TRUE(drops_.seen().empty());  // a shutdown is no news
}

// Each time limit closes the connection about when it is due, and says why.
TEST_F(ServerTest, TimeLimits) {
  ServerOptions opts;
  opts.readHeaderTimeout = 300ms;
  opts.idleTimeout = 600ms;
  opts.writeTimeout = 300ms;
  start(helloRouter(), opts);

  // A head that trickles in and never ends.
  int trickle = dial(port_);
  auto begin = std::chrono::steady_clock::now();
  for (char c : std::string("GET /hello HTTP/1.1\r\nHost: x\r\n")) {
    sendAll(trickle, std::string(1, c));
    std::this_thread::sleep_for(20ms);
    if (std::chrono::steady_clock::now() - begin > 250ms) break;
  }
  EXPECT_TRUE(closedWithin(trickle, 2s));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 280ms);
  ::close(trickle);

  // A kept-alive connection: the next head may take its time to begin, but
  // not longer than the idle limit, which is longer than the head's.
  int kept = dial(port_);
  sendAll(kept, "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  readAll(kept, "hello GET");
  std::this_thread::sleep_for(400ms);
  sendAll(kept, "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(readAll(kept, "hello GET").find("200 OK"), std::string::npos);
  begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(closedWithin(kept, 3s));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 550ms);
  ::close(kept);

  // A client that reads nothing of a large answer.
  int stalled = dial(port_, 1, 4096);
  sendAll(stalled, "GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(1500ms);
  std::string got;  // whatever made it out, then the end
  EXPECT_TRUE(closedWithin(stalled, 5s, &got));
  EXPECT_LT(count(got, "x"), kBigPieces * 64 * 1024);
  ::close(stalled);

  std::vector<std::string> want = {
      "127.0.0.1 no complete request head within 300ms",
      "127.0.0.1 idle for 600ms",
      "127.0.0.1 response write made no progress for 300ms",
  };
  EXPECT_EQ(drops_.seen(), want);
}

TEST_F(ServerTest, ZeroSwitchesTheLimitsOff) {
  start(helloRouter(), ServerOptions{});
  int fd = dial(port_);
  sendAll(fd, "GET /hello HTTP/1.1\r\n");
  EXPECT_FALSE(closedWithin(fd, 500ms));
  sendAll(fd, "Host: x\r\n\r\n");
  EXPECT_NE(readAll(fd, "hello GET").find("200 OK"), std::string::npos);
  ::close(fd);
}

// Connections that wait for a head are bounded per client and in total; a
// newcomer pushes out the oldest of the client that holds most.
TEST_F(ServerTest, WaitingConnectionsAreBounded) {
  ServerOptions opts;
  opts.maxWaitingPerClient = 3;
  opts.maxWaiting = 5;
  start(helloRouter(), opts);
  std::vector<int> flood;
  for (int i = 0; i < 4; ++i) {
    flood.push_back(dial(port_, 2));
    std::this_thread::sleep_for(20ms);  // in this order
  }
  EXPECT_TRUE(closedWithin(flood[0], 2s));  // 127.0.0.2 had three already
  int other = dial(port_, 3);
  std::this_thread::sleep_for(20ms);
  int more = dial(port_, 4);
  std::this_thread::sleep_for(20ms);
  int last = dial(port_, 5);  // room for five: 127.0.0.2 gives again
  EXPECT_TRUE(closedWithin(flood[1], 2s));
  for (int fd : {flood[2], flood[3], other, more, last}) {
    sendAll(fd, "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(readAll(fd, "hello GET").find("200 OK"), std::string::npos);
  }
  for (int fd : flood) ::close(fd);
  for (int fd : {other, more, last}) ::close(fd);
  std::vector<std::string> want = {
      "127.0.0.2 too many connections from this client wait for a request head (3)",
      "127.0.0.2 too many connections wait for a request head (5)",
  };
  EXPECT_EQ(drops_.seen(), want);
}

TEST(ServerListen, Failures) {
  auto r = std::make_shared<Router>();
  // Port taken.
  support::HeldPort held;
  int port = held.port();
  ASSERT_NE(port, 0);
  Server first("127.0.0.1:" + std::to_string(port), r);
  auto f = std::async(std::launch::async, [&] { return first.ListenAndServe(); });
  int fd = dial(port);
  ASSERT_GE(fd, 0);
  ::close(fd);
  Server second("127.0.0.1:" + std::to_string(port), r);
  base::Error err = second.ListenAndServe();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(),
            "listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: address already in use");
  first.Shutdown(std::chrono::steady_clock::now() + 1s);
  EXPECT_TRUE(Server::IsServerClosed(f.get()));

  Server v6("::1:8080", r);
  EXPECT_EQ(v6.ListenAndServe().message(),
            "listen tcp: address ::1:8080: too many colons in address (an IPv6 address goes in "
            "brackets: [::1]:8080)");
  Server badPort("127.0.0.1:70000", r);
  EXPECT_EQ(badPort.ListenAndServe().message(),
            "listen tcp: address 127.0.0.1:70000: invalid port");
}

TEST(ServerListen, ShutdownBeforeListenNeverListens) {
  Server s("127.0.0.1:0", std::make_shared<Router>());
  EXPECT_FALSE(s.Shutdown(std::chrono::steady_clock::now() + 1s));
  EXPECT_TRUE(Server::IsServerClosed(s.ListenAndServe()));
}

}  // namespace
}  // namespace http

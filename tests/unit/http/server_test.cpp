#include "lib/http/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace http {
namespace {

using namespace std::chrono_literals;

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

int dial(int port) {
  for (int i = 0; i < 200; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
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

class ServerTest : public ::testing::Test {
 protected:
  void start(std::shared_ptr<Router> router) {
    port_ = freePort();
    server_ = std::make_unique<Server>("127.0.0.1:" + std::to_string(port_), router);
    served_ = std::async(std::launch::async, [this] { return server_->ListenAndServe(); });
  }
  void TearDown() override {
    if (server_) {
      server_->Shutdown(std::chrono::steady_clock::now() + 2s);
      served_.wait();
    }
  }
  int port_ = 0;
  std::unique_ptr<Server> server_;
  std::future<base::Error> served_;
};

std::shared_ptr<Router> helloRouter(std::atomic<int>* blockingRelease = nullptr) {
  auto r = std::make_shared<Router>();
  (void)r->Handle("/hello", [](ResponseWriter& w, const Request& req) {
    w.Header().Set("Content-Type", "text/plain");
    w.Write("hello " + req.method);
  });
  (void)r->Handle(
      "/slow",
      [blockingRelease](ResponseWriter& w, const Request&) {
        while (blockingRelease && blockingRelease->load() == 0) std::this_thread::sleep_for(5ms);
        w.Write("slow done");
      },
      /*blocking=*/true);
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

TEST_F(ServerTest, BlockingHandlerDoesNotHoldUpOthers) {
  std::atomic<int> release{0};
  start(helloRouter(&release));
  std::vector<int> slow;
  for (int i = 0; i < 8; ++i) {
    int fd = dial(port_);
    sendAll(fd, "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
    slow.push_back(fd);
  }
  // With more blocked requests than I/O threads, others are still answered.
  int fd = dial(port_);
  sendAll(fd, "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(readAll(fd).find("hello GET"), std::string::npos);
  ::close(fd);
  release = 1;
  for (int s : slow) {
    EXPECT_NE(readAll(s, "slow done").find("slow done"), std::string::npos);
    ::close(s);
  }
}

TEST_F(ServerTest, ShutdownClosesIdleAndTimesOutOnStuckRequests) {
  std::atomic<int> release{0};
  start(helloRouter(&release));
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
  release = 1;
  EXPECT_NE(readAll(stuck).find("slow done"), std::string::npos);
  ::close(idle);
  ::close(stuck);
  server_.reset();
}

TEST(ServerListen, Failures) {
  auto r = std::make_shared<Router>();
  // Port taken.
  int port = freePort();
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
            "listen tcp: address ::1:8080: too many colons in address");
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

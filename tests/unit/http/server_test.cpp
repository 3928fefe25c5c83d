#include "lib/http/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib/http/request_head.h"
#include "support/held_port.h"
#include "support/sockets.h"

namespace http {
namespace {

using namespace std::chrono_literals;

using support::ClosedWithin;
using support::Count;
using support::Dial;
using support::ReadAll;
using support::SendAll;

// What the server reported closing, as "peer-host reason".
class Drops {
 public:
  void add(std::string_view peer, std::string_view reason) {
    std::lock_guard lock(mu_);
    seen_.push_back(std::string(peer.substr(0, peer.rfind(':'))) + " " + std::string(reason));
    cv_.notify_all();
  }
  // What was reported once `n` closes were (a connection's end may reach its
  // client just before the server reports it), or after a while.
  std::vector<std::string> seen(size_t n = 0) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return seen_.size() >= n; });
    return seen_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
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
    cv_.notify_all();
  }
  size_t count() {
    std::lock_guard lock(mu_);
    return held_.size();
  }
  // How many are held once `n` are, or after a while.
  size_t waitFor(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 5s, [&] { return held_.size() >= n; });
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
  std::condition_variable cv_;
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
  int fd = Dial(port_);
  ASSERT_GE(fd, 0);
  SendAll(fd, "GET /hello HTTP/1.1\r\nHost: x\r\n\r\nGET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string got = ReadAll(fd, "hello GET", 2);
  EXPECT_EQ(Count(got, "HTTP/1.1 200 OK"), 2u) << got;
  SendAll(fd,
          "POST /hello HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nabcdeGET /nowhere "
          "HTTP/1.1\r\nHost: x\r\n\r\n");
  got = ReadAll(fd, "404 page not found\n");
  EXPECT_NE(got.find("hello POST"), std::string::npos) << got;
  EXPECT_NE(got.find("HTTP/1.1 404 Not Found"), std::string::npos) << got;
  ::close(fd);
}

TEST_F(ServerTest, HeadHasNoBodyAndHttp10Closes) {
  start(helloRouter());
  int fd = Dial(port_);
  SendAll(fd, "HEAD /hello HTTP/1.0\r\n\r\n");
  std::string got = ReadAll(fd);
  EXPECT_NE(got.find("Content-Length: 10\r\n"), std::string::npos) << got;
  EXPECT_NE(got.find("Connection: close"), std::string::npos) << got;
  EXPECT_EQ(got.substr(got.size() - 4), "\r\n\r\n");
  ::close(fd);
}

TEST_F(ServerTest, ChunkedRequestBodyIsDropped) {
  start(helloRouter());
  int fd = Dial(port_);
  SendAll(
      fd,
      "POST /hello HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
      "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string got = ReadAll(fd);
  EXPECT_EQ(Count(got, "HTTP/1.1 200 OK"), 2u) << got;
  ::close(fd);
}

TEST_F(ServerTest, MalformedRequestGets400AndClose) {
  start(helloRouter());
  for (const char* bad :
       {"GARBAGE\r\n\r\n", "GET /hello HTTP/9.9\r\n\r\n",
        "GET /x HTTP/1.1\r\nContent-Length: abc\r\n\r\n", "GET /%zz HTTP/1.1\r\n\r\n"}) {
    int fd = Dial(port_);
    SendAll(fd, bad);
    std::string got = ReadAll(fd);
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
    int fd = Dial(port_);
    SendAll(fd, request);
    EXPECT_EQ(ReadAll(fd), want) << request;
    ::close(fd);
  }
}

TEST_F(ServerTest, OversizedHeaderGets431) {
  start(helloRouter());
  int fd = Dial(port_);
  std::string big = "GET /hello HTTP/1.1\r\nX-Big: " + std::string(2 << 20, 'a') + "\r\n\r\n";
  std::thread writer([&] { SendAll(fd, big); });
  std::string got = ReadAll(fd);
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
    int fd = Dial(port_);
    SendAll(fd, "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
    slow.push_back(fd);
  }
  ASSERT_EQ(held.waitFor(8), 8u);
  // With more waiting requests than I/O threads, others are still answered.
  int fd = Dial(port_);
  SendAll(fd, "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(ReadAll(fd).find("hello GET"), std::string::npos);
  ::close(fd);
  held.release();
  for (int s : slow) {
    std::string got = ReadAll(s, "slow done");
    EXPECT_NE(got.find("Content-Length: 9\r\n"), std::string::npos) << got;
    EXPECT_NE(got.find("slow done"), std::string::npos) << got;
    ::close(s);
  }
}

TEST_F(ServerTest, DeferrableAnswers) {
  start(helloRouter());
  int fd = Dial(port_);
  // Answered at once, and the connection stays open for the next one.
  SendAll(fd, "GET /quick HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(ReadAll(fd, "quick").find("HTTP/1.1 200 OK"), std::string::npos);
  // A Resume dropped uncalled must not leave the client waiting.
  SendAll(fd, "GET /lost HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(ReadAll(fd, "Service Unavailable\n").find("HTTP/1.1 503"), std::string::npos);
  // A body in steps goes out chunked, whole.
  SendAll(fd, "GET /big HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string got = ReadAll(fd);
  EXPECT_NE(got.find("Transfer-Encoding: chunked"), std::string::npos);
  EXPECT_EQ(Count(got, "x"), kBigPieces * 64 * 1024);
  EXPECT_EQ(got.substr(got.size() - 5), "0\r\n\r\n");
  ::close(fd);
}

TEST_F(ServerTest, ShutdownClosesIdleAndTimesOutOnStuckRequests) {
  Held held;
  start(helloRouter(&held));
  int idle = Dial(port_);
  int stuck = Dial(port_);
  SendAll(stuck, "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(held.waitFor(1), 1u);
  auto begin = std::chrono::steady_clock::now();
  base::Error err = server_->Shutdown(begin + 300ms);
  auto took = std::chrono::steady_clock::now() - begin;
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "context deadline exceeded");
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 2s);
  EXPECT_EQ(ReadAll(idle), "");  // closed by the shutdown
  EXPECT_TRUE(Server::IsServerClosed(served_.get()));
  held.release();
  EXPECT_NE(ReadAll(stuck).find("slow done"), std::string::npos);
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
  int trickle = Dial(port_);
  auto begin = std::chrono::steady_clock::now();
  for (char c : std::string("GET /hello HTTP/1.1\r\nHost: x\r\n")) {
    SendAll(trickle, std::string(1, c));
    std::this_thread::sleep_for(20ms);
    if (std::chrono::steady_clock::now() - begin > 250ms) break;
  }
  EXPECT_TRUE(ClosedWithin(trickle, 2s));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 280ms);
  ::close(trickle);

  // A kept-alive connection: the next head may take its time to begin, but
  // not longer than the idle limit, which is longer than the head's.
  int kept = Dial(port_);
  SendAll(kept, "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  ReadAll(kept, "hello GET");
  std::this_thread::sleep_for(400ms);
  SendAll(kept, "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(ReadAll(kept, "hello GET").find("200 OK"), std::string::npos);
  begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(ClosedWithin(kept, 3s));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 550ms);
  ::close(kept);

  // A client that reads nothing of a large answer.
  int stalled = Dial(port_, 1, 4096);
  SendAll(stalled, "GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(1500ms);
  std::string got;  // whatever made it out, then the end
  EXPECT_TRUE(ClosedWithin(stalled, 5s, &got));
  EXPECT_LT(Count(got, "x"), kBigPieces * 64 * 1024);
  ::close(stalled);

  std::vector<std::string> want = {
      "127.0.0.1 no complete request head within 300ms",
      "127.0.0.1 idle for 600ms",
      "127.0.0.1 response write made no progress for 300ms",
  };
  EXPECT_EQ(drops_.seen(want.size()), want);
}

// The head's time limit holds for each request of a kept-alive connection,
// also when the next request's first bytes came with the last one, or when
// it trickles in after it; the idle limit (off here) plays no part then.
TEST_F(ServerTest, TheHeadLimitHoldsForEveryRequestOfAConnection) {
  ServerOptions opts;
  opts.readHeaderTimeout = 300ms;
  start(helloRouter(), opts);

  int pipelined = Dial(port_);
  SendAll(pipelined, "GET /hello HTTP/1.1\r\nHost: x\r\n\r\nGET /hel");
  std::string got;
  EXPECT_TRUE(ClosedWithin(pipelined, 3s, &got));
  EXPECT_EQ(Count(got, "hello GET"), 1u) << got;
  ::close(pipelined);

  int kept = Dial(port_);
  SendAll(kept, "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  ReadAll(kept, "hello GET");
  auto begin = std::chrono::steady_clock::now();
  bool closed = false;
  for (char c : std::string("GET /hello HTTP/1.1\r\nHost: x\r\nX-Slow: ") + std::string(100, 'a')) {
    SendAll(kept, std::string(1, c));
    if ((closed = ClosedWithin(kept, 40ms))) break;
  }
  EXPECT_TRUE(closed);
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 3s);
  ::close(kept);

  std::vector<std::string> want(2, "127.0.0.1 no complete request head within 300ms");
  EXPECT_EQ(drops_.seen(want.size()), want);
}

TEST_F(ServerTest, ZeroSwitchesTheLimitsOff) {
  start(helloRouter(), ServerOptions{});
  int fd = Dial(port_);
  SendAll(fd, "GET /hello HTTP/1.1\r\n");
  EXPECT_FALSE(ClosedWithin(fd, 500ms));
  SendAll(fd, "Host: x\r\n\r\n");
  EXPECT_NE(ReadAll(fd, "hello GET").find("200 OK"), std::string::npos);
  ::close(fd);
}

// Appends header fields (each within kFieldLimit) and the empty line that
// ends them, so that `s` ends up exactly `size` bytes long.
std::string fieldsUpTo(std::string s, size_t size) {
  for (int i = 0; s.size() + 2 < size; ++i) {
    std::string name = "X-" + std::to_string(i) + ": ";
    size_t rest = size - s.size() - 2;
    size_t line = std::min(rest, kFieldLimit - (name.size() - 2) + name.size() + 2);
    if (line < rest && rest - line < 32) line -= 32;  // room for one more line
    s += name + std::string(line - name.size() - 2, 'v') + "\r\n";
  }
  return s + "\r\n";
}

// A head of exactly `size` bytes for /hello.
std::string headOf(size_t size) { return fieldsUpTo("GET /hello HTTP/1.1\r\nHost: x\r\n", size); }

// Sends `request` (from another thread: it may be larger than the socket
// buffers while the server refuses it early) and returns the answer.
std::string exchange(int port, const std::string& request) {
  int fd = Dial(port);
  std::thread writer([&] { SendAll(fd, request); });
  std::string got = ReadAll(fd, "\r\n\r\n");
  ::shutdown(fd, SHUT_RDWR);
  writer.join();
  ::close(fd);
  return got;
}

// Each limit on what a client sends, at the limit and one past; the server
// answers exactly and goes on serving.
TEST_F(ServerTest, RequestLimits) {
  start(helloRouter());
  const std::string chunked =
      "POST /hello HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // The last chunk and its trailers, `size` bytes from "0\r\n" to the end.
  auto trailers = [](size_t size) { return fieldsUpTo("0\r\n", size); };
  auto field = [](size_t name, size_t value) {
    return "GET /hello HTTP/1.1\r\nHost: x\r\n" + std::string(name, 'N') + ": " +
           std::string(value, 'v') + "\r\n\r\n";
  };
  const std::pair<std::string, const char*> cases[] = {
      {field(3, kFieldLimit - 3), "HTTP/1.1 200 OK"},
      {field(3, kFieldLimit - 2), "HTTP/1.1 431 Request Header Fields Too Large"},
      {field(3, 65534), "HTTP/1.1 431 Request Header Fields Too Large"},
      {field(kFieldLimit, 0), "HTTP/1.1 200 OK"},
      {field(70000, 1), "HTTP/1.1 431 Request Header Fields Too Large"},
      {headOf(kHeaderLimit), "HTTP/1.1 200 OK"},
      {headOf(kHeaderLimit + 1), "HTTP/1.1 431 Request Header Fields Too Large"},
      {chunked + trailers(kHeaderLimit), "HTTP/1.1 200 OK"},
      {chunked + trailers(kHeaderLimit + 1), "HTTP/1.1 431 Request Header Fields Too Large"},
      {chunked + "0\r\nT: " + std::string(kFieldLimit - 1, 'v') + "\r\n\r\n", "HTTP/1.1 200 OK"},
      {chunked + "0\r\nT: " + std::string(kFieldLimit, 'v') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      // A chunk's size line is a piece too.
      {chunked + "1;" + std::string(kHeaderLimit, 'e') + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
  };
  for (const auto& [request, want] : cases) {
    std::string got = exchange(port_, request);
    EXPECT_EQ(got.rfind(want, 0), 0u) << request.size() << " bytes: " << got.substr(0, 60);
  }
  std::string got = exchange(port_, "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(got.rfind("HTTP/1.1 200 OK", 0), 0u);
}

// An error that escapes a handler ends its connection, is reported, and the
// server goes on.
TEST_F(ServerTest, AnErrorEndsOnlyItsConnection) {
  auto r = helloRouter();
  (void)r->Handle("/throw", [](ResponseWriter&, const Request&) {
    throw std::length_error("field value too large");
  });
  std::mutex mu;
  std::vector<std::string> errors;
  ServerOptions opts;
  opts.onError = [&](std::string_view what) {
    std::lock_guard lock(mu);
    errors.emplace_back(what);
  };
  start(r, opts);
  int fd = Dial(port_);
  SendAll(fd, "GET /throw HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(ReadAll(fd), "");
  ::close(fd);
  std::string got = exchange(port_, "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(got.rfind("HTTP/1.1 200 OK", 0), 0u);
  std::lock_guard lock(mu);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("connection from 127.0.0.1:", 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find(" ended by an error: field value too large"), std::string::npos);
}

// Connections are bounded per client and in total whatever they are doing;
// a newcomer pushes out the oldest of the client that holds most.
TEST_F(ServerTest, ConnectionsAreBoundedInEveryState) {
  Held held;
  ServerOptions opts;
  opts.maxConnsPerClient = 4;
  opts.maxConns = 6;
  start(helloRouter(&held), opts);
  // From 127.0.0.2: an answer it does not read, a body that does not come,
  // an answer that waits, and an idle kept-alive connection.
  int writing = Dial(port_, 2, 4096);
  SendAll(writing, "GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  char some[16];
  ASSERT_GT(::recv(writing, some, sizeof some, 0), 0);
  int body = Dial(port_, 2);
  SendAll(body,
          "POST /hello HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(ReadAll(body, "\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  int waiting = Dial(port_, 2);
  SendAll(waiting, "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(held.waitFor(1), 1u);
  int idle = Dial(port_, 2);
  SendAll(idle, "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  ReadAll(idle, "hello GET");

  // Each newcomer from 127.0.0.2 pushes out its oldest, in order.
  std::vector<int> more;
  for (int old : {writing, body, waiting}) {
    more.push_back(Dial(port_, 2));
    EXPECT_TRUE(ClosedWithin(old, 2s));
  }
  // Others are let in; when all six places are taken, 127.0.0.2 gives.
  std::vector<int> others;
  for (uint8_t from : {3, 4, 5}) {
    int fd = Dial(port_, from);
    SendAll(fd, "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(ReadAll(fd, "hello GET").find("200 OK"), std::string::npos);
    others.push_back(fd);
  }
  EXPECT_TRUE(ClosedWithin(idle, 2s));
  held.release();
  for (int fd : more) {
    SendAll(fd, "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(ReadAll(fd, "hello GET").find("200 OK"), std::string::npos);
  }
  for (int fd : {writing, body, waiting, idle}) ::close(fd);
  for (int fd : more) ::close(fd);
  for (int fd : others) ::close(fd);
  std::vector<std::string> want(3, "127.0.0.2 too many connections from this client (4)");
  want.push_back("127.0.0.2 too many connections (6)");
  EXPECT_EQ(drops_.seen(want.size()), want);
}

// Bytes held in unfinished requests have a budget: past it, the client
// holding the most gives up its oldest connection that holds any.
TEST_F(ServerTest, UnfinishedRequestsHaveAByteBudget) {
  ServerOptions opts;
  opts.maxHeldBytes = 1 << 20;
  start(helloRouter(), opts);
  const std::string part = "GET /hello HTTP/1.1\r\nHost: x\r\nX-A: " + std::string(400 << 10, 'a');
  int first = Dial(port_, 2);
  SendAll(first, part);
  int other = Dial(port_, 3);
  SendAll(other, "GET /hello HTTP/1.1\r\nHost: x\r\nX-B: b");
  int second = Dial(port_, 2);
  SendAll(second, part);
  int third = Dial(port_, 2);
  SendAll(third, part);
  // 127.0.0.2 gives up its oldest connection that holds any bytes when the
  // budget is passed. Which one that is depends on the order in which the
  // I/O threads (one for each connection, maybe) read the three; Admission's
  // own test checks the order. One of them goes, and soon.
  bool gone = false;
  for (auto end = std::chrono::steady_clock::now() + 2s;
       !gone && std::chrono::steady_clock::now() < end;) {
    for (int fd : {first, second, third}) gone = gone || ClosedWithin(fd, 20ms);
  }
  EXPECT_TRUE(gone);
  SendAll(other, "\r\n\r\n");
  EXPECT_NE(ReadAll(other, "hello GET").find("200 OK"), std::string::npos);
  for (int fd : {first, other, second, third}) ::close(fd);
  std::vector<std::string> seen = drops_.seen(1);
  ASSERT_FALSE(seen.empty());
  for (const auto& d : seen)
    EXPECT_EQ(d, "127.0.0.2 unfinished requests hold too much memory (1 MiB)");
}

TEST(ServerListen, Failures) {
  auto r = std::make_shared<Router>();
  // Port taken.
  support::HeldPort held;
  int port = held.port();
  ASSERT_NE(port, 0);
  Server first("127.0.0.1:" + std::to_string(port), r);
  auto f = std::async(std::launch::async, [&] { return first.ListenAndServe(); });
  int fd = Dial(port);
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

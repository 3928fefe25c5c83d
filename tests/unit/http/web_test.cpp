// The web layer of the server: TLS set and changed while serving, plain
// HTTP on a TLS port, the gate in front of every route, extra headers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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

using support::Dial;

// One request over plain TCP; the whole answer, read until the server closes.
std::string plain(int port, const std::string& path, const std::string& extra = "") {
  int fd = Dial(port);
  // Connection: close makes the server end the connection after this one answer, and that end is
  // what stops the loop below. `extra` must be whole header lines, each ending in CRLF, since the
  // blank line that closes the head follows it directly.
  std::string req =
      "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + extra + "\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[16384];
  // recv gives 0 when the server closes in order, which ends the loop. An error gives -1, which
  // would count as true, so it needs its own break before n is cast to an unsigned length.
  while (ssize_t n = ::recv(fd, buf, sizeof buf, 0)) {
    if (n < 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// The same over TLS, trusting `caFile`; empty when the handshake fails.
std::string overTls(int port, const std::string& caFile, const std::string& path,
                    const std::string& extra = "") {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // The suite's certificate is self-signed, so the file the server presents is also the one the
  // client trusts.
  SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL* ssl = SSL_new(ctx);
  int fd = Dial(port);
  SSL_set_fd(ssl, fd);
  // Verification also demands this host name, which is why the certificate is made with
  // subjectAltName=DNS:localhost.
  SSL_set1_host(ssl, "localhost");
  std::string out;
  // A failed handshake skips the request and leaves `out` empty, which the tests compare with "".
  if (SSL_connect(ssl) == 1) {
    std::string req =
        "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + extra + "\r\n";
    SSL_write(ssl, req.data(), static_cast<int>(req.size()));
    char buf[16384];
    for (int n; (n = SSL_read(ssl, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  }
  // SSL_set_fd leaves the descriptor with the caller, so freeing the SSL object doesn't close it
  // and the close below is still needed.
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);
  // OpenSSL's error queue belongs to the thread. Entries left by a failed handshake could make a
  // later call on this thread look as if it had failed.
  ERR_clear_error();
  return out;
}

class WebTest : public ::testing::Test {
 protected:
  // Short, because a request whose verdict never comes takes this long. GateBeforeEveryRoute also
  // measures against it.
  static constexpr auto kGateTimeout = 300ms;
  static void SetUpTestSuite() {
    // mkdtemp writes the chosen name over the Xs, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/httpweb-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = new std::string(tmpl);
    // -nodes leaves the key unencrypted, so that loading it asks for no passphrase. One
    // certificate serves the whole suite.
    std::string cmd = "cd " + *dir_ +
                      " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                      "-days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost "
                      "-keyout key.pem -out cert.pem 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  static void TearDownTestSuite() {
    std::system(("rm -rf " + *dir_).c_str());
    delete dir_;
  }
  static std::string path(const char* name) { return *dir_ + "/" + name; }

  // Each test gets a server of its own, so a gate, rate limit, TLS setup or extra header set in
  // one test can't reach the next.
  void SetUp() override {
    auto router = std::make_shared<Router>();
    (void)router->Handle("/hello", [](ResponseWriter& w, const Request&) { w.Write("hello"); });
    port_ = heldPort_.port();
    ASSERT_NE(port_, 0);
    ServerOptions opts;
    opts.gateTimeout = kGateTimeout;
    server_ = std::make_unique<Server>("127.0.0.1:" + std::to_string(port_), router, opts);
    // ListenAndServe runs on a thread of its own while the test body acts as client. Its future
    // lets TearDown wait until serving has ended.
    served_ = std::async(std::launch::async, [this] { return server_->ListenAndServe(); });
  }
  void TearDown() override {
    // Shutdown has to come before the wait, as it is what makes ListenAndServe return. The wait
    // keeps the server alive until its thread has left it.
    server_->Shutdown(std::chrono::steady_clock::now() + 2s);
    served_.wait();
  }

  // A setup that loads the suite's certificate and key.
  static base::Error goodTls(void* p) {
    // SetTls hands its setup an untyped pointer to the SSL_CTX to fill. An empty Error tells it
    // that the setup worked.
    auto* ctx = static_cast<SSL_CTX*>(p);
    if (SSL_CTX_use_certificate_chain_file(ctx, path("cert.pem").c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, path("key.pem").c_str(), SSL_FILETYPE_PEM) != 1) {
      return base::Error("cannot load");
    }
    return {};
  }

  static std::string* dir_;
  support::HeldPort heldPort_;
  int port_ = 0;
  std::unique_ptr<Server> server_;
  // Declared after server_ and so destroyed before it: the destructor of a future from std::async
  // blocks until the thread is done.
  std::future<base::Error> served_;
};
std::string* WebTest::dir_;

// One running server goes from plain HTTP to TLS, through a failed change, and back to plain. Each
// step relies on the state the one before it left.
TEST_F(WebTest, TlsSetAndChangedWhileServing) {
  EXPECT_TRUE(plain(port_, "/hello").starts_with("HTTP/1.1 200 OK\r\n"));
  ASSERT_FALSE(server_->SetTls(goodTls));

  std::string got = overTls(port_, path("cert.pem"), "/hello");
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
  EXPECT_TRUE(got.ends_with("\r\n\r\nhello")) << got;
  EXPECT_EQ(plain(port_, "/hello"),
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Connection: close\r\n\r\nClient sent an HTTP request to an HTTPS server.\n");

  // A setup that fails keeps the context in force.
  EXPECT_EQ(server_->SetTls([](void*) { return base::Error("broken"); }).message(), "broken");
  EXPECT_TRUE(overTls(port_, path("cert.pem"), "/hello").starts_with("HTTP/1.1 200 OK\r\n"));

  ASSERT_FALSE(server_->SetTls(nullptr));
  EXPECT_TRUE(plain(port_, "/hello").starts_with("HTTP/1.1 200 OK\r\n"));
  // With TLS off, the client's handshake meets a plain HTTP server and fails, so overTls returns
  // nothing.
  EXPECT_EQ(overTls(port_, path("cert.pem"), "/hello"), "");
}

TEST_F(WebTest, GateBeforeEveryRoute) {
  // Passes the request that carries "Authorization: ok", says Busy for
  // "busy", forgets to answer for "lost", keeps the request waiting for
  // "kept", and answers from another thread.
  std::mutex mu;
  // Holding the callback keeps it alive past the time limit. In the "lost" case it is destroyed
  // without having been called, and both must end in 503.
  std::vector<std::function<void(GateVerdict)>> kept;
  server_->SetGate(
      [&](const Request& r, std::function<void(GateVerdict)> done) {
        std::string_view a = r.headers.Get("Authorization");
        if (a == "lost") return;
        if (a == "kept") {
          std::lock_guard lock(mu);
          kept.push_back(std::move(done));
          return;
        }
        GateVerdict v = a == "ok"     ? GateVerdict::Pass
                        : a == "busy" ? GateVerdict::Busy
                                      : GateVerdict::Unauthorized;
        // The thread takes copies of `done` and `v`, because it may run after this callback has
        // returned and its locals are gone.
        std::thread([done, v] { done(v); }).detach();
      },
      "Basic");
  struct Case {
    std::string path;
    std::string auth;
    std::string head;
  };
  // The gate's answer hides the routes: /nope is 404 only for a request that passed, and 401
  // without credentials, just as /hello is.
  std::vector<Case> cases{
      {"/hello", "ok", "HTTP/1.1 200 OK\r\n"},
      {"/nope", "ok", "HTTP/1.1 404 Not Found\r\n"},
      {"/hello", "wrong", "HTTP/1.1 401 Unauthorized\r\n"},
      {"/nope", "", "HTTP/1.1 401 Unauthorized\r\n"},
      {"/hello/../hello", "", "HTTP/1.1 401 Unauthorized\r\n"},
      {"/hello", "busy", "HTTP/1.1 503 Service Unavailable\r\n"},
      {"/hello", "lost", "HTTP/1.1 503 Service Unavailable\r\n"},
      {"/hello", "kept", "HTTP/1.1 503 Service Unavailable\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.auth);
    auto begin = std::chrono::steady_clock::now();
    std::string got =
        plain(port_, c.path, c.auth.empty() ? "" : "Authorization: " + c.auth + "\r\n");
    // A verdict that never comes is waited for as long as the limit says.
    if (c.auth == "kept") EXPECT_GE(std::chrono::steady_clock::now() - begin, kGateTimeout);
    EXPECT_TRUE(got.starts_with(c.head)) << got;
    // Both sides are booleans, so the challenge must be there on a 401 and must be absent on 200,
    // 404 and 503.
    EXPECT_EQ(got.find("WWW-Authenticate: Basic\r\n") != std::string::npos,
              c.head.find("401") != std::string::npos)
        << got;
  }
  // A null gate takes the check away: the request below carries no Authorization and still gets
  // its answer.
  server_->SetGate(nullptr, "");
  EXPECT_TRUE(plain(port_, "/hello").starts_with("HTTP/1.1 200 OK\r\n"));
  std::lock_guard lock(mu);
  EXPECT_EQ(kept.size(), 1u);
  for (auto& done : kept) done(GateVerdict::Pass);  // too late: nobody waits
}

// The limits on a request hold on a TLS port before any authentication.
TEST_F(WebTest, LimitsHoldOverTlsBeforeTheGate) {
  ASSERT_FALSE(server_->SetTls(goodTls));
  server_->SetGate([](const Request&,
                      std::function<void(GateVerdict)> done) { done(GateVerdict::Unauthorized); },
                   "Basic");
  // The header line is 21 + 65534 + 2 = 65557 bytes, just past 64 KiB. This gate refuses
  // everything with 401, so a 431 shows that the size limit was applied first.
  std::string got = overTls(port_, path("cert.pem"), "/hello",
                            "Authorization: Basic " + std::string(65534, 'a') + "\r\n");
  EXPECT_TRUE(got.starts_with("HTTP/1.1 431 Request Header Fields Too Large\r\n")) << got;
  // A short header stays within the limit and gets as far as the gate.
  got = overTls(port_, path("cert.pem"), "/hello", "Authorization: Basic eDp5\r\n");
  EXPECT_TRUE(got.starts_with("HTTP/1.1 401 Unauthorized\r\n")) << got;
}

// The whole server's rate limit comes before the gate, on every path; an
// hour's interval leaves only the burst in this test's time.
TEST_F(WebTest, RateLimitBeforeTheGate) {
  // Atomic, since the gate is called from the server's side while the test thread reads the count.
  std::atomic<int> asked = 0;
  server_->SetGate(
      [&](const Request&, std::function<void(GateVerdict)> done) {
        ++asked;
        done(GateVerdict::Pass);
      },
      "Basic");
  server_->SetExtraHeaders({{"X-Frame-Options", "deny"}});
  server_->SetRateLimit(1h, 2);
  // These two use up the burst of 2. The 404 counts as well, so a request needs no matching route
  // to spend from the limit.
  EXPECT_TRUE(plain(port_, "/hello").starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(plain(port_, "/nope").starts_with("HTTP/1.1 404 Not Found\r\n"));
  for (const char* path : {"/hello", "/nope"}) {
    std::string got = plain(port_, path);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 429 Too Many Requests\r\n")) << got;
    EXPECT_TRUE(got.ends_with("\r\n\r\nToo Many Requests\n")) << got;
    EXPECT_NE(got.find("\r\nX-Frame-Options: deny\r\n"), std::string::npos) << got;
  }
  // Four requests were sent, but the two refused with 429 never reached the gate.
  EXPECT_EQ(asked, 2);
  // A new limit starts full; a zero interval switches it off.
  server_->SetRateLimit(1h, 1);
  EXPECT_TRUE(plain(port_, "/hello").starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(plain(port_, "/hello").starts_with("HTTP/1.1 429 "));
  server_->SetRateLimit(0s, 1);
  // With the limit still at a burst of 1, the second of these three would be refused.
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(plain(port_, "/hello").starts_with("HTTP/1.1 200 OK\r\n"));
  // A burst of 0 admits nothing.
  server_->SetRateLimit(1ms, 0);
  EXPECT_TRUE(plain(port_, "/hello").starts_with("HTTP/1.1 429 "));
}

TEST_F(WebTest, ExtraHeadersOnEveryAnswer) {
  server_->SetExtraHeaders(
      {{"X-Frame-Options", "deny"}, {"Strict-Transport-Security", "max-age=1"}});
  server_->SetGate(
      [](const Request& r, std::function<void(GateVerdict)> done) {
        // Only the header's presence counts here, so any value passes.
        done(r.headers.Has("Authorization") ? GateVerdict::Pass : GateVerdict::Unauthorized);
      },
      "Basic");
  // The cases cover a served route, an unknown path, a path with a doubled slash and a refusal by
  // the gate.
  for (auto [path, auth] :
       {std::pair{"/hello", true}, {"/nope", true}, {"//hello", true}, {"/hello", false}}) {
    SCOPED_TRACE(path);
    std::string got = plain(port_, path, auth ? "Authorization: x\r\n" : "");
    // The + 2 keeps the CRLF of the last header, so that the patterns below, which end in CRLF,
    // match a header in any place. The body is cut off and can't match by chance.
    std::string head = got.substr(0, got.find("\r\n\r\n") + 2);
    EXPECT_NE(head.find("\r\nX-Frame-Options: deny\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nStrict-Transport-Security: max-age=1\r\n"), std::string::npos) << head;
  }
  // Setting a list replaces the earlier one, so an empty list removes the headers.
  server_->SetExtraHeaders({});
  EXPECT_EQ(plain(port_, "/hello", "Authorization: x\r\n").find("X-Frame-Options"),
            std::string::npos);
}

}  // namespace
}  // namespace http

// The server as its owner sees it: settings, start, stop. The rest of the
// server is in listener.cpp and session.cpp.
#include "lib/http/server.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <system_error>

#include "base/syserror.h"
#include "lib/http/server_impl.h"

namespace http {

using namespace detail;

namespace {

constexpr const char* kServerClosed = "http: Server closed";

// The CPUs this process may run on (CPUAffinity=, a container's cpuset, or
// taskset), not all the machine's: more I/O threads than that only take
// turns on the same CPUs.
unsigned usableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    if (int n = CPU_COUNT(&set); n > 0) return static_cast<unsigned>(n);
  }
  return std::thread::hardware_concurrency();
}

// At most this many I/O threads, however many CPUs there are: each thread
// that waits for connections wakes for every new one (the first to accept
// it serves it), so more of them cost more CPU a connection than they add;
// and a flood of TLS handshakes then takes at most this many of a host's
// CPUs.
constexpr unsigned kMaxIoThreads = 4;

// I/O threads past the first hold four descriptors each (their events and
// their listening descriptor): at most an eighth of the open-file limit, so
// that children's pipes and journal files keep their room.
unsigned threadsForDescriptors() {
  size_t limit = detail::openFileLimit();
  if (limit == 0) return UINT_MAX;
  return static_cast<unsigned>(std::min<size_t>(1 + limit / 32, UINT_MAX));
}

}  // namespace

void Server::Impl::closeIdle() {
  std::vector<std::shared_ptr<Conn>> idle;
  {
    std::lock_guard lock(mu);
    for (const auto& [id, c] : conns) {
      if (!c->active && !c->closed) idle.push_back(c);
    }
  }
  for (auto& c : idle) {
    asio::post(c->stream.get_executor(), [this, c] {
      std::lock_guard lock(mu);
      if (!c->active && !c->closed) {
        boost::system::error_code ec;
        c->stream.cancel();
        c->stream.socket().shutdown(tcp::socket::shutdown_both, ec);
      }
    });
  }
}

Server::Server(std::string addr, std::shared_ptr<const Router> router, ServerOptions options)
    : impl_(std::make_shared<Impl>()) {
  impl_->addr = std::move(addr);
  impl_->router = std::move(router);
  impl_->opts = std::move(options);
  if (impl_->opts.maxConns == 0) impl_->opts.maxConns = defaultMaxConns();
  impl_->admission.emplace(impl_->opts.maxConnsPerClient, impl_->opts.maxConns,
                           impl_->opts.maxHeldBytes);
}

void Server::Impl::stopAll() {
  ioc.stop();
  for (auto& io : more) io->stop();
}

void Server::Impl::closeAcceptors() {
  boost::system::error_code ec;
  for (auto& a : acceptors) a.close(ec);
}

Server::~Server() {
  impl_->stopAll();
  for (auto& t : impl_->threads) {
    if (t.joinable()) t.join();
  }
  impl_->work.clear();
  impl_->acceptors.clear();
}

// An I/O thread. An error that escapes an operation (a completion handler
// outside any connection's coroutine) must not end the process: it is
// reported and the thread goes on; the connection whose operation it was is
// destroyed with it, and closes.
void Server::Impl::run(asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      failed(nullptr, e.what());
    } catch (...) {
      failed(nullptr, "unknown exception");
    }
  }
}

base::Error Server::ListenAndServe() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->shuttingDown) return base::Error(kServerClosed);
  }
  if (base::Error err = impl_->listen()) return err;
  unsigned n = std::min({std::max(2u, usableCpus()), kMaxIoThreads, threadsForDescriptors()});
  for (unsigned k = 1; k < n; ++k) {
    // Another descriptor of the listening socket for the next context's
    // acceptor, which also makes the context's events; without descriptors
    // for them, serve on the contexts there are.
    int fd = ::fcntl(impl_->acceptors[0].native_handle(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) break;
    auto io = std::make_unique<asio::io_context>(1);
    boost::system::error_code ec;
    try {
      tcp::acceptor a(*io);
      a.assign(impl_->acceptors[0].local_endpoint(ec).protocol(), fd, ec);
      if (ec) {
        ::close(fd);
        break;
      }
      impl_->acceptors.push_back(std::move(a));
    } catch (const boost::system::system_error&) {
      ::close(fd);
      break;
    }
    impl_->more.push_back(std::move(io));
  }
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->shuttingDown) {
      impl_->closeAcceptors();
      return base::Error(kServerClosed);
    }
    impl_->serving = true;
  }
  for (size_t k = 0; k < impl_->acceptors.size(); ++k) {
    impl_->work.push_back(asio::make_work_guard(impl_->context(k)));
  }
  for (size_t k = 0; k < impl_->acceptors.size(); ++k) {
    asio::io_context* io = &impl_->context(k);
    try {
      impl_->threads.emplace_back([impl = impl_.get(), io] { impl->run(*io); });
    } catch (const std::system_error& e) {
      // A process or thread limit: serve on the threads there are.
      if (!impl_->threads.empty()) break;
      impl_->work.clear();
      impl_->closeAcceptors();
      return base::Error(std::string("http: no thread to serve on: ") +
                         base::MidSentence(e.code().message()));
    }
  }
  // Contexts without a thread accept nothing.
  boost::system::error_code ignored;
  for (size_t k = impl_->threads.size(); k < impl_->acceptors.size(); ++k) {
    impl_->acceptors[k].close(ignored);
  }
  for (size_t k = 0; k < impl_->threads.size(); ++k) {
    asio::co_spawn(impl_->context(k), impl_->acceptLoop(k), [](std::exception_ptr) {});
  }
  std::unique_lock lock(impl_->mu);
  impl_->closing.wait(lock, [&] { return impl_->shuttingDown; });
  return base::Error(kServerClosed);
}

base::Error Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  bool serving;
  {
    std::lock_guard lock(impl_->mu);
    impl_->shuttingDown = true;
    serving = impl_->serving;
    impl_->closing.notify_all();
  }
  if (!serving) return {};
  // On each accept loop's thread: an acceptor is not closed under it.
  for (size_t k = 0; k < impl_->acceptors.size(); ++k) {
    asio::post(impl_->context(k), [impl = impl_.get(), k] {
      boost::system::error_code ec;
      impl->acceptors[k].close(ec);
    });
  }
  // Connections that finish their request close themselves; idle ones are
  // closed here, again on every tick in case one turned idle meanwhile.
  std::unique_lock lock(impl_->mu);
  for (;;) {
    if (impl_->activeCount == 0) {
      lock.unlock();
      impl_->closeIdle();
      return {};
    }
    lock.unlock();
    impl_->closeIdle();
    lock.lock();
    auto tick =
        std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    impl_->drained.wait_until(lock, tick);
    if (impl_->activeCount != 0 && std::chrono::steady_clock::now() >= deadline) {
      return base::Error("context deadline exceeded");
    }
  }
}

base::Error Server::SetTls(const std::function<base::Error(void* sslCtx)>& setup) {
  std::shared_ptr<ssl::context> ctx;
  if (setup) {
    try {
      ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
    } catch (const boost::system::system_error& e) {
      return base::Error("TLS context: " + std::string(e.what()));
    }
    if (base::Error err = setup(ctx->native_handle())) return err;
  }
  impl_->changeWeb([&](Impl::Web& w) { w.tls = std::move(ctx); });
  return {};
}

void Server::SetExtraHeaders(std::vector<std::pair<std::string, std::string>> fields) {
  impl_->changeWeb([&](Impl::Web& w) { w.headers = std::move(fields); });
}

void Server::SetGate(Gate gate, std::string challenge) {
  impl_->changeWeb([&](Impl::Web& w) {
    w.gate = std::move(gate);
    w.challenge = std::move(challenge);
  });
}

void Server::SetRateLimit(std::chrono::nanoseconds interval, int64_t burst) {
  std::shared_ptr<RateLimit> limit;
  if (interval.count() > 0) limit = std::make_shared<RateLimit>(interval, burst);
  impl_->changeWeb([&](Impl::Web& w) { w.rateLimit = std::move(limit); });
}

bool Server::IsServerClosed(const base::Error& err) {
  return err && err.message() == kServerClosed;
}

}  // namespace http

// Listening, and which connections are kept: each accepted connection is
// counted by client (see Admission); one that takes another's room pushes it
// out, and the bytes that connections hold count against the budget.
#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>

#include "base/syserror.h"
#include "lib/http/listen_address.h"
#include "lib/http/server_impl.h"

namespace http {

using namespace detail;

namespace {

// FD_CLOEXEC is the only descriptor flag there is.
void setCloseOnExec(int fd) { ::fcntl(fd, F_SETFD, FD_CLOEXEC); }

ClientKey clientKey(const asio::ip::address& a) {
  auto v6 = a.is_v4() ? asio::ip::make_address_v6(asio::ip::v4_mapped, a.to_v4()) : a.to_v6();
  return ClientKeyOf(v6.to_bytes());
}

}  // namespace

namespace detail {

std::string peerText(const tcp::endpoint& ep) {
  auto a = ep.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  }
  std::string host = a.to_string();
  if (a.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(ep.port());
}

// Half the descriptor limit, so that the other half stays for children's
// pipes, the log file and journal files; at most kMaxConns.
size_t openFileLimit() {
  rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<size_t>(rl.rlim_cur);
}

size_t defaultMaxConns() {
  size_t limit = openFileLimit();
  if (limit == 0) return kMaxConns;
  return std::clamp<size_t>(limit / 2, 1, kMaxConns);
}

}  // namespace detail

base::Error Server::Impl::listen() {
  auto [la, err] = ParseListenAddress(addr);
  if (err) return err;
  boost::system::error_code ec;
  tcp::endpoint ep;
  if (la.host.empty()) {
    ep = tcp::endpoint(tcp::v6(), la.port);
  } else {
    auto ip = asio::ip::make_address(la.host, ec);
    if (ec) {
      tcp::resolver resolver(ioc);
      auto results = resolver.resolve(la.host, la.portText, ec);
      if (ec || results.empty()) {
        return base::Error("listen tcp: lookup " + la.host + ": no such host");
      }
      ep = results.begin()->endpoint();
    } else {
      ep = tcp::endpoint(ip, la.port);
    }
  }
  auto fail = [&](const char* op) {
    return base::Error("listen tcp " + addr + ": " + op + ": " + base::MidSentence(ec.message()));
  };
  tcp::acceptor a(ioc);
  a.open(ep.protocol(), ec);
  if (ec && la.host.empty()) {
    // No IPv6 on this host: all IPv4 addresses instead.
    ep = tcp::endpoint(tcp::v4(), la.port);
    a.open(ep.protocol(), ec);
  }
  if (ec) return fail("socket");
  setCloseOnExec(a.native_handle());
  if (ep.protocol() == tcp::v6() && la.host.empty()) a.set_option(asio::ip::v6_only(false), ec);
  a.set_option(asio::socket_base::reuse_address(true), ec);
  a.bind(ep, ec);
  if (ec) return fail("bind");
  a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen");
  acceptors.push_back(std::move(a));
  return {};
}

asio::awaitable<void> Server::Impl::acceptLoop(size_t k) {
  tcp::acceptor& acceptor = acceptors[k];
  for (;;) {
    // Connections pushed out to make room close on their own threads; while
    // many of them are still closing, accepting waits for them (a while:
    // one that cannot send its last bytes may take its write limit), so
    // that the descriptors held stay near the limits however many threads
    // accept.
    for (int waited = 0; waited < kClosingWaitMs; ++waited) {
      {
        std::lock_guard lock(mu);
        if (shuttingDown) co_return;
        if (closingCount < kClosingRoom) break;
      }
      asio::steady_timer t(context(k), std::chrono::milliseconds(1));
      co_await t.async_wait(kTuple);
    }
    tcp::endpoint peer;
    auto [ec, sock] = co_await acceptor.async_accept(context(k), peer, kTuple);
    if (ec) {
      {
        std::lock_guard lock(mu);
        if (shuttingDown) co_return;
      }
      if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
      // Out of descriptors or a transient failure: back off briefly and go on.
      asio::steady_timer t(context(k), std::chrono::milliseconds(10));
      co_await t.async_wait(kTuple);
      continue;
    }
    setCloseOnExec(sock.native_handle());
    boost::system::error_code ignored;
    sock.set_option(tcp::no_delay(true), ignored);
    std::shared_ptr<Conn> conn;
    {
      std::lock_guard lock(mu);
      if (shuttingDown) {
        sock.close(ignored);
        co_return;
      }
      conn = std::make_shared<Conn>(std::move(sock), ++lastId, peer, clientKey(peer.address()));
      conn->tlsContext = currentWeb()->tls;
      conns.emplace(conn->id, conn);
      enterLocked(*conn);
    }
    auto exec = conn->stream.get_executor();
    asio::co_spawn(exec, session(std::move(conn)), [](std::exception_ptr) {});
  }
}

// A new connection is counted; when that takes another connection's room,
// the other one is pushed out.
void Server::Impl::enterLocked(Conn& conn) {
  bool clientFull =
      opts.maxConnsPerClient != 0 && admission->CountFrom(conn.client) >= opts.maxConnsPerClient;
  std::optional<uint64_t> victim = admission->Enter(conn.id, conn.client);
  if (!victim) return;
  pushOutLocked(*victim, clientFull
                             ? "too many connections from this client (" +
                                   std::to_string(opts.maxConnsPerClient) + ")"
                             : "too many connections (" + std::to_string(opts.maxConns) + ")");
}

// Ends a connection that lost its room, whatever it is doing: on its own
// thread, its socket operations and any wait it is parked on are cut short,
// and it closes as soon as it sees why.
void Server::Impl::pushOutLocked(uint64_t id, std::string reason) {
  auto it = conns.find(id);
  if (it == conns.end()) return;
  std::shared_ptr<Conn> victim = it->second;
  if (!victim->pushing) {
    victim->pushing = true;
    ++closingCount;
  }
  asio::post(victim->stream.get_executor(), [victim, reason = std::move(reason)]() mutable {
    if (!victim->pushedOut.empty()) return;
    victim->pushedOut = std::move(reason);
    victim->stream.cancel();
    if (victim->parked) victim->parked->cancel();
  });
}

// What the connection's buffer holds now counts against the byte budget.
void Server::Impl::hold(Conn& conn, const beast::flat_buffer& buf) {
  if (buf.capacity() == conn.heldBytes) return;
  conn.heldBytes = buf.capacity();
  std::lock_guard lock(mu);
  for (uint64_t victim : admission->Hold(conn.id, buf.capacity())) {
    std::string reason = "unfinished requests hold too much memory (" +
                         std::to_string(opts.maxHeldBytes >> 20) + " MiB)";
    if (victim == conn.id) {
      // On its own thread already.
      if (conn.pushedOut.empty()) conn.pushedOut = std::move(reason);
    } else {
      pushOutLocked(victim, std::move(reason));
    }
  }
}

void Server::Impl::setActive(Conn& conn, bool active) {
  std::lock_guard lock(mu);
  if (conn.active == active) return;
  conn.active = active;
  if (active) {
    ++activeCount;
  } else {
    --activeCount;
    notifyDrainedLocked();
  }
}

void Server::Impl::notifyDrainedLocked() {
  if (shuttingDown && activeCount == 0) drained.notify_all();
}

void Server::Impl::forget(Conn& conn) {
  std::lock_guard lock(mu);
  admission->Leave(conn.id);
  conn.closed = true;
  if (conn.pushing) {
    conn.pushing = false;
    --closingCount;
  }
  if (conn.active) {
    conn.active = false;
    --activeCount;
  }
  conns.erase(conn.id);
  notifyDrainedLocked();
}

void Server::Impl::drop(const Conn& conn, std::string_view reason) {
  if (opts.onDrop) opts.onDrop(peerText(conn.peer), reason);
}

void Server::Impl::failed(const Conn* conn, std::string_view what) {
  if (!opts.onError) return;
  std::string text = conn ? "connection from " + peerText(conn->peer) + " ended by an error: "
                          : "an I/O thread caught an error: ";
  opts.onError(text + std::string(what));
}

}  // namespace http

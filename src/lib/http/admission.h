// Which connections the server keeps. Every connection holds a descriptor
// and memory, whatever it is doing (waiting for a request, sending a body
// slowly, waiting for an answer, not reading one), so connections are
// bounded per client and in total, and the bytes of unfinished requests
// that they hold have a total budget. A newcomer is always let in: to make
// room, the oldest connection of its own client goes when that client is at
// its bound, otherwise, when all room is taken, the oldest one of the client
// that holds the most. Past the byte budget, the client holding the most
// bytes gives up its oldest connection that holds any. A client that floods
// therefore only ever pushes out its own connections, and one that keeps few
// (Prometheus keeps one) is never locked out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

namespace http {

// Who a connection comes from: an IPv4 address (as an IPv4-mapped IPv6
// address) or the /64 network of an IPv6 address, since one IPv6 host
// commonly holds a whole /64.
using ClientKey = std::array<uint8_t, 16>;

// The key of an address given as 16 IPv6 bytes (IPv4 as ::ffff:a.b.c.d).
ClientKey ClientKeyOf(const std::array<uint8_t, 16>& v6bytes);

class Admission {
 public:
  // Bounds of connections per client and in total, and of the bytes they
  // hold in all; 0 is unbounded.
  Admission(size_t perClient, size_t total, size_t byteBudget = 0);

  // A new connection `id`. The connection to close to make room, if one has
  // to go; it is no longer counted.
  std::optional<uint64_t> Enter(uint64_t id, const ClientKey& client);

  // Connection `id` now holds `bytes` (in place of what it held before). The
  // connections to close to keep within the budget, oldest first, possibly
  // `id` itself; they are no longer counted.
  std::vector<uint64_t> Hold(uint64_t id, size_t bytes);

  // Connection `id` is gone. False when it was not counted (it was pushed
  // out, say).
  bool Leave(uint64_t id);

  size_t Count() const { return entries_.size(); }
  size_t CountFrom(const ClientKey& client) const;
  size_t Held() const { return held_; }

 private:
  struct Client {
    std::map<uint64_t, uint64_t> bySeq;  // when it came -> connection
    size_t bytes = 0;
  };
  // Clients ordered with the one to take from first: most connections, then
  // the oldest connection.
  struct Rank {
    size_t count;
    uint64_t oldestSeq;
    ClientKey client;
    bool operator<(const Rank& o) const {
      if (count != o.count) return count > o.count;
      if (oldestSeq != o.oldestSeq) return oldestSeq < o.oldestSeq;
      return client < o.client;
    }
  };
  struct Entry {
    ClientKey client;
    uint64_t seq;
    size_t bytes = 0;
  };

  Rank rankOf(const ClientKey& key, const Client& c) const;
  // Forgets one connection, keeping the ranks and byte counts in step.
  void remove(uint64_t id);
  uint64_t oldestOf(const ClientKey& key);

  size_t perClient_;
  size_t total_;
  size_t byteBudget_;
  size_t held_ = 0;
  uint64_t nextSeq_ = 0;
  std::unordered_map<uint64_t, Entry> entries_;
  std::map<ClientKey, Client> clients_;
  std::set<Rank> ranks_;
};

}  // namespace http

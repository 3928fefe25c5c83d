// Which connections may wait for a request head. A connection that has sent
// no complete head yet (a new one, or a kept-alive one between requests)
// holds a descriptor and memory while giving the server nothing to do, so
// such connections are bounded per client and in total. A newcomer is always
// let in: to make room, the oldest waiting connection of its own client goes
// when that client is at its bound, otherwise, when all room is taken, the
// oldest one of the client that holds the most. A client that floods
// therefore only ever pushes out its own connections, and one that waits on
// few connections (Prometheus keeps one) is never locked out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

namespace http {

// Who a connection comes from: an IPv4 address (as an IPv4-mapped IPv6
// address) or the /64 network of an IPv6 address, since one IPv6 host
// commonly holds a whole /64.
using ClientKey = std::array<uint8_t, 16>;

// The key of an address given as 16 IPv6 bytes (IPv4 as ::ffff:a.b.c.d).
ClientKey ClientKeyOf(const std::array<uint8_t, 16>& v6bytes);

class Admission {
 public:
  // Bounds of waiting connections per client and in total; 0 is unbounded.
  Admission(size_t perClient, size_t total);

  // Connection `id` (new, or done with its last request) starts waiting for
  // a head. The connection to close to make room, if one has to go; it no
  // longer counts as waiting.
  std::optional<uint64_t> Wait(uint64_t id, const ClientKey& client);

  // Connection `id` stops waiting: it has a whole head, or it is gone. False
  // when it was not waiting (it was pushed out, say).
  bool Leave(uint64_t id);

  size_t Waiting() const { return entries_.size(); }
  size_t WaitingFrom(const ClientKey& client) const;

 private:
  struct Client {
    std::map<uint64_t, uint64_t> bySeq;  // when it began waiting -> connection
  };
  // Clients ordered with the one to take from first: most waiting, then the
  // oldest waiting connection.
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
  };

  Rank rankOf(const ClientKey& key, const Client& c) const;
  // Removes one waiting connection, keeping the ranks in step.
  void remove(uint64_t id, Entry e);
  uint64_t oldestOf(const ClientKey& key);

  size_t perClient_;
  size_t total_;
  uint64_t nextSeq_ = 0;
  std::unordered_map<uint64_t, Entry> entries_;
  std::map<ClientKey, Client> clients_;
  std::set<Rank> ranks_;
};

}  // namespace http

/*
 * Keeps count of connections by client and picks those that must go; closing them is the caller's
 * job. Entries, clients, ranks and the byte total describe the same connections and must change
 * together, so every removal goes through remove(). There is no lock inside, so callers must
 * serialize their calls.
 */
#include "lib/http/admission.h"

#include <algorithm>

namespace http {

ClientKey ClientKeyOf(const std::array<uint8_t, 16>& v6bytes) {
  static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  ClientKey key = v6bytes;
  // IPv4 keys keep all bytes; clearing the lower half would merge every IPv4 client into one.
  if (!std::equal(std::begin(kMappedPrefix), std::end(kMappedPrefix), key.begin())) {
    std::fill(key.begin() + 8, key.end(), 0);
  }
  return key;
}

Admission::Admission(size_t perClient, size_t total, size_t byteBudget)
    : perClient_(perClient), total_(total), byteBudget_(byteBudget) {}

Admission::Rank Admission::rankOf(const ClientKey& key, const Client& c) const {
  return Rank{c.bySeq.size(), c.bySeq.begin()->first, key};
}

size_t Admission::CountFrom(const ClientKey& client) const {
  auto it = clients_.find(client);
  return it == clients_.end() ? 0 : it->second.bySeq.size();
}

void Admission::remove(uint64_t id) {
  auto eit = entries_.find(id);
  const Entry& e = eit->second;
  auto cit = clients_.find(e.client);
  Client& c = cit->second;
  // The rank is looked up by its computed value, so it must go before the count or oldest
  // connection changes.
  ranks_.erase(rankOf(e.client, c));
  c.bySeq.erase(e.seq);
  c.bytes -= e.bytes;
  held_ -= e.bytes;
  // rankOf() reads the first connection, so a client without any can't stay.
  if (c.bySeq.empty()) {
    clients_.erase(cit);
  } else {
    ranks_.insert(rankOf(e.client, c));
  }
  entries_.erase(eit);
}

uint64_t Admission::oldestOf(const ClientKey& key) {
  uint64_t victim = clients_.at(key).bySeq.begin()->second;
  remove(victim);
  return victim;
}

std::optional<uint64_t> Admission::Enter(uint64_t id, const ClientKey& client) {
  Leave(id);
  std::optional<uint64_t> victim;
  if (perClient_ != 0 && CountFrom(client) >= perClient_) {
    victim = oldestOf(client);
  } else if (total_ != 0 && entries_.size() >= total_) {
    // With a total of 4, A holding 3 and B holding 1, a newcomer C pushes out A's oldest.
    victim = oldestOf(ranks_.begin()->client);
  }
  uint64_t seq = nextSeq_++;
  // Looked up only after the eviction, which may have erased this very client.
  Client& c = clients_[client];
  if (!c.bySeq.empty()) ranks_.erase(rankOf(client, c));
  c.bySeq.emplace(seq, id);
  ranks_.insert(rankOf(client, c));
  entries_.emplace(id, Entry{client, seq});
  return victim;
}

std::vector<uint64_t> Admission::Hold(uint64_t id, size_t bytes) {
  std::vector<uint64_t> victims;
  auto eit = entries_.find(id);
  if (eit == entries_.end()) return victims;
  Entry& e = eit->second;
  Client& c = clients_.at(e.client);
  c.bytes = c.bytes - e.bytes + bytes;
  held_ = held_ - e.bytes + bytes;
  e.bytes = bytes;
  // Being over budget means some client holds bytes, so each round removes one connection and the
  // loop ends.
  while (byteBudget_ != 0 && held_ > byteBudget_) {
    // Past the budget is rare and short: a scan of the clients will do.
    auto heaviest = std::max_element(clients_.begin(), clients_.end(), [](auto& a, auto& b) {
      return a.second.bytes < b.second.bytes;
    });
    for (auto [seq, conn] : heaviest->second.bySeq) {
      if (entries_.at(conn).bytes > 0) {
        victims.push_back(conn);
        remove(conn);
        // remove() has just changed the map being walked, so the loop must not go on.
        break;
      }
    }
  }
  return victims;
}

bool Admission::Leave(uint64_t id) {
  if (!entries_.contains(id)) return false;
  remove(id);
  return true;
}

}  // namespace http

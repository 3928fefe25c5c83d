#include "lib/http/admission.h"

#include <algorithm>

namespace http {

ClientKey ClientKeyOf(const std::array<uint8_t, 16>& v6bytes) {
  static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  ClientKey key = v6bytes;
  if (!std::equal(std::begin(kMappedPrefix), std::end(kMappedPrefix), key.begin())) {
    std::fill(key.begin() + 8, key.end(), 0);
  }
  return key;
}

Admission::Admission(size_t perClient, size_t total) : perClient_(perClient), total_(total) {}

Admission::Rank Admission::rankOf(const ClientKey& key, const Client& c) const {
  return Rank{c.bySeq.size(), c.bySeq.begin()->first, key};
}

size_t Admission::WaitingFrom(const ClientKey& client) const {
  auto it = clients_.find(client);
  return it == clients_.end() ? 0 : it->second.bySeq.size();
}

void Admission::remove(uint64_t id, Entry e) {
  auto cit = clients_.find(e.client);
  Client& c = cit->second;
  ranks_.erase(rankOf(e.client, c));
  c.bySeq.erase(e.seq);
  if (c.bySeq.empty()) {
    clients_.erase(cit);
  } else {
    ranks_.insert(rankOf(e.client, c));
  }
  entries_.erase(id);
}

uint64_t Admission::oldestOf(const ClientKey& key) {
  uint64_t victim = clients_.at(key).bySeq.begin()->second;
  remove(victim, entries_.at(victim));
  return victim;
}

std::optional<uint64_t> Admission::Wait(uint64_t id, const ClientKey& client) {
  Leave(id);
  std::optional<uint64_t> victim;
  if (perClient_ != 0 && WaitingFrom(client) >= perClient_) {
    victim = oldestOf(client);
  } else if (total_ != 0 && entries_.size() >= total_) {
    victim = oldestOf(ranks_.begin()->client);
  }
  uint64_t seq = nextSeq_++;
  Client& c = clients_[client];
  if (!c.bySeq.empty()) ranks_.erase(rankOf(client, c));
  c.bySeq.emplace(seq, id);
  ranks_.insert(rankOf(client, c));
  entries_.emplace(id, Entry{client, seq});
  return victim;
}

bool Admission::Leave(uint64_t id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  remove(id, it->second);
  return true;
}

}  // namespace http

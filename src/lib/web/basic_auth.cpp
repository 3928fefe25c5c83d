#include "lib/web/basic_auth.h"

#include <crypt.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <system_error>

#include "lib/web/users.h"

namespace web {
namespace {

using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

Digest digestOf(std::string_view text) {
  Digest d;
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d.data());
  return d;
}

bool sameDigest(const Digest& a, const Digest& b) {
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool sameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The value of a base64 digit of the standard alphabet, -1 for anything else.
int base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Padded base64 of the standard alphabet, nothing else around or inside it.
std::optional<std::string> decodeBase64(std::string_view in) {
  if (in.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  while (pad < 2 && pad < in.size() && in[in.size() - 1 - pad] == '=') ++pad;
  std::string out;
  out.reserve(in.size() / 4 * 3);
  uint32_t bits = 0;
  int held = 0;
  for (size_t i = 0; i < in.size() - pad; ++i) {
    int d = base64Digit(in[i]);
    if (d < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(d);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>((bits >> held) & 0xff));
    }
  }
  return out;
}

// bcrypt of `password` with the salt and cost of `hash`, compared with it.
bool bcryptMatches(const std::string& password, const std::string& hash) {
  // crypt_data is large (tens of KiB): keep it off the stack.
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* out = crypt_r(password.c_str(), hash.c_str(), data.get());
  // On failure crypt_r gives null or a short marker ("*0"), never the hash.
  return out != nullptr && sameText(out, hash);
}

// What an unknown user's password is put through: bcrypt's setting (variant,
// cost and a random salt) at the highest cost among the users, within the
// cap. crypt_r takes it as a hash, runs bcrypt at that cost, and its output
// never equals it.
std::string standInFor(const std::map<std::string, std::string>& users) {
  int cost = 4;
  for (const auto& [_, hash] : users) cost = std::max(cost, BcryptCost(hash));
  cost = std::min(cost, kMaxBcryptCost);
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, setting,
                       sizeof setting) == nullptr) {
    // No randomness to be had: a fixed salt does as well, as nothing matches.
    return fmt::format("$2b${:02}$abcdefghijklmnopqrstuu", cost);
  }
  return setting;
}

}  // namespace

struct BasicAuth::User {
  Digest name;
  std::string hash;
};

struct BasicAuth::Users {
  std::vector<User> list;
  std::string standIn;  // empty when there are no users
};

struct BasicAuth::Entry {
  Digest user;
  std::string hash;
  Digest password;
};

std::optional<Credentials> ParseBasicAuthorization(std::string_view value) {
  constexpr std::string_view kScheme = "basic";
  if (value.size() <= kScheme.size() || value[kScheme.size()] != ' ') return std::nullopt;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    if ((value[i] | 0x20) != kScheme[i]) return std::nullopt;
  }
  std::string_view token = value.substr(kScheme.size());
  token.remove_prefix(std::min(token.find_first_not_of(' '), token.size()));
  if (token.empty()) return std::nullopt;
  std::optional<std::string> pair = decodeBase64(token);
  if (!pair) return std::nullopt;
  size_t colon = pair->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return Credentials{pair->substr(0, colon), pair->substr(colon + 1)};
}

BasicAuth::BasicAuth(const std::map<std::string, std::string>& users, size_t cacheSize)
    : cacheSize_(cacheSize) {
  SetUsers(users);
}

BasicAuth::~BasicAuth() {
  {
    std::lock_guard lock(queueMu_);
    stopping_ = true;
  }
  queueCv_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void BasicAuth::SetUsers(const std::map<std::string, std::string>& users) {
  auto next = std::make_shared<Users>();
  for (const auto& [name, hash] : users) next->list.push_back(User{digestOf(name), hash});
  if (!users.empty()) next->standIn = standInFor(users);
  std::lock_guard lock(mu_);
  users_ = std::move(next);
}

bool BasicAuth::Allows(std::string_view authorization) {
  std::optional<Credentials> c = ParseBasicAuthorization(authorization);
  return c && Allows(*c);
}

// The users and the one that `user` names, every user compared whichever
// matches; when none does, the stand-in hash is put through bcrypt.
struct BasicAuth::Lookup {
  std::shared_ptr<const Users> users;
  Digest user{};
  Digest password{};
  const std::string* hash = nullptr;
  bool found = false;
};

BasicAuth::Lookup BasicAuth::lookup(const Credentials& credentials) {
  Lookup l;
  l.user = digestOf(credentials.user);
  l.password = digestOf(credentials.password);
  {
    std::lock_guard lock(mu_);
    l.users = users_;
  }
  const std::vector<User>& list = l.users->list;
  if (list.empty()) return l;
  size_t index = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    bool same = sameDigest(list[i].name, l.user);
    size_t mask = same ? ~size_t{0} : 0;
    index = (index & ~mask) | (i & mask);
    l.found |= same;
  }
  l.hash = l.found ? &list[index].hash : &l.users->standIn;
  return l;
}

bool BasicAuth::inCache(const Lookup& l) {
  if (!l.found) return false;
  std::lock_guard lock(mu_);
  bool hit = false;
  for (const Entry& e : cache_) {
    // Every entry is compared whole, whichever matches.
    int same =
        sameDigest(e.user, l.user) + sameText(e.hash, *l.hash) + sameDigest(e.password, l.password);
    hit |= same == 3;
  }
  return hit;
}

bool BasicAuth::Allows(const Credentials& credentials) {
  // crypt_r reads a C string: a NUL would cut the password short.
  if (credentials.password.find('\0') != std::string::npos) return false;
  Lookup l = lookup(credentials);
  if (!l.hash) return false;
  if (inCache(l)) return true;

  // An unknown user's password goes through bcrypt all the same (the
  // stand-in), its outcome ignored, so that the time taken does not tell
  // users apart.
  hashChecks_.fetch_add(1, std::memory_order_relaxed);
  bool ok = bcryptMatches(credentials.password, *l.hash) && l.found;
  if (!ok || cacheSize_ == 0 || inCache(l)) return ok;

  std::lock_guard lock(mu_);
  Entry e{l.user, *l.hash, l.password};
  if (cache_.size() < cacheSize_) {
    cache_.push_back(std::move(e));
  } else {
    cache_[next_] = std::move(e);
    next_ = (next_ + 1) % cacheSize_;
  }
  return true;
}

void BasicAuth::Check(std::string_view authorization, std::string_view client,
                      std::function<void(Verdict)> done) {
  std::optional<Credentials> c = ParseBasicAuthorization(authorization);
  if (!c) {
    done(Verdict::Refused);
    return;
  }
  if (c->password.find('\0') == std::string::npos && inCache(lookup(*c))) {
    done(Verdict::Allowed);
    return;
  }
  std::optional<Task> pushedOut;
  bool queued = false;
  {
    std::lock_guard lock(queueMu_);
    bool room = !stopping_;
    if (room && !worker_.joinable()) {
      try {
        worker_ = std::thread([this] { work(); });
      } catch (const std::system_error&) {
        room = false;
      }
    }
    if (room) {
      std::string key(client);
      pushedOut = makeRoomLocked(key);
      std::deque<Task>& q = waiting_[key];
      q.push_back(Task{std::move(*c), std::move(done), nextSeq_++});
      if (q.size() == 1) turns_.push_back(key);
      ++waitingCount_;
      queued = true;
      queueCv_.notify_one();
    }
  }
  // Answered outside the lock: `done` may do anything.
  if (pushedOut) pushedOut->done(Verdict::Busy);
  if (!queued) done(Verdict::Busy);
}

std::optional<BasicAuth::Task> BasicAuth::makeRoomLocked(const std::string& client) {
  auto victim = waiting_.find(client);
  if (victim == waiting_.end() || victim->second.size() < kMaxWaitingPerClient) {
    if (waitingCount_ < kMaxWaiting) return std::nullopt;
    // The client holding the most; between equals, the one waiting longest.
    victim = waiting_.begin();
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      size_t n = it->second.size(), most = victim->second.size();
      if (n > most || (n == most && it->second.front().seq < victim->second.front().seq)) {
        victim = it;
      }
    }
  }
  Task t = std::move(victim->second.front());
  victim->second.pop_front();
  --waitingCount_;
  if (victim->second.empty()) {
    turns_.erase(std::find(turns_.begin(), turns_.end(), victim->first));
    waiting_.erase(victim);
  }
  return t;
}

void BasicAuth::work() {
  std::unique_lock lock(queueMu_);
  for (;;) {
    queueCv_.wait(lock, [this] { return stopping_ || !turns_.empty(); });
    if (turns_.empty()) return;
    // The client whose turn it is gives its oldest check and, with more
    // waiting, goes to the back of the line.
    auto it = waiting_.find(turns_.front());
    turns_.pop_front();
    Task t = std::move(it->second.front());
    it->second.pop_front();
    --waitingCount_;
    if (it->second.empty()) {
      waiting_.erase(it);
    } else {
      turns_.push_back(it->first);
    }
    bool stopping = stopping_;
    lock.unlock();
    t.done(stopping                ? Verdict::Refused
           : Allows(t.credentials) ? Verdict::Allowed
                                   : Verdict::Refused);
    lock.lock();
  }
}

}  // namespace web

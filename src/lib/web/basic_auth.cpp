#include "lib/web/basic_auth.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <system_error>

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

}  // namespace

struct BasicAuth::User {
  Digest name;
  std::string hash;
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
  auto list = std::make_shared<std::vector<User>>();
  for (const auto& [name, hash] : users) list->push_back(User{digestOf(name), hash});
  std::lock_guard lock(mu_);
  users_ = std::move(list);
}

bool BasicAuth::Allows(std::string_view authorization) {
  std::optional<Credentials> c = ParseBasicAuthorization(authorization);
  return c && Allows(*c);
}

// The users and the one that `user` names, every user compared whichever
// matches; when none does, the first user's hash stands in for bcrypt.
struct BasicAuth::Lookup {
  std::shared_ptr<const std::vector<User>> users;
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
  if (l.users->empty()) return l;
  size_t index = 0;
  for (size_t i = 0; i < l.users->size(); ++i) {
    bool same = sameDigest((*l.users)[i].name, l.user);
    size_t mask = same ? ~size_t{0} : 0;
    index = (index & ~mask) | (i & mask);
    l.found |= same;
  }
  l.hash = &(*l.users)[index].hash;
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

  // An unknown user's password goes through bcrypt all the same, its outcome
  // ignored, so that the time taken does not tell users apart.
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

void BasicAuth::Check(std::string_view authorization, std::function<void(Verdict)> done) {
  std::optional<Credentials> c = ParseBasicAuthorization(authorization);
  if (!c) {
    done(Verdict::Refused);
    return;
  }
  if (c->password.find('\0') == std::string::npos && inCache(lookup(*c))) {
    done(Verdict::Allowed);
    return;
  }
  {
    std::lock_guard lock(queueMu_);
    bool room = !stopping_ && queue_.size() < kMaxWaiting;
    if (room && !worker_.joinable()) {
      try {
        worker_ = std::thread([this] { work(); });
      } catch (const std::system_error&) {
        room = false;
      }
    }
    if (room) {
      queue_.push_back(Task{std::move(*c), std::move(done)});
      queueCv_.notify_one();
      return;
    }
  }
  done(Verdict::Busy);
}

void BasicAuth::work() {
  std::unique_lock lock(queueMu_);
  for (;;) {
    queueCv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;
    Task t = std::move(queue_.front());
    queue_.pop_front();
    bool stopping = stopping_;
    lock.unlock();
    t.done(stopping                ? Verdict::Refused
           : Allows(t.credentials) ? Verdict::Allowed
                                   : Verdict::Refused);
    lock.lock();
  }
}

}  // namespace web

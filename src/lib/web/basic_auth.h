// Basic authentication against bcrypt hashes, with a cache of successful
// checks so that a scraper sending the same credentials every few seconds
// pays bcrypt's cost once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace web {

struct Credentials {
  std::string user;
  std::string password;
  bool operator==(const Credentials&) const = default;
};

// The credentials of an Authorization header value of the Basic scheme: the
// scheme's name in any case, spaces, then padded base64 of "user:password"
// (the user name ends at the first colon). Anything else gives none.
std::optional<Credentials> ParseBasicAuthorization(std::string_view value);

// Checks credentials against users and their bcrypt hashes. Safe to use from
// several threads at once. A refusal never says whether the user or the
// password was wrong, and an unknown user's refusal takes as long as the
// slowest user's: its password is put through bcrypt against a stand-in hash
// of the users' highest cost. User names and digests are compared in
// constant time.
class BasicAuth {
 public:
  static constexpr size_t kDefaultCacheSize = 256;

  // `users` maps user names to bcrypt hashes; none allows nobody. The cache
  // keeps at most `cacheSize` successful checks, the oldest leaving first.
  explicit BasicAuth(const std::map<std::string, std::string>& users,
                     size_t cacheSize = kDefaultCacheSize);
  ~BasicAuth();
  BasicAuth(const BasicAuth&) = delete;
  BasicAuth& operator=(const BasicAuth&) = delete;

  // Replaces the users. Cached checks stay, but only those of a user whose
  // hash is unchanged can match again.
  void SetUsers(const std::map<std::string, std::string>& users);

  // True for the value of an Authorization header that carries a user and the
  // password of its hash. May take bcrypt's time.
  bool Allows(std::string_view authorization);
  bool Allows(const Credentials& credentials);

  enum class Verdict { Allowed, Refused, Busy };
  // Checks that wait for the checker thread: per client, and in total. A
  // Prometheus server asks one at a time, a browser on up to six connections.
  static constexpr size_t kMaxWaitingPerClient = 8;
  static constexpr size_t kMaxWaiting = 64;
  // The same without holding the caller: a malformed value is refused and a
  // cached success allowed at once; any other check waits for a thread of the
  // checker's own, which runs one at a time (a flood of wrong passwords costs
  // one core at most) and serves the clients with waiting checks in turn, so
  // that a flood from one client delays another's check by about one bcrypt
  // run. `client` says whom the check is for (any text; the server gives the
  // peer's address). A newcomer is always let in: at its client's bound the
  // oldest check of that client is answered Busy, at the total bound the
  // oldest of the client holding the most. When no thread can be made, the
  // answer is Busy. `done` runs at once or on the checker's thread.
  void Check(std::string_view authorization, std::string_view client,
             std::function<void(Verdict)> done);

  // How many times bcrypt ran: each check that the cache did not answer.
  size_t HashChecks() const { return hashChecks_.load(std::memory_order_relaxed); }

 private:
  struct User;
  struct Users;
  struct Entry;

  std::mutex mu_;
  std::shared_ptr<const Users> users_;  // replaced whole, under mu_
  std::vector<Entry> cache_;            // under mu_
  size_t cacheSize_;
  size_t next_ = 0;  // the cache slot to fill next once full; under mu_
  std::atomic<size_t> hashChecks_{0};

  struct Lookup;
  Lookup lookup(const Credentials& credentials);
  bool inCache(const Lookup& l);

  // The checker thread and the checks waiting for it, all under queueMu_.
  void work();
  struct Task {
    Credentials credentials;
    std::function<void(Verdict)> done;
    uint64_t seq;  // the order of arrival
  };
  // Takes the waiting check that has to make room for one of `client`, if
  // any has to.
  std::optional<Task> makeRoomLocked(const std::string& client);
  std::mutex queueMu_;
  std::condition_variable queueCv_;
  std::map<std::string, std::deque<Task>> waiting_;  // by client, oldest first; none empty
  std::deque<std::string> turns_;  // the clients in waiting_, the next one to serve first
  size_t waitingCount_ = 0;
  uint64_t nextSeq_ = 0;
  bool stopping_ = false;
  std::thread worker_;  // started at the first check that needs it
};

}  // namespace web

/*
 * Checks which credentials basic authentication accepts and how much bcrypt work it spends on
 * them. Real hashes come from the crypt library and from htpasswd, header() turns a user and
 * password into an Authorization value, and HashChecks() reveals whether an answer came from
 * bcrypt or from the cache. Allows gives its verdict to the caller directly, while Check reports
 * through a callback that may run on the checker thread. For the queue tests Hold blocks that
 * thread and Answers records verdicts; both are declared before the BasicAuth, so they outlive its
 * callbacks.
 */
#include "lib/web/basic_auth.h"

#include <crypt.h>
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace web {
namespace {

// A bcrypt hash, of cost 4 (the lowest) unless told, made by the system's
// crypt library.
std::string bcrypt(const std::string& password, unsigned long cost = 4) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  // A null source of random bytes makes the library draw its own, so two hashes of one password
  // differ. Tests that need an unchanged hash must therefore reuse the string and not hash again.
  EXPECT_NE(crypt_gensalt_rn("$2b$", cost, nullptr, 0, salt, sizeof salt), nullptr);
  auto data = std::make_unique<crypt_data>();
  const char* hash = crypt_r(password.c_str(), salt, data.get());
  EXPECT_NE(hash, nullptr);
  // The hash lies inside the crypt_data block; the returned string is copied from it before the
  // block is freed.
  return hash;
}

// What an operator makes with apache2-utils: a $2y$ hash.
std::string htpasswd(const std::string& password) {
  // The password goes into a shell command between single quotes, so it must not contain one. The
  // user name is left empty, which is why the output starts with a colon.
  std::string cmd = "htpasswd -nbBC 4 '' '" + password + "'";
  FILE* p = popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr) << "htpasswd (apache2-utils) is needed";
  std::string out;
  char buf[256];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  if (p) {
    EXPECT_EQ(pclose(p), 0);
  }
  // ":HASH\n\n"
  size_t start = out.find('$');
  // Cuts from the first dollar sign to the end of that line. Without a dollar sign the result is
  // empty, and the prefix assertion on bob's hash then fails.
  return start == std::string::npos ? "" : out.substr(start, out.find('\n') - start);
}

// Base64 by hand, three bytes to four digits. For "a:" the bytes 0x61 and 0x3A give the 24 bits
// 0x613A00, which split into 24, 19, 40 and a missing fourth digit: "YTo=".
std::string header(const std::string& userColonPassword) {
  static const char* kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < userColonPassword.size(); i += 3) {
    // The cast keeps a byte of 0x80 or more from being sign-extended, which would set the bits
    // above it.
    unsigned n = static_cast<unsigned char>(userColonPassword[i]) << 16;
    if (i + 1 < userColonPassword.size())
      n |= static_cast<unsigned char>(userColonPassword[i + 1]) << 8;
    if (i + 2 < userColonPassword.size()) n |= static_cast<unsigned char>(userColonPassword[i + 2]);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    // A digit made up of missing bytes only becomes padding: one input byte in the last group
    // gives two pads, two bytes give one.
    out += i + 1 < userColonPassword.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < userColonPassword.size() ? kDigits[n & 63] : '=';
  }
  return "Basic " + out;
}

TEST(ParseBasicAuthorization, Table) {
  struct Case {
    std::string value;
    std::optional<Credentials> want;
  };
  // The scheme matches in any letter case and may be followed by several spaces, and the decoded
  // text is split at its first colon. The base64 itself is strict: missing or surplus padding,
  // inner spaces, a trailing newline and the URL alphabet each refuse the value.
  std::vector<Case> cases{
      // "alice:s3cret:x" in base64: the password keeps its colons.
      {"Basic YWxpY2U6czNjcmV0Ong=", Credentials{"alice", "s3cret:x"}},
      {"basic YWxpY2U6czNjcmV0Ong=", Credentials{"alice", "s3cret:x"}},
      {"BASIC   YWxpY2U6czNjcmV0Ong=", Credentials{"alice", "s3cret:x"}},
      {"Basic Og==", Credentials{"", ""}},                // ":"
      {"Basic YTo=", Credentials{"a", ""}},               // "a:"
      {"Basic YWI6Y2Q=", Credentials{"ab", "cd"}},        // one pad
      {"Basic YWJjOmRlZg==", Credentials{"abc", "def"}},  // two pads
      {"Basic YWxpY2U=", std::nullopt},                   // "alice": no colon
      {"Basic YWxpY2U6czNjcmV0Ong", std::nullopt},        // padding left out
      {"Basic YWxpY2U6czNj=mV0Ong=", std::nullopt},       // pad inside
      {"Basic YWxp Y2U6czNjcmV0Ong=", std::nullopt},      // space inside
      {"Basic YWxpY2U6czNjcmV0Ong=\n", std::nullopt},
      {"Basic YWxpY2U6czNjcmV0Ong=====", std::nullopt},
      {"Basic YWxpY2U6c-NjcmV0Ong=", std::nullopt},  // URL alphabet
      {"Basic ====", std::nullopt},
      {"Basic ", std::nullopt},
      {"Basic", std::nullopt},
      {"BasicYWxpY2U6czNjcmV0Ong=", std::nullopt},
      {"Bearer YWxpY2U6czNjcmV0Ong=", std::nullopt},
      {"Digest username=\"alice\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ParseBasicAuthorization(c.value), c.want);
  }
}

// The hashes are made once for the suite, since one of them needs an outside process, and are
// freed after its last test. users() builds a new map on each call but with the same hashes.
class BasicAuthTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    alice_ = new std::string(bcrypt("alice-pw"));
    bob_ = new std::string(htpasswd("bob-pw"));
  }
  static void TearDownTestSuite() {
    delete alice_;
    delete bob_;
  }
  static std::map<std::string, std::string> users() { return {{"alice", *alice_}, {"bob", *bob_}}; }
  static std::string* alice_;
  static std::string* bob_;
};
std::string* BasicAuthTest::alice_;
std::string* BasicAuthTest::bob_;

TEST_F(BasicAuthTest, RightCredentialsOnlyAndBcryptForEveryRefusal) {
  // Makes sure that bob really has the $2y$ form, so that the cases below cover it beside the $2b$
  // form of alice.
  ASSERT_TRUE(bob_->starts_with("$2y$04$")) << *bob_;
  BasicAuth auth(users());
  struct Case {
    std::string value;
    bool allowed;
    size_t bcryptRuns;  // a refusal of a known or unknown user costs the same
  };
  std::vector<Case> cases{
      {header("alice:alice-pw"), true, 1},
      {header("bob:bob-pw"), true, 1},
      {header("alice:bob-pw"), false, 1},
      {header("alice:alice-pw "), false, 1},
      {header("Alice:alice-pw"), false, 1},
      {header("carol:alice-pw"), false, 1},
      {header("alice:"), false, 1},
      {header(":alice-pw"), false, 1},
      {header("alice"), false, 0},  // malformed: nothing to check
      {"", false, 0},
      {"Bearer token", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // A new object for each case starts the count at zero and has an empty cache, so an earlier
    // success cannot hide a bcrypt run.
    BasicAuth fresh(users());
    EXPECT_EQ(fresh.Allows(c.value), c.allowed);
    EXPECT_EQ(fresh.HashChecks(), c.bcryptRuns);
  }
}

TEST_F(BasicAuthTest, NulInPasswordDoesNotCutIt) {
  BasicAuth auth(users());
  // The length is given because construction from a bare literal would stop at the NUL and yield
  // the right password. Eight characters, the NUL and "tail" make 13. Bcrypt reads a C string, so
  // without a check for the NUL this would pass as "alice-pw".
  EXPECT_FALSE(auth.Allows(Credentials{"alice", std::string("alice-pw\0tail", 13)}));
  EXPECT_TRUE(auth.Allows(Credentials{"alice", "alice-pw"}));
}

TEST_F(BasicAuthTest, SuccessIsCachedFailureIsNot) {
  BasicAuth auth(users());
  EXPECT_TRUE(auth.Allows(header("alice:alice-pw")));
  EXPECT_TRUE(auth.Allows(header("alice:alice-pw")));
  EXPECT_TRUE(auth.Allows(header("alice:alice-pw")));
  // Three successes cost one run: the second and third are answered from the cache.
  EXPECT_EQ(auth.HashChecks(), 1u);
  // Another user's cached success says nothing about this one.
  EXPECT_FALSE(auth.Allows(header("bob:alice-pw")));
  EXPECT_EQ(auth.HashChecks(), 2u);
  EXPECT_FALSE(auth.Allows(header("alice:wrong")));
  EXPECT_FALSE(auth.Allows(header("alice:wrong")));
  // Both wrong attempts add a run, taking the count from 2 to 4. A remembered failure would have
  // left it at 3.
  EXPECT_EQ(auth.HashChecks(), 4u);
}

TEST_F(BasicAuthTest, CacheIsBoundedOldestLeavesFirst) {
  std::map<std::string, std::string> three{
      {"alice", *alice_}, {"bob", *bob_}, {"carol", bcrypt("carol-pw")}};
  // Room for two successes and three users to log in: carol's entry pushes out alice's, the
  // oldest.
  BasicAuth auth(three, 2);
  for (const char* c : {"alice:alice-pw", "bob:bob-pw", "carol:carol-pw"}) {
    EXPECT_TRUE(auth.Allows(header(c)));
  }
  EXPECT_EQ(auth.HashChecks(), 3u);
  // The two that should still be cached are asked first, because a new success of alice takes a
  // place and would push one of them out.
  EXPECT_TRUE(auth.Allows(header("carol:carol-pw")));
  EXPECT_TRUE(auth.Allows(header("bob:bob-pw")));
  EXPECT_EQ(auth.HashChecks(), 3u);
  EXPECT_TRUE(auth.Allows(header("alice:alice-pw")));  // pushed out by carol
  EXPECT_EQ(auth.HashChecks(), 4u);
}

TEST_F(BasicAuthTest, NewHashDropsTheOldPassword) {
  BasicAuth auth(users());
  EXPECT_TRUE(auth.Allows(header("alice:alice-pw")));
  EXPECT_TRUE(auth.Allows(header("bob:bob-pw")));
  auth.SetUsers({{"alice", bcrypt("new-pw")}, {"bob", *bob_}});
  // Read after SetUsers, so that the counts below measure the checks alone, whatever the change of
  // users did to the counter.
  size_t before = auth.HashChecks();
  // bob's hash is unchanged: his cached success still holds.
  EXPECT_TRUE(auth.Allows(header("bob:bob-pw")));
  EXPECT_EQ(auth.HashChecks(), before);
  EXPECT_FALSE(auth.Allows(header("alice:alice-pw")));
  EXPECT_EQ(auth.HashChecks(), before + 1);
  EXPECT_TRUE(auth.Allows(header("alice:new-pw")));
  // With no users left even bob's earlier success must not let him in.
  auth.SetUsers({});
  EXPECT_FALSE(auth.Allows(header("bob:bob-pw")));
}

TEST_F(BasicAuthTest, ConcurrentChecks) {
  // With room for one entry, alice and bob keep pushing each other out, so hits, evictions and
  // bcrypt runs mix across the threads.
  BasicAuth auth(users(), 1);
  std::vector<std::thread> threads;
  // Each thread writes its own element, so the counts need no lock, and they are read after the
  // joins.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        bool a = auth.Allows(header(t % 2 ? "alice:alice-pw" : "bob:bob-pw"));
        bool b = auth.Allows(header("alice:nope"));
        if (!a || b) ++wrong[t];
        // Replaces the users in the middle of the checks, at rounds 0, 5, 10 and 15. The hashes
        // stay the same, so no verdict may change.
        if (t == 0 && i % 5 == 0) auth.SetUsers(users());
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// Check answers at once what needs no bcrypt, and hands the rest to its
// thread; the verdict is the same as Allows gives.
TEST_F(BasicAuthTest, CheckWithoutHoldingTheCaller) {
  BasicAuth auth(users());
  auto check = [&auth](const std::string& value, bool* atOnce) {
    // A promise cannot be copied, but a shared pointer to it can, so the callback stays copyable.
    // It also keeps the promise alive while set_value finishes on the other thread, after get()
    // may already have returned here.
    auto p = std::make_shared<std::promise<BasicAuth::Verdict>>();
    std::future<BasicAuth::Verdict> verdict = p->get_future();
    auto caller = std::this_thread::get_id();
    auth.Check(value, "127.0.0.1", [p, caller, atOnce](BasicAuth::Verdict v) {
      *atOnce = std::this_thread::get_id() == caller;
      // This comes last because it lets get() return: atOnce must have been written before the
      // test reads it.
      p->set_value(v);
    });
    return verdict.get();
  };
  bool atOnce = false;
  EXPECT_EQ(check("Basic !!", &atOnce), BasicAuth::Verdict::Refused);
  EXPECT_TRUE(atOnce);
  EXPECT_EQ(check(header("alice:alice-pw"), &atOnce), BasicAuth::Verdict::Allowed);
  EXPECT_FALSE(atOnce);
  // The same credentials again: the success just cached needs no bcrypt, so the callback now runs
  // on the calling thread.
  EXPECT_EQ(check(header("alice:alice-pw"), &atOnce), BasicAuth::Verdict::Allowed);
  EXPECT_TRUE(atOnce);
  for (const char* refused : {"alice:wrong", "nobody:alice-pw"}) {
    EXPECT_EQ(check(header(refused), &atOnce), BasicAuth::Verdict::Refused);
    EXPECT_FALSE(atOnce);
  }
  // One run for alice's first success and one for each of the two refusals; the malformed value
  // and the cached success add none.
  EXPECT_EQ(auth.HashChecks(), 3u);
}

// The verdicts of checks, numbered in the order they were asked for, in the
// order they came.
class Answers {
 public:
  // The callback keeps a pointer to this object, so the object must live until the last check has
  // been answered.
  std::function<void(BasicAuth::Verdict)> For(size_t index) {
    return [this, index](BasicAuth::Verdict v) {
      std::lock_guard lock(mu_);
      got_.emplace_back(index, v);
      cv_.notify_all();
    };
  }
  // Waits for `n` verdicts in all.
  std::vector<std::pair<size_t, BasicAuth::Verdict>> Wait(size_t n) {
    std::unique_lock lock(mu_);
    // The condition is tested before sleeping, so verdicts that arrived before the call count, and
    // a spurious wakeup is harmless.
    cv_.wait(lock, [&] { return got_.size() >= n; });
    return got_;
  }
  std::vector<size_t> Busy() {
    std::lock_guard lock(mu_);
    std::vector<size_t> out;
    for (auto [i, v] : got_) {
      if (v == BasicAuth::Verdict::Busy) out.push_back(i);
    }
    return out;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<size_t, BasicAuth::Verdict>> got_;
};

// Keeps the checker thread busy with a first check until let go, so that the
// checks asked for meanwhile wait. Declared before the BasicAuth, which joins
// its thread first.
class Hold {
 public:
  // Returns once the checker thread is inside the callback, so checks asked for afterwards cannot
  // start. The promise can be set once, so one Hold serves for one call.
  void On(BasicAuth& auth) {
    auth.Check(header("alice:wrong"), "holder", [this](BasicAuth::Verdict) {
      entered_.set_value();
      open_.wait();
    });
    entered_.get_future().wait();
  }
  // Must be called before the BasicAuth is destroyed, since joining a thread that still waits on
  // the gate would not end. A second call would throw.
  void Release() { gate_.set_value(); }

 private:
  std::promise<void> entered_, gate_;
  // Initialized from gate_, so it has to be declared after it: members are built in the order of
  // declaration.
  std::shared_future<void> open_ = gate_.get_future().share();
};

TEST_F(BasicAuthTest, WaitingChecksAreBoundedPerClientAndInTotal) {
  constexpr size_t kPer = BasicAuth::kMaxWaitingPerClient;
  constexpr size_t kClients = BasicAuth::kMaxWaiting / kPer;
  // The tests fill the queue with whole clients, which reaches the total exactly only if the
  // per-client bound divides it.
  static_assert(kClients * kPer == BasicAuth::kMaxWaiting);
  // Spells out a compact list: {"a", 2} and {"b", 1} become a, a, b.
  auto runs = [](std::vector<std::pair<std::string, size_t>> list) {
    std::vector<std::string> out;
    for (const auto& [client, n] : list) out.insert(out.end(), n, client);
    return out;
  };
  std::vector<std::pair<std::string, size_t>> full, fullButOne;
  for (size_t c = 0; c < kClients; ++c) full.emplace_back("c" + std::to_string(c), kPer);
  // "b" waits longest with one check; then all room is taken.
  fullButOne.emplace_back("b", 1);
  for (size_t c = 0; c + 1 < kClients; ++c) fullButOne.emplace_back("c" + std::to_string(c), kPer);
  // One check of b, full shares for all but one client and kPer - 1 of x add up to kMaxWaiting
  // exactly, so the one check of "new" is the first too many.
  fullButOne.emplace_back("x", kPer - 1);
  std::vector<std::pair<std::string, size_t>> pastTotal = fullButOne;
  pastTotal.emplace_back("new", 1);

  struct Case {
    std::string name;
    std::vector<std::string> clients;  // of each check, in the order asked
    std::vector<size_t> busy;          // the checks answered Busy
  };
  // In the last case index 0 is b's check, the oldest of all, yet it stays because b holds just
  // one. Index 1 is the first check of a client with a full share, so that one is answered Busy.
  std::vector<Case> cases{
      {"a client at its bound", runs({{"a", kPer}}), {}},
      {"one past its bound: its own oldest check goes", runs({{"a", kPer + 1}}), {0}},
      {"one past its bound twice", runs({{"a", kPer + 2}}), {0, 1}},
      {"others keep their room", runs({{"a", kPer + 1}, {"b", kPer}}), {0}},
      {"all room taken", runs(full), {}},
      {"one past the total: the oldest check of the client holding the most", runs(pastTotal), {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Hold hold;
    Answers answers;
    BasicAuth auth(users());
    hold.On(auth);
    for (size_t i = 0; i < c.clients.size(); ++i) {
      auth.Check(header("bob:wrong"), c.clients[i], answers.For(i));
    }
    // Read without waiting: the checker thread is still held, so the displaced checks must have
    // been answered during the calls to Check.
    EXPECT_EQ(answers.Busy(), c.busy);
    hold.Release();
    auto got = answers.Wait(c.clients.size());
    EXPECT_EQ(got.size(), c.clients.size());
    EXPECT_EQ(answers.Busy(), c.busy);  // the others were checked and refused
  }
}

// A flood from one client delays another's check by one check of the flood.
TEST_F(BasicAuthTest, ClientsTakeTurns) {
  Hold hold;
  Answers answers;
  BasicAuth auth(users());
  hold.On(auth);
  std::vector<std::string> clients{"a", "a", "a", "b", "c", "b"};
  for (size_t i = 0; i < clients.size(); ++i) {
    // Index 4 alone carries the right password, so its Allowed shows that a verdict reaches the
    // callback of its own check.
    auth.Check(header(i == 4 ? "alice:alice-pw" : "bob:wrong"), clients[i], answers.For(i));
  }
  hold.Release();
  // Turns go a, b, c, then a, b, then a, and within a client the older check comes first: indexes
  // 0, 3, 4, then 1, 5, then 2.
  std::vector<std::pair<size_t, BasicAuth::Verdict>> want{
      {0, BasicAuth::Verdict::Refused}, {3, BasicAuth::Verdict::Refused},
      {4, BasicAuth::Verdict::Allowed}, {1, BasicAuth::Verdict::Refused},
      {5, BasicAuth::Verdict::Refused}, {2, BasicAuth::Verdict::Refused}};
  EXPECT_EQ(answers.Wait(clients.size()), want);
}

// The processor time that `f` takes on the calling thread: bcrypt's work,
// whatever else the host runs meanwhile.
std::chrono::nanoseconds cpuTime(const std::function<void()>& f) {
  // The clock counts the calling thread alone, so work that f passes to another thread would not
  // be measured.
  auto now = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  auto start = now();
  f();
  return now() - start;
}

TEST_F(BasicAuthTest, UnknownUserTakesAsLongAsTheSlowestUser) {
  // Cost 10 is 64 times the work of cost 4; either user may come first.
  const std::string slow = bcrypt("slow-pw", 10);
  for (bool slowFirst : {false, true}) {
    SCOPED_TRACE(slowFirst ? "slow user first" : "slow user last");
    // The map sorts by name, so alice comes first and carol last; moving the slow hash between
    // them puts it at either end.
    BasicAuth auth({{"alice", slowFirst ? slow : *alice_}, {"carol", slowFirst ? *alice_ : slow}});
    auto refusal = [&](const std::string& user) {
      // Keeps the smaller of two measurements to damp noise; an hour is just a start that a real
      // measurement will undercut.
      std::chrono::nanoseconds least = std::chrono::hours(1);
      for (int i = 0; i < 2; ++i) {
        least = std::min(least, cpuTime([&] { EXPECT_FALSE(auth.Allows(header(user + ":x"))); }));
      }
      return least;
    };
    auto slowest = refusal(slowFirst ? "alice" : "carol");
    auto fastest = refusal(slowFirst ? "carol" : "alice");
    auto unknown = refusal("nobody");
    // The true ratio is about 64, so a factor of 8 leaves room for noise and still shows that the
    // two costs can be told apart.
    EXPECT_LT(fastest * 8, slowest);
    // An unknown user checked at the lower cost would take about a 64th of the slowest time and
    // fail here. The next line sets the upper bound, so the two must agree within a factor of two.
    EXPECT_GT(unknown * 2, slowest);
    EXPECT_LT(unknown, slowest * 2);
  }
}

}  // namespace
}  // namespace web

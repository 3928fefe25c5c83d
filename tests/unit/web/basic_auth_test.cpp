#include "lib/web/basic_auth.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace web {
namespace {

// A bcrypt hash of cost 4 (the lowest), made by the system's crypt library.
std::string bcrypt(const std::string& password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  EXPECT_NE(crypt_gensalt_rn("$2b$", 4, nullptr, 0, salt, sizeof salt), nullptr);
  auto data = std::make_unique<crypt_data>();
  const char* hash = crypt_r(password.c_str(), salt, data.get());
  EXPECT_NE(hash, nullptr);
  return hash;
}

// What an operator makes with apache2-utils: a $2y$ hash.
std::string htpasswd(const std::string& password) {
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
  return start == std::string::npos ? "" : out.substr(start, out.find('\n') - start);
}

std::string header(const std::string& userColonPassword) {
  static const char* kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < userColonPassword.size(); i += 3) {
    unsigned n = static_cast<unsigned char>(userColonPassword[i]) << 16;
    if (i + 1 < userColonPassword.size())
      n |= static_cast<unsigned char>(userColonPassword[i + 1]) << 8;
    if (i + 2 < userColonPassword.size()) n |= static_cast<unsigned char>(userColonPassword[i + 2]);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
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
    BasicAuth fresh(users());
    EXPECT_EQ(fresh.Allows(c.value), c.allowed);
    EXPECT_EQ(fresh.HashChecks(), c.bcryptRuns);
  }
}

TEST_F(BasicAuthTest, NulInPasswordDoesNotCutIt) {
  BasicAuth auth(users());
  EXPECT_FALSE(auth.Allows(Credentials{"alice", std::string("alice-pw\0tail", 13)}));
  EXPECT_TRUE(auth.Allows(Credentials{"alice", "alice-pw"}));
}

TEST_F(BasicAuthTest, SuccessIsCachedFailureIsNot) {
  BasicAuth auth(users());
  EXPECT_TRUE(auth.Allows(header("alice:alice-pw")));
  EXPECT_TRUE(auth.Allows(header("alice:alice-pw")));
  EXPECT_TRUE(auth.Allows(header("alice:alice-pw")));
  EXPECT_EQ(auth.HashChecks(), 1u);
  // Another user's cached success says nothing about this one.
  EXPECT_FALSE(auth.Allows(header("bob:alice-pw")));
  EXPECT_EQ(auth.HashChecks(), 2u);
  EXPECT_FALSE(auth.Allows(header("alice:wrong")));
  EXPECT_FALSE(auth.Allows(header("alice:wrong")));
  EXPECT_EQ(auth.HashChecks(), 4u);
}

TEST_F(BasicAuthTest, CacheIsBoundedOldestLeavesFirst) {
  std::map<std::string, std::string> three{
      {"alice", *alice_}, {"bob", *bob_}, {"carol", bcrypt("carol-pw")}};
  BasicAuth auth(three, 2);
  for (const char* c : {"alice:alice-pw", "bob:bob-pw", "carol:carol-pw"}) {
    EXPECT_TRUE(auth.Allows(header(c)));
  }
  EXPECT_EQ(auth.HashChecks(), 3u);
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
  size_t before = auth.HashChecks();
  // bob's hash is unchanged: his cached success still holds.
  EXPECT_TRUE(auth.Allows(header("bob:bob-pw")));
  EXPECT_EQ(auth.HashChecks(), before);
  EXPECT_FALSE(auth.Allows(header("alice:alice-pw")));
  EXPECT_EQ(auth.HashChecks(), before + 1);
  EXPECT_TRUE(auth.Allows(header("alice:new-pw")));
  auth.SetUsers({});
  EXPECT_FALSE(auth.Allows(header("bob:bob-pw")));
}

TEST_F(BasicAuthTest, ConcurrentChecks) {
  BasicAuth auth(users(), 1);
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        bool a = auth.Allows(header(t % 2 ? "alice:alice-pw" : "bob:bob-pw"));
        bool b = auth.Allows(header("alice:nope"));
        if (!a || b) ++wrong[t];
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
    auto p = std::make_shared<std::promise<BasicAuth::Verdict>>();
    std::future<BasicAuth::Verdict> verdict = p->get_future();
    auto caller = std::this_thread::get_id();
    auth.Check(value, [p, caller, atOnce](BasicAuth::Verdict v) {
      *atOnce = std::this_thread::get_id() == caller;
      p->set_value(v);
    });
    return verdict.get();
  };
  bool atOnce = false;
  EXPECT_EQ(check("Basic !!", &atOnce), BasicAuth::Verdict::Refused);
  EXPECT_TRUE(atOnce);
  EXPECT_EQ(check(header("alice:alice-pw"), &atOnce), BasicAuth::Verdict::Allowed);
  EXPECT_FALSE(atOnce);
  EXPECT_EQ(check(header("alice:alice-pw"), &atOnce), BasicAuth::Verdict::Allowed);
  EXPECT_TRUE(atOnce);
  for (const char* refused : {"alice:wrong", "nobody:alice-pw"}) {
    EXPECT_EQ(check(header(refused), &atOnce), BasicAuth::Verdict::Refused);
    EXPECT_FALSE(atOnce);
  }
  EXPECT_EQ(auth.HashChecks(), 3u);
}

TEST_F(BasicAuthTest, CheckIsBusyBeyondTheWaitingChecks) {
  std::promise<void> entered, gate;
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<int> refused{0}, busy{0};
  BasicAuth auth(users());  // joins its thread before the above go
  // The first check holds the checker thread until the queue is full.
  auth.Check(header("alice:wrong"), [&](BasicAuth::Verdict) {
    entered.set_value();
    open.wait();
  });
  entered.get_future().wait();
  for (size_t i = 0; i <= BasicAuth::kMaxWaiting; ++i) {
    auth.Check(header("bob:wrong"),
               [&](BasicAuth::Verdict v) { ++(v == BasicAuth::Verdict::Busy ? busy : refused); });
  }
  EXPECT_EQ(busy.load(), 1);
  gate.set_value();
  while (refused.load() < static_cast<int>(BasicAuth::kMaxWaiting)) std::this_thread::yield();
  EXPECT_EQ(busy.load(), 1);
}

}  // namespace
}  // namespace web

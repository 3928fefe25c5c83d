/*
 * Runs Reloader against real files in a temp folder: a test writes web.yml, calls Load() once,
 * then Refresh() after each change. What reaches the apply callback lands in applied_, whose size
 * tells how many versions were handed over and whose entries tell which. An interval of zero makes
 * each Refresh() look at the files, and the switch-off tests also supply the clock, so waits of
 * seconds or hours pass by moving now_. Describe and SwitchedOff are checked on settings built by
 * hand, without files.
 */
#include "lib/web/reloader.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace web {
namespace {

// Only its bcrypt form matters: no test here checks a password against it, and it serves all the
// users.
const std::string kHash = "$2y$10$QOauhQNbBCuQDKes6eFzPeMqBSjb7Mr5DUmpZ/VcEd00UAV/LDeSi";

// Zero makes every Refresh() look at the files; an hour makes a Refresh() right after Load() look
// at nothing. The other options keep their defaults.
ReloaderOptions lookingEvery(std::chrono::steady_clock::duration interval) {
  ReloaderOptions o;
  o.interval = interval;
  return o;
}

// Googletest builds a new fixture object for each test, so each starts with its own folder and an
// empty applied_.
class ReloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/reloader-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/web.yml";
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  // The temporary stream closes at the end of the statement, so the whole text is in the file
  // before the next Refresh() reads it.
  void write(const std::string& name, const std::string& text) {
    // In place, as an editor saving the file does.
    std::ofstream(dir_ + "/" + name, std::ios::trunc) << text;
  }
  // The block ends in a newline and its entries are indented by two spaces, so a caller can append
  // "  carol: ..." to get a second user in the same block.
  std::string users(const std::string& name) {
    return "basic_auth_users:\n  " + name + ": " + kHash + "\n";
  }

  // Records the settings before it returns the error, so a failed apply counts in applied_ too. An
  // empty failWith gives an empty base::Error, which means success. The callback holds the
  // fixture's address, so a Reloader must not be used after the fixture is gone.
  Reloader::Apply recorder(std::string failWith = "") {
    return [this, failWith](const Settings& s) {
      applied_.push_back(s);
      return failWith.empty() ? base::Error() : base::Error(failWith);
    };
  }

  std::string dir_;
  std::string path_;
  // One entry for each call of the apply callback, in order, whether it succeeded or not.
  std::vector<Settings> applied_;
};

TEST_F(ReloaderTest, AppliesEachNewVersionOnceAndKeepsTheLastGoodOne) {
  write("web.yml", users("alice"));
  Reloader r(path_, recorder(), lookingEvery(std::chrono::seconds(0)));
  ASSERT_FALSE(r.Load());
  ASSERT_EQ(applied_.size(), 1u);
  EXPECT_EQ(applied_[0].users.begin()->first, "alice");

  // With nothing changed, a look is a success that applies nothing.
  EXPECT_FALSE(r.Refresh());
  EXPECT_EQ(applied_.size(), 1u);

  write("web.yml", users("bob") + "  carol: " + kHash + "\n");
  EXPECT_FALSE(r.Refresh());
  ASSERT_EQ(applied_.size(), 2u);
  EXPECT_EQ(applied_[1].users.size(), 2u);

  // A broken version is reported once and applies nothing.
  write("web.yml", "basic_auth_users:\n  bob: plain\n");
  // The error goes to the caller of this Refresh() only. The next look finds the same broken file
  // and returns no error, and bob and carol stay the last settings applied.
  EXPECT_EQ(r.Refresh().message(),
            "basic_auth_users: the hash of user \"bob\" is not a bcrypt hash ($2a$, $2b$ or $2y$)");
  EXPECT_FALSE(r.Refresh());
  EXPECT_EQ(applied_.size(), 2u);

  // A missing file is treated like a broken version: one report, then silence, with the last good
  // settings kept.
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  EXPECT_EQ(r.Refresh().message(), "no such file or directory");
  EXPECT_FALSE(r.Refresh());

  // The file's return is an ordinary change: Refresh() applies it with no new Load().
  write("web.yml", users("dave"));
  EXPECT_FALSE(r.Refresh());
  ASSERT_EQ(applied_.size(), 3u);
  EXPECT_EQ(applied_[2].users.begin()->first, "dave");
}

TEST_F(ReloaderTest, NamedFilesAreWatchedToo) {
  // The certificate and key hold plain words because the recorder never opens them; only the fact
  // that they changed matters here.
  write("web.yml", "tls_server_config:\n  cert_file: c.pem\n  key_file: k.pem\n");
  write("c.pem", "one");
  write("k.pem", "one");
  Reloader r(path_, recorder(), lookingEvery(std::chrono::seconds(0)));
  ASSERT_FALSE(r.Load());
  EXPECT_FALSE(r.Refresh());
  EXPECT_EQ(applied_.size(), 1u);

  // web.yml itself is untouched, so this second apply can only come from watching k.pem. The
  // length changes as well, from 3 bytes to 6.
  write("k.pem", "second");
  EXPECT_FALSE(r.Refresh());
  EXPECT_EQ(applied_.size(), 2u);

  // Replaced by a rename: another inode.
  write("c.new", "three");
  ASSERT_EQ(::rename((dir_ + "/c.new").c_str(), (dir_ + "/c.pem").c_str()), 0);
  EXPECT_FALSE(r.Refresh());
  EXPECT_EQ(applied_.size(), 3u);

  // Files it no longer names are no longer watched.
  write("web.yml", "tls_server_config:\n  cert_file: c.pem\n  key_file: k2.pem\n");
  // k2.pem does not exist, yet the version is applied, since the recorder accepts any settings.
  // This is the fourth apply, after Load(), k.pem and c.pem; the write to k.pem that follows must
  // not add a fifth.
  EXPECT_FALSE(r.Refresh());
  write("k.pem", "fourth");
  EXPECT_FALSE(r.Refresh());
  EXPECT_EQ(applied_.size(), 4u);
}

TEST_F(ReloaderTest, FailedApplyIsRetriedWhenAFileChanges) {
  write("web.yml", "tls_server_config:\n  cert_file: c.pem\n  key_file: k.pem\n");
  write("k.pem", "half rotated");
  Reloader r(path_, recorder("key does not match"), lookingEvery(std::chrono::seconds(0)));
  EXPECT_EQ(r.Load().message(), "key does not match");
  // The failure is not retried on its own: with the files unchanged, Refresh() neither calls apply
  // nor repeats the error.
  EXPECT_FALSE(r.Refresh());
  EXPECT_EQ(applied_.size(), 1u);
  // Rewriting the key alone triggers the retry. It fails again because this recorder always fails,
  // and the count of 2 shows that apply was really called.
  write("k.pem", "rotated");
  EXPECT_EQ(r.Refresh().message(), "key does not match");
  EXPECT_EQ(applied_.size(), 2u);
}

TEST_F(ReloaderTest, LooksAtMostOncePerInterval) {
  write("web.yml", users("alice"));
  Reloader r(path_, recorder(), lookingEvery(std::chrono::hours(1)));
  ASSERT_FALSE(r.Load());
  write("web.yml", users("bob"));
  // The Load() just before counts as the look for this hour, so bob's version goes unnoticed and
  // no error is returned.
  EXPECT_FALSE(r.Refresh());
  EXPECT_EQ(applied_.size(), 1u);
}

TEST_F(ReloaderTest, TellsOfEachVersionThatARefreshPutsInForce) {
  write("web.yml", users("alice"));
  // Declared before the Reloader because the callback keeps a reference to it.
  std::vector<std::string> told;
  ReloaderOptions o = lookingEvery(std::chrono::seconds(0));
  o.reloaded = [&told](const Settings& s) { told.push_back(Describe(s)); };
  Reloader r(path_, recorder(), std::move(o));
  ASSERT_FALSE(r.Load());
  EXPECT_FALSE(r.Refresh());  // nothing changed
  write("web.yml", "basic_auth_users:\n  bob: plain\n");
  EXPECT_TRUE(r.Refresh());
  write("web.yml", users("bob") + "  carol: " + kHash + "\n");
  EXPECT_FALSE(r.Refresh());
  // Four looks at the file leave one entry: Load() does not tell, nor do the unchanged file and
  // the broken one. Only the version with bob and carol does.
  EXPECT_EQ(told, std::vector<std::string>{"TLS off, 2 users"});
}

TEST(Describe, Table) {
  Settings s;
  EXPECT_EQ(Describe(s), "TLS off, no users");
  s.users["alice"] = kHash;
  EXPECT_EQ(Describe(s), "TLS off, 1 user");
  s.users["bob"] = kHash;
  // An engaged tls with default contents is enough: Describe goes by its presence, and no
  // certificate is named.
  s.tls.emplace();
  EXPECT_EQ(Describe(s), "TLS on, 2 users");
}

// Each row gives the protection lost when going from inForce to next, or an empty string when none
// is. Changing users or tightening the demand on client certificates loses nothing. From verified
// to plain only "TLS" is named, without the client certificates that go with it.
TEST(SwitchedOff, Table) {
  Settings plain;
  Settings tls;
  tls.tls = TlsSettings{};
  Settings users;
  users.users = {{"alice", kHash}};
  Settings both = tls;
  both.users = users.users;
  Settings verified = tls;
  verified.tls->clientAuth = ClientAuth::RequireAndVerify;
  Settings anyCert = tls;
  anyCert.tls->clientAuth = ClientAuth::RequireAny;
  // VerifyIfGiven lets clients in without a certificate, so moving from it to no client check
  // drops no requirement, and the last row wants an empty string.
  Settings ifGiven = tls;
  ifGiven.tls->clientAuth = ClientAuth::VerifyIfGiven;
  Settings otherUsers = both;
  otherUsers.users = {{"bob", kHash}};
  struct Case {
    Settings inForce, next;
    std::string want;
  };
  std::vector<Case> cases{
      {plain, plain, ""},
      {plain, both, ""},
      {both, otherUsers, ""},
      {both, both, ""},
      {both, users, "TLS"},
      {both, tls, "basic authentication"},
      {both, plain, "TLS and basic authentication"},
      {verified, verified, ""},
      {anyCert, verified, ""},
      {verified, anyCert, "required client certificates"},
      {verified, ifGiven, "required client certificates"},
      {anyCert, tls, "required client certificates"},
      {verified, plain, "TLS"},
      {ifGiven, tls, ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(SwitchedOff(cases[i].inForce, cases[i].next), cases[i].want);
  }
}

// A reload that would drop TLS or authentication, on a clock of the test's.
class SwitchOffTest : public ReloaderTest {
 protected:
  using Clock = std::chrono::steady_clock;
  // Shows up as "5s" in the expected messages, so the two must change together.
  static constexpr auto kSettle = std::chrono::seconds(5);
  // The smallest step used on the clock, to stand just before the settle time and then exactly on
  // it.
  static constexpr auto kTick = std::chrono::nanoseconds(1);

  ReloaderOptions options() {
    ReloaderOptions o;
    o.interval = Clock::duration(0);
    o.settle = kSettle;
    // Reads now_ at each call, so a test moves the Reloader's time by adding to now_, with no
    // sleeping.
    o.now = [this] { return now_; };
    o.warn = [this](const std::string& w) { warnings_.push_back(w); };
    return o;
  }

  Clock::time_point now_{};
  std::vector<std::string> warnings_;
};

// Ends in a newline, so further indented keys extend the TLS block and an unindented one starts a
// new block. The files it names are never created: the recorder does not open them.
const std::string kTls = "tls_server_config:\n  cert_file: c.pem\n  key_file: k.pem\n";

TEST_F(SwitchOffTest, EachVersionThatDropsProtection) {
  const std::string users = "basic_auth_users:\n  alice: " + kHash + "\n";
  const std::string verified = kTls + "  client_ca_file: ca.pem\n";
  struct Case {
    std::string name;
    std::string inForce;
    std::string next;
    std::string off;  // what `next` switches off; empty: it applies at once
    bool empty;       // `next` holds no setting: refused however long it stays
  };
  // "Empty" means that no setting is present, so comments and a document marker count as empty. A
  // file with "basic_auth_users: {}" does hold a setting, so it waits out the settle time instead
  // of being refused for good.
  std::vector<Case> cases{
      {"truncated", kTls + users, "", "TLS and basic authentication", true},
      {"comments, blanks and markers only", users, "# authgauge\n\n  # users below\n---\n",
       "basic authentication", true},
      {"half-written: the TLS block alone", kTls + users, kTls, "basic authentication", false},
      {"users without TLS", kTls + users, users, "TLS", false},
      {"one other key, deliberately", kTls + users, "http_server_config:\n  http2: true\n",
       "TLS and basic authentication", false},
      {"users emptied, deliberately", users, "basic_auth_users: {}\n", "basic authentication",
       false},
      {"client certificates no longer required", verified,
       kTls + "  client_auth_type: VerifyClientCertIfGiven\n  client_ca_file: ca.pem\n",
       "required client certificates", false},
      // Nothing to lose: these apply at once.
      {"empty over plain HTTP", "http_server_config:\n  http2: true\n", "", "", false},
      {"other users", users, "basic_auth_users:\n  bob: " + kHash + "\n", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases run in one fixture, so the records are cleared by hand. now_ simply runs on: each
    // case has a new Reloader and only time differences matter.
    applied_.clear();
    warnings_.clear();
    write("web.yml", c.inForce);
    Reloader r(path_, recorder(), options());
    ASSERT_FALSE(r.Load());
    write("web.yml", c.next);
    // The first look at the new version: it either applies at once or starts the wait and says
    // why.
    base::Error err = r.Refresh();
    if (c.off.empty()) {
      EXPECT_FALSE(err) << err.message();
      EXPECT_EQ(applied_.size(), 2u);
      EXPECT_TRUE(warnings_.empty());
      continue;
    }
    EXPECT_EQ(err.message(),
              c.empty ? "the file is empty (no setting in it), and an empty file never switches "
                        "off " +
                            c.off
                      : "this version switches off " + c.off +
                            ", which takes effect only once the file stays unchanged for 5s");
    EXPECT_EQ(applied_.size(), 1u);
    // One nanosecond short of 5s: still nothing applied, and the message is not repeated.
    now_ += kSettle - kTick;
    EXPECT_FALSE(r.Refresh());
    EXPECT_EQ(applied_.size(), 1u);
    // Now exactly 5s have passed, which is enough: a non-empty version applies here and leaves one
    // warning.
    now_ += kTick;
    EXPECT_FALSE(r.Refresh());
    if (c.empty) {
      now_ += std::chrono::hours(1);
      EXPECT_FALSE(r.Refresh());
      EXPECT_EQ(applied_.size(), 1u);
      EXPECT_TRUE(warnings_.empty());
    } else {
      ASSERT_EQ(applied_.size(), 2u);
      EXPECT_EQ(applied_[1], ParseConfig(c.next, dir_ + "/").value);
      EXPECT_EQ(warnings_, std::vector<std::string>{"switched off " + c.off +
                                                    ": the file has stayed unchanged for 5s"});
    }
  }
}

// A rewrite in place caught mid-way is finished long before the settle time:
// the finished file applies and the half one never does.
TEST_F(SwitchOffTest, RewriteFinishedInTime) {
  const std::string users = "basic_auth_users:\n  alice: " + kHash + "\n";
  write("web.yml", kTls + users);
  Reloader r(path_, recorder(), options());
  ASSERT_FALSE(r.Load());
  write("web.yml", kTls);
  EXPECT_TRUE(r.Refresh());
  now_ += std::chrono::seconds(1);
  // Compared with what is in force, TLS and users are both still there, so this version needs no
  // wait. It applies one second after the half-written one was seen.
  write("web.yml", kTls + "basic_auth_users:\n  bob: " + kHash + "\n");
  EXPECT_FALSE(r.Refresh());
  ASSERT_EQ(applied_.size(), 2u);
  EXPECT_EQ(applied_[1].users.begin()->first, "bob");
  // Far past the settle time of the half-written version: had it stayed pending, it would apply
  // now.
  now_ += std::chrono::hours(1);
  EXPECT_FALSE(r.Refresh());
  EXPECT_EQ(applied_.size(), 2u);
  EXPECT_TRUE(warnings_.empty());
}

// The settle time counts from the last change of what would apply.
TEST_F(SwitchOffTest, AnotherSwitchOffStartsTheWaitAnew) {
  write("web.yml", kTls + "basic_auth_users:\n  alice: " + kHash + "\n");
  Reloader r(path_, recorder(), options());
  ASSERT_FALSE(r.Load());
  write("web.yml", kTls);
  EXPECT_TRUE(r.Refresh());
  now_ += std::chrono::seconds(3);
  // Still without users, but a different version, so the wait restarts at 3s.
  write("web.yml", kTls + "  min_version: TLS13\n");
  EXPECT_TRUE(r.Refresh());
  now_ += std::chrono::seconds(3);
  // At 6s the first version would be due, but the second has waited only 3s. At 8s it has waited
  // its full 5s and applies, with a single warning for both.
  EXPECT_FALSE(r.Refresh());
  EXPECT_EQ(applied_.size(), 1u);
  now_ += std::chrono::seconds(2);
  EXPECT_FALSE(r.Refresh());
  ASSERT_EQ(applied_.size(), 2u);
  EXPECT_EQ(applied_[1].tls->minVersion, TlsVersion::Tls13);
  EXPECT_EQ(warnings_.size(), 1u);
  // What is in force now has no users: an empty file has nothing more to
  // switch off but TLS, and still never does.
  write("web.yml", "");
  EXPECT_EQ(r.Refresh().message(),
            "the file is empty (no setting in it), and an empty file never switches off TLS");
}

}  // namespace
}  // namespace web

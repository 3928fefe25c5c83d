/*
 * Holds the parser of single sshd log lines to a table of line shapes and to the counting rule of
 * CountLogins. A row gives the result, method, user kind, source address and invalid-user flag
 * expected of its line, with Want and InvalidUserLine filling in what the row leaves out. The last
 * test takes the same lines as raw material, adds random ones, and checks that the parser's result
 * agrees with CountLogins. A row added to the table is thus tested twice, once for its exact
 * fields and once against the counting rule.
 */
#include "metrics/login_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "metrics/counters.h"

namespace metrics {

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// LoginLine. Inside the unnamed namespace below it would not be found, and failures would print
// without these words.
void PrintTo(const LoginLine& l, std::ostream* os) {
  // Indexed by the number of the Result value, so the words must keep the order of that enum. A
  // new value without a word here would read past the end.
  static const char* const results[] = {"none", "success", "failed"};
  *os << "{" << results[static_cast<int>(l.result)] << ", " << MethodLabel(l.method) << ", "
      << UserLabel(l.user) << (l.invalidUser ? ", invalid user line" : "") << ", source \""
      << l.source << "\"}";
}

namespace {

using Result = LoginLine::Result;
constexpr Result kNone = Result::None, kSuccess = Result::Success, kFailed = Result::Failed;

// The row owns its line, but want.source is a view. It stays valid because the rows take it from
// string literals, which live as long as the program.
struct Case {
  std::string line;
  LoginLine want;
};

// The defaults describe a line that counts but does not have the shape of an sshd login line:
// Want(kFailed) means failed, method and user Other, and an empty source. Accepted rows also leave
// the source empty, even where the line holds an address, since the parser reports one for
// failures alone.
LoginLine Want(Result result, Method method = Method::Other, UserKind user = UserKind::Other,
               std::string_view source = {}) {
  // Filled by position, so this depends on the order of the fields in LoginLine; the false is
  // invalidUser.
  return {result, method, user, false, source};
}

// Leaves method, user and source at the defaults of LoginLine, so these rows also check that the
// address in an "Invalid user" line is not reported as a source. The result is a separate matter:
// with the user name "Failed" the line is flagged and still counts as a failed login.
LoginLine InvalidUserLine(Result result = kNone) {
  LoginLine l;
  l.result = result;
  l.invalidUser = true;
  return l;
}

// Built on the first call and kept until the program ends, so the tests can share the rows by
// reference.
const std::vector<Case>& cases() {
  using M = Method;
  using U = UserKind;
  static const std::vector<Case> table = {
      // OpenSSH 7.4 and later: " ssh2" always, ": INFO" after it when sshd
      // knows the key.
      {"Accepted publickey for alice from 10.0.0.1 port 50000 ssh2: RSA "
       "SHA256:Xm3bH0Dx3Yq0o9Vq6Jc2kq1w8B8tq2WfZcG1c3ZkQ8s",
       Want(kSuccess, M::Publickey)},
      {"Accepted publickey for root from 2001:db8::7 port 41022 ssh2: ED25519-CERT SHA256:abc "
       "ID alice from 10.0.0.9 port 1 (serial 7) CA ED25519 SHA256:def",
       Want(kSuccess, M::Publickey, U::Root)},
      {"Accepted password for bob from 192.0.2.4 port 2222 ssh2", Want(kSuccess, M::Password)},
      {"Accepted keyboard-interactive/pam for carol from 198.51.100.9 port 60001 ssh2",
       Want(kSuccess, M::KeyboardInteractive)},
      {"Accepted hostbased for dave from 10.1.2.3 port 1022 ssh2: ECDSA SHA256:q1w2e3",
       Want(kSuccess, M::Hostbased)},
      {"Accepted gssapi-with-mic for erin from fe80::1%eth0 port 5000 ssh2",
       Want(kSuccess, M::GssapiWithMic)},
      {"Accepted none for guest from 10.0.0.3 port 7 ssh2", Want(kSuccess, M::None)},
      {"Failed password for root from 203.0.113.5 port 22022 ssh2",
       Want(kFailed, M::Password, U::Root, "203.0.113.5")},
      {"Failed password for invalid user admin from 2001:db8:0:1::42 port 51515 ssh2",
       Want(kFailed, M::Password, U::Invalid, "2001:db8:0:1::42")},
      {"Failed none for invalid user oracle from 198.51.100.23 port 40000 ssh2",
       Want(kFailed, M::None, U::Invalid, "198.51.100.23")},
      {"Failed publickey for alice from ::ffff:10.0.0.1 port 50001 ssh2: RSA SHA256:Xm3bH0",
       Want(kFailed, M::Publickey, U::Other, "::ffff:10.0.0.1")},
      {"Failed keyboard-interactive/pam for invalid user test from 192.0.2.77 port 3333 ssh2",
       Want(kFailed, M::KeyboardInteractive, U::Invalid, "192.0.2.77")},
      {"Failed hostbased for dave from 10.1.2.3 port 1 ssh2",
       Want(kFailed, M::Hostbased, U::Other, "10.1.2.3")},
      {"Failed gssapi-with-mic for root from 10.1.2.4 port 2 ssh2",
       Want(kFailed, M::GssapiWithMic, U::Root, "10.1.2.4")},
      // A method sshd does not know (a client may ask for any) or that a
      // patched sshd adds.
      {"Failed gssapi-keyex for frank from 10.9.8.7 port 4444 ssh2",
       Want(kFailed, M::Other, U::Other, "10.9.8.7")},
      {"Failed  for invalid user x from 10.9.8.6 port 4 ssh2",
       Want(kFailed, M::Other, U::Invalid, "10.9.8.6")},
      // User names with spaces, the empty name, names that hold sshd's own
      // words: the address is the rightmost that fits.
      {"Failed password for invalid user john smith from 192.0.2.8 port 1234 ssh2",
       Want(kFailed, M::Password, U::Invalid, "192.0.2.8")},
      {"Failed password for invalid user  from 192.0.2.11 port 1235 ssh2",
       Want(kFailed, M::Password, U::Invalid, "192.0.2.11")},
      {"Failed password for invalid user x from 1.2.3.4 port 22 ssh2 from 192.0.2.9 port 5555 "
       "ssh2",
       Want(kFailed, M::Password, U::Invalid, "192.0.2.9")},
      {"Failed password for root from 9.9.9.9 port 1 from 192.0.2.10 port 7 ssh2",
       Want(kFailed, M::Password, U::Other, "192.0.2.10")},
      {"Failed password for rooted from 192.0.2.12 port 8 ssh2",
       Want(kFailed, M::Password, U::Other, "192.0.2.12")},
      // OpenSSH 6.2 to 7.3: " ssh1" for protocol 1.
      {"Failed password for root from 192.0.2.1 port 1022 ssh1",
       Want(kFailed, M::Password, U::Root, "192.0.2.1")},
      {"Accepted password for alice from 192.0.2.1 port 1021 ssh1", Want(kSuccess, M::Password)},
      // Before 6.2, protocol 1: nothing after the port, or " ruser NAME"
      // (rhosts); its methods have names of their own.
      {"Failed password for root from 192.0.2.2 port 1023",
       Want(kFailed, M::Password, U::Root, "192.0.2.2")},
      {"Accepted rsa for alice from 192.0.2.3 port 1024", Want(kSuccess)},
      {"Accepted rhosts-rsa for root from 192.0.2.3 port 1020 ruser alice",
       Want(kSuccess, M::Other, U::Root)},
      // Both words: a success; the shape only where "Accepted" leads.
      {"Accepted password for Failed from 192.0.2.30 port 1 ssh2", Want(kSuccess, M::Password)},
      {"Failed password for Accepted from 192.0.2.31 port 2 ssh2", Want(kSuccess)},
      {"Failed password for invalid user Accepted from 192.0.2.32 port 3 ssh2", Want(kSuccess)},
      // Counted by the rules, but not sshd's shape: Other, no source.
      {"pam_systemd(sshd:session): Failed to create session: Connection timed out", Want(kFailed)},
      {"Jan 10 12:00:00 host sshd[123]: Failed password for root from 1.2.3.4 port 22 ssh2",
       Want(kFailed)},
      {" Failed password for root from 1.2.3.4 port 22 ssh2", Want(kFailed)},
      {"FailedX password for root from 1.2.3.4 port 22 ssh2", Want(kFailed)},
      {"AcceptedXpassword for root from 1.2.3.4 port 22 ssh2", Want(kSuccess)},
      {"Rejected password for root from 1.2.3.4 port 22 ssh2: Accepted", Want(kSuccess)},
      {"Failed password for root from 1.2.3.4 port  ssh2", Want(kFailed)},
      {"Failed password for root from 1.2.3.4 port 22 ssh3", Want(kFailed)},
      {"Failed password for root from 1.2.3.4 port 22 ssh2 [preauth]", Want(kFailed)},
      {"Failed password for root from 1.2.3.4 port x ssh2", Want(kFailed)},
      {"Failed password for root from  port 22 ssh2", Want(kFailed)},
      {"Failed password for root", Want(kFailed)},
      {"Failed password", Want(kFailed)},
      {"Failed", Want(kFailed)},
      {"Accepted publickey for alice", Want(kSuccess)},
      {"xxAcceptedxx", Want(kSuccess)},
      // "Partial" and "Postponed" count only when the user name holds a word.
      {"Partial publickey for alice from 10.0.0.1 port 50000 ssh2: RSA SHA256:x", Want(kNone)},
      {"Postponed keyboard-interactive for Failed from 10.0.0.2 port 2 ssh2 [preauth]",
       Want(kFailed)},
      // sshd's "Invalid user" line: with " port N" from 7.3, without before.
      {"Invalid user admin from 203.0.113.50 port 44444", InvalidUserLine()},
      {"Invalid user admin from 203.0.113.50", InvalidUserLine()},
      {"Invalid user ubnt from 2001:db8::99 port 2", InvalidUserLine()},
      {"Invalid user  from 192.0.2.1 port 3", InvalidUserLine()},
      {"Invalid user a b from c from 192.0.2.1 port 3", InvalidUserLine()},
      {"Invalid user Failed from 192.0.2.1 port 4", InvalidUserLine(kFailed)},
      {"Invalid user admin", Want(kNone)},
      {"Invalid user admin from 192.0.2.1 port", Want(kNone)},
      {"Invalid user admin from 192.0.2.1 port 22 [preauth]", Want(kNone)},
      {"sshd[1]: Invalid user admin from 192.0.2.1 port 22", Want(kNone)},
      {"invalid user admin from 192.0.2.1 port 22", Want(kNone)},
      // Neither word.
      {"", Want(kNone)},
      {"Server listening on 0.0.0.0 port 22.", Want(kNone)},
      {"Disconnected from invalid user admin 192.0.2.1 port 22 [preauth]", Want(kNone)},
      {"failed password for root from 1.2.3.4 port 22 ssh2", Want(kNone)},
      {"Accep ted Fail ed", Want(kNone)},
  };
  return table;
}

TEST(ParseLoginLine, Table) {
  for (const Case& c : cases()) {
    EXPECT_EQ(ParseLoginLine(c.line), c.want) << c.line;
  }
}

// The source is a view into the line passed in, not a copy, so a caller must keep that line alive
// and unchanged while using it. The line is a named variable here for the same reason.
TEST(ParseLoginLine, SourcePointsIntoTheLine) {
  std::string line = "Failed password for root from 203.0.113.5 port 22 ssh2";
  LoginLine got = ParseLoginLine(line);
  // Checked first, so that the pointer comparison below is made on the right text.
  ASSERT_EQ(got.source, "203.0.113.5");
  // Both sides are char pointers, which EXPECT_EQ compares by address and not by content. The
  // address starts at offset 30, after "Failed password for root from ".
  EXPECT_EQ(got.source.data(), line.data() + line.find("203."));
}

// Both lists follow the numeric order of their enums, starting at 0. A value added to an enum
// needs its label at the same place here, or the loop compares the wrong words or runs past the
// list.
TEST(ParseLoginLine, LabelsNameEachValue) {
  const char* methods[] = {"password",  "publickey",       "keyboard-interactive",
                           "hostbased", "gssapi-with-mic", "none",
                           "other"};
  for (size_t i = 0; i < kMethods; ++i) {
    EXPECT_EQ(MethodLabel(static_cast<Method>(i)), methods[i]);
  }
  const char* users[] = {"root", "invalid", "other"};
  for (size_t i = 0; i < kUserKinds; ++i) EXPECT_EQ(UserLabel(static_cast<UserKind>(i)), users[i]);
}

// Summed over method and user, the lines count as the rules count them: a
// line's result is what CountLogins makes of it, wherever the words sit, and
// the shape only ever adds to a line that starts the way it counts.
TEST(ParseLoginLine, ResultIsTheCountingRule) {
  // Halves such as "Accep" and "ted" make a word when they land side by side and none when
  // something falls between them. No piece holds a line feed, so a built line stays one line and
  // CountLogins can count it at most once. The zero byte is built by length, since a plain literal
  // would end before it.
  const std::string pieces[] = {
      "Accepted",
      "Failed",
      "Accep",
      "ted",
      "Fail",
      "ed",
      "Partial",
      "Invalid user ",
      " for ",
      " from ",
      "invalid user ",
      "root",
      " port ",
      "22",
      " ssh2",
      ": ",
      "password",
      "keyboard-interactive/pam",
      " ",
      "x y",
      "2001:db8::1",
      "192.0.2.1",
      std::string(1, '\0'),
      "\r",
      "\t",
  };
  // A fixed seed, so that a failing line turns up again on the next run.
  std::mt19937 rng(20251214);
  // Both bounds are inclusive, hence the minus one for the index. A count of 0 leaves the line as
  // it started, which lets the empty line through as well.
  std::uniform_int_distribution<size_t> count(0, 12), pick(0, std::size(pieces) - 1);
  // Whole lines of the table, with random pieces before, inside or after.
  std::vector<std::string> lines;
  // The table's lines also go in unchanged, ahead of the built ones.
  for (const Case& c : cases()) lines.push_back(c.line);
  for (int i = 0; i < 20000; ++i) {
    std::string line;
    if (i % 4 == 0) line = cases()[i % cases().size()].line;
    for (size_t n = count(rng); n > 0; --n) {
      // Made anew for each piece because the line has grown; line.size() itself is a valid
      // position and means the end.
      std::uniform_int_distribution<size_t> at(0, line.size());
      line.insert(i % 2 ? at(rng) : line.size(), pieces[pick(rng)]);
    }
    lines.push_back(line);
  }
  for (const std::string& line : lines) {
    LoginLine got = ParseLoginLine(line);
    LoginCounts counts = CountLogins(line);
    // Success is looked at first, in keeping with the rule that a line with both words is a
    // success.
    Result want = counts.success ? kSuccess : counts.failed ? kFailed : kNone;
    ASSERT_EQ(got.result, want) << line;
    // This holds in one direction only: Other for both proves nothing, since lines without the
    // shape give it too. A known method or user demands that the line start with the word it was
    // counted by. "Failed password for root" with "Accepted" further on counts as a success, so it
    // must come back as Other for both.
    if (got.method != Method::Other || got.user != UserKind::Other) {
      ASSERT_TRUE(line.starts_with(got.result == kSuccess ? "Accepted " : "Failed ")) << line;
    }
    // An empty source is allowed even on a failed line, as when the port is missing.
    if (!got.source.empty()) {
      ASSERT_TRUE(got.result == kFailed && line.starts_with("Failed ")) << line;
      // The view must lie inside the line. Its start is strictly past the line's start because
      // "Failed " comes before it, while its end may touch the line's end.
      ASSERT_TRUE(got.source.data() > line.data() &&
                  got.source.data() + got.source.size() <= line.data() + line.size())
          << line;
      // A space would mean that part of the user name or of the text around the address was taken
      // along.
      ASSERT_EQ(got.source.find(' '), std::string_view::npos) << line;
    }
    // The result is left out here because this flag goes with any of them: a user name holding
    // "Accepted" or "Failed" makes the same line count.
    if (got.invalidUser) {
      ASSERT_TRUE(line.starts_with("Invalid user ")) << line;
    }
  }
}

}  // namespace
}  // namespace metrics

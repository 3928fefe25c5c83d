#include "metrics/counters.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace metrics {
namespace {

TEST(CountNewlines, Table) {
  struct Case {
    const char* output;
    int64_t want;
  } cases[] = {
      {"101\n202\n303\n", 3},
      {"", 0},
      {"101\n202\n303", 2},  // a last line without a newline is not counted
      {"\n", 1},
      {"4242", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CountNewlines(c.output), c.want) << c.output;
}

struct LoginCase {
  std::string output;
  int64_t success;
  int64_t failed;
};

const std::vector<LoginCase>& loginCases() {
  static const std::vector<LoginCase> cases = {
      {"", 0, 0},  // an empty window
      {"Accepted publickey for alice\nFailed password for bob\n"
       "Failed password for invalid user eve\nServer listening on 0.0.0.0 port 22.\n",
       1, 2},
      {"Accepted password for alice", 1, 0},  // a last line without a newline
      {"Failed password for bob", 0, 1},
      {"Failed once, then Accepted\n", 1, 0},  // both words: a success
      {"Accepted, then Failed\n", 1, 0},
      {"accepted failed\nACCEPTED FAILED\nAccept Fail\n", 0, 0},  // exact case only
      {"\n\n\n", 0, 0},
      {"Failed Failed Failed\nAcceptedAccepted\n", 1, 1},  // once per line
      {"Acce\npted Fai\nled\n", 0, 0},                     // a word across lines is none
      {"xxAcceptedxx\r\n", 1, 0},
      {std::string("\0Failed\0\n", 9), 0, 1},
      {"Connection closed\nFailed\n\nAccepted\n", 1, 1},
      // Both words on a line that is not the first of the read: whole, such a
      // line sits among the lines searched at once; split, it crosses pieces.
      {"x\nFailed once, then Accepted\n", 1, 0},
      {"x\nFailed once, then Accepted\ny\n", 1, 0},
      {"Failed\nFailed, Accepted\nAccepted, Failed\nFailed\nx\n", 2, 2},
  };
  return cases;
}

TEST(CountLogins, Table) {
  for (const LoginCase& c : loginCases()) {
    LoginCounts got = CountLogins(c.output);
    EXPECT_EQ(got.success, c.success) << c.output;
    EXPECT_EQ(got.failed, c.failed) << c.output;
  }
}

// Feeds the output in pieces of the given sizes (the last one takes the rest).
LoginCounts feedPieces(const std::string& output, const std::vector<size_t>& sizes) {
  LoginCounter counter;
  size_t at = 0;
  for (size_t n : sizes) {
    n = std::min(n, output.size() - at);
    counter.Feed(std::string_view(output).substr(at, n));
    at += n;
  }
  counter.Feed(std::string_view(output).substr(at));
  return counter.Finish();
}

TEST(LoginCounter, EveryTwoAndThreeWaySplitCountsAsWhole) {
  for (const LoginCase& c : loginCases()) {
    for (size_t i = 0; i <= c.output.size(); ++i) {
      for (size_t j = 0; i + j <= c.output.size(); ++j) {
        LoginCounts got = feedPieces(c.output, {i, j});
        ASSERT_EQ(got.success, c.success) << c.output << " split " << i << "+" << j;
        ASSERT_EQ(got.failed, c.failed) << c.output << " split " << i << "+" << j;
      }
    }
  }
}

TEST(LoginCounter, WordsCutIntoSingleBytes) {
  LoginCounter counter;
  for (char ch : std::string("Failed x\nnot this\nxAccepted Failed\nxxAccepted")) {
    counter.Feed(std::string_view(&ch, 1));
  }
  LoginCounts got = counter.Finish();
  EXPECT_EQ(got.success, 2);
  EXPECT_EQ(got.failed, 1);
}

// The rule as plainly stated, to check the streaming counter against.
LoginCounts countPlainly(const std::string& output) {
  LoginCounts c;
  size_t start = 0;
  for (;;) {
    size_t nl = output.find('\n', start);
    std::string line =
        output.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (line.find("Accepted") != std::string::npos) {
      ++c.success;
    } else if (line.find("Failed") != std::string::npos) {
      ++c.failed;
    }
    if (nl == std::string::npos) return c;
    start = nl + 1;
  }
}

TEST(LoginCounter, RandomOutputsInRandomPiecesMatchThePlainRule) {
  const char* tokens[] = {"Accepted", "Failed", "Acc", "epted", "Fail", "ed", "accepted",
                          "\n",       "\n",     " ",   "x",     "A",    "F"};
  std::mt19937 rng(12345);
  for (int round = 0; round < 2000; ++round) {
    std::string output;
    int n = static_cast<int>(rng() % 40);
    for (int k = 0; k < n; ++k) output += tokens[rng() % std::size(tokens)];
    std::vector<size_t> sizes;
    for (size_t left = output.size(); left > 0;) {
      size_t s = 1 + rng() % 12;
      sizes.push_back(s);
      left -= std::min(s, left);
    }
    LoginCounts want = countPlainly(output);
    LoginCounts got = feedPieces(output, sizes);
    ASSERT_EQ(got.success, want.success) << output;
    ASSERT_EQ(got.failed, want.failed) << output;
  }
}

}  // namespace
}  // namespace metrics

// The cost of reading one journal line's login shape (ParseLoginLine) beside
// its floor, the counting rules' word search on the same line, and beside
// CountLogins over the same lines as one run of text. Lines holding neither
// word are the journal's usual; a second set has one line in ten of sshd's
// Accepted/Failed shapes and one in twenty an "Invalid user" line.
//
// usage: bench_login_line LINES ROUNDS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/counters.h"
#include "metrics/login_line.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kQuiet[] = {
    "pam_unix(sshd:session): session opened for user alice(uid=1000) by (uid=0)",
    "Connection closed by 10.0.0.5 port 50004 [preauth]",
    "Received disconnect from 198.51.100.7 port 40112:11: Bye Bye [preauth]",
    "Disconnected from user alice 10.0.0.5 port 50004",
    "pam_unix(sshd:session): session closed for user alice",
    "Server listening on :: port 22.",
};
const char* const kLoud[] = {
    "Failed password for root from 203.0.113.5 port 22022 ssh2",
    "Failed password for invalid user admin from 2001:db8:0:1::42 port 51515 ssh2",
    "Accepted publickey for alice from 10.0.0.1 port 50000 ssh2: ED25519 "
    "SHA256:Xm3bH0Dx3Yq0o9Vq6Jc2kq1w8B8tq2WfZcG1c3ZkQ8s",
    "Failed none for invalid user oracle from 198.51.100.23 port 40000 ssh2",
};
const char* const kInvalid = "Invalid user admin from 203.0.113.50 port 44444";

// The lines, newline-terminated, in one buffer; `views` holds each line.
struct Lines {
  std::string text;
  std::vector<std::string_view> views;
};

Lines makeLines(size_t n, bool loud) {
  Lines l;
  std::vector<size_t> ends;
  for (size_t i = 0; i < n; ++i) {
    if (loud && i % 10 == 0) {
      l.text += kLoud[(i / 10) % std::size(kLoud)];
    } else if (loud && i % 20 == 5) {
      l.text += kInvalid;
    } else {
      l.text += kQuiet[i % std::size(kQuiet)];
    }
    ends.push_back(l.text.size());
    l.text += '\n';
  }
  size_t start = 0;
  for (size_t end : ends) {
    l.views.emplace_back(l.text.data() + start, end - start);
    start = end + 1;
  }
  return l;
}

volatile int64_t sink;

template <class F>
double nsPerLine(const Lines& l, F&& f) {
  auto t0 = Clock::now();
  int64_t acc = f(l);
  double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
  sink = acc;
  return ns / l.views.size();
}

int64_t parseAll(const Lines& l) {
  int64_t acc = 0;
  for (std::string_view line : l.views) {
    metrics::LoginLine got = metrics::ParseLoginLine(line);
    acc += static_cast<int>(got.result) + static_cast<int>(got.method) + got.source.size() +
           got.invalidUser;
  }
  return acc;
}

int64_t searchAll(const Lines& l) {
  int64_t acc = 0;
  for (std::string_view line : l.views) {
    if (line.find("Accepted") != std::string_view::npos) {
      acc += 1;
    } else if (line.find("Failed") != std::string_view::npos) {
      acc += 2;
    }
  }
  return acc;
}

int64_t countAll(const Lines& l) {
  metrics::LoginCounts c = metrics::CountLogins(l.text);
  return c.success + c.failed;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  std::printf("%zu lines, median of %d rounds, ns per line\n\n", n, rounds);
  std::printf("| lines | ParseLoginLine | word search per line | CountLogins over the run |\n");
  std::printf("|---|---|---|---|\n");
  for (bool loud : {false, true}) {
    Lines l = makeLines(n, loud);
    std::vector<double> parse, search, count;
    for (int r = 0; r < rounds; ++r) {  // interleaved, so that all see the same load
      parse.push_back(nsPerLine(l, parseAll));
      search.push_back(nsPerLine(l, searchAll));
      count.push_back(nsPerLine(l, countAll));
    }
    std::printf("| %s | %.1f | %.1f | %.1f |\n",
                loud ? "1 in 10 sshd's shapes, 1 in 20 Invalid user" : "neither word",
                median(parse), median(search), median(count));
  }
}

// The hour's failed-login sources in fixed memory, against streams of known
// content: the distinct count at 100 to 1,000,000 addresses, the busiest
// address's lines when it holds 1%, 5% and 50% of a 1,000,000-line hour
// (spread over the hour or in bursts), the memory held and the process's
// anonymous memory growth, Get() time and Add() throughput.
//
// usage: bench_failed_sources [SEEDS]    (default 5)
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "metrics/failed_sources.h"

namespace {

// This thread's CPU time: the machine is shared, so wall time would count
// the other work running too.
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}
using metrics::FailedSources;

constexpr int64_t kNow = 1'700'000'000;  // the end of the hour
constexpr int64_t kHour = FailedSources::kHour;

// Distinct addresses from distinct numbers: a quarter IPv6, the rest IPv4,
// scattered over the address space by an odd multiplier (a bijection).
std::string address(uint32_t n, uint32_t salt) {
  uint32_t x = (n * 2654435761u) ^ salt;
  char buf[64];
  if (n % 4 == 3) {
    std::snprintf(buf, sizeof buf, "2001:db8:%x::%x:%x", salt & 0xffff, x >> 16, x & 0xffff);
  } else {
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", x >> 24, (x >> 16) & 255, (x >> 8) & 255,
                  x & 255);
  }
  return buf;
}

struct Line {
  int64_t second;
  uint32_t source;  // index into the stream's addresses
};

struct Stream {
  std::vector<std::string> addresses;
  std::vector<Line> lines;  // in the order the journal gives them: by time
};

void byTime(Stream& s) {
  std::stable_sort(s.lines.begin(), s.lines.end(),
                   [](const Line& a, const Line& b) { return a.second < b.second; });
}

int64_t anywhereInHour(std::mt19937_64& rng) {
  return kNow - std::uniform_int_distribution<int64_t>(0, kHour - 1)(rng);
}

// n distinct addresses, each with 1 to 3 lines spread over the hour.
Stream distinctStream(uint32_t n, std::mt19937_64& rng) {
  Stream s;
  uint32_t salt = static_cast<uint32_t>(rng());
  for (uint32_t i = 0; i < n; ++i) {
    s.addresses.push_back(address(i, salt));
    for (int k = std::uniform_int_distribution<int>(1, 3)(rng); k > 0; --k) {
      s.lines.push_back({anywhereInHour(rng), i});
    }
  }
  byTime(s);
  return s;
}

enum class Shape { Spread, TopInBursts, AllInBursts, Flood };
const char* shapeName(Shape s) {
  switch (s) {
    case Shape::Spread: return "spread";
    case Shape::TopInBursts: return "top in 4 bursts";
    case Shape::AllInBursts: return "all in 5 bursts";
    case Shape::Flood: return "others flood 1 min";
  }
  return "";
}

// 1,000,000 lines: the top address holds `share` of them; 50 others hold
// 0.3% each (a botnet's busier members), the rest come from 300,000
// addresses at random. Spread: every line anywhere in the hour. Top in
// bursts: the top's lines in 4 two-minute bursts, the others spread. All in
// bursts: every line in one of 5 three-minute bursts. Flood: the top spread,
// the others all within one minute.
Stream topStream(double share, Shape shape, std::mt19937_64& rng, int64_t& topLines) {
  constexpr int64_t kLines = 1'000'000;
  constexpr uint32_t kBusy = 50, kMany = 300'000;
  Stream s;
  uint32_t salt = static_cast<uint32_t>(rng());
  for (uint32_t i = 0; i < 1 + kBusy + kMany; ++i) s.addresses.push_back(address(i, salt));
  topLines = std::llround(kLines * share);
  int64_t busyLines = std::llround(kLines * 0.003);
  std::vector<int64_t> bursts;
  int burstCount = shape == Shape::TopInBursts ? 4 : 5;
  for (int b = 0; b < burstCount; ++b) bursts.push_back(anywhereInHour(rng) - 180);
  auto inBurst = [&](int64_t length) {
    int64_t start = bursts[std::uniform_int_distribution<size_t>(0, bursts.size() - 1)(rng)];
    return start + std::uniform_int_distribution<int64_t>(0, length - 1)(rng);
  };
  int64_t flood = anywhereInHour(rng) / 60 * 60;
  auto when = [&](bool top) {
    switch (shape) {
      case Shape::Spread: return anywhereInHour(rng);
      case Shape::TopInBursts: return top ? inBurst(120) : anywhereInHour(rng);
      case Shape::AllInBursts: return inBurst(180);
      case Shape::Flood:
        return top ? anywhereInHour(rng)
                   : flood + std::uniform_int_distribution<int64_t>(0, 59)(rng);
    }
    return kNow;
  };
  for (int64_t i = 0; i < topLines; ++i) s.lines.push_back({when(true), 0});
  for (uint32_t b = 1; b <= kBusy; ++b) {
    for (int64_t i = 0; i < busyLines; ++i) s.lines.push_back({when(false), b});
  }
  std::uniform_int_distribution<uint32_t> many(1 + kBusy, kBusy + kMany);
  while (static_cast<int64_t>(s.lines.size()) < kLines) s.lines.push_back({when(false), many(rng)});
  // Bursts may start before the hour: their lines are stamped within it.
  for (Line& l : s.lines) l.second = std::clamp(l.second, kNow - kHour + 1, kNow);
  byTime(s);
  return s;
}

void feed(FailedSources& f, const Stream& s) {
  for (const Line& l : s.lines) f.Add(l.second, s.addresses[l.source]);
}

double errorPct(int64_t got, int64_t want) { return 100.0 * (got - want) / want; }

long rssAnonKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("RssAnon:", 0) == 0) return std::atol(line.c_str() + 8);
  }
  return -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int seeds = argc > 1 ? std::atoi(argv[1]) : 5;
  bool ok = true;
  // Large blocks always come fresh from the kernel, never from memory that
  // an earlier, freed one had touched: the growth of RssAnon is then the
  // pages this sketch touches.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);

  std::printf("== distinct sources (%d seeds; each address 1-3 lines spread over the hour)\n",
              seeds);
  std::printf("| addresses | estimates | error: mean abs | error: worst |\n|---|---|---|---|\n");
  for (uint32_t n : {100u, 1'000u, 10'000u, 100'000u, 1'000'000u}) {
    std::vector<double> errors;
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (int seed = 1; seed <= seeds; ++seed) {
      std::mt19937_64 rng(seed * 1000 + n);
      Stream s = distinctStream(n, rng);
      FailedSources f;
      f.Reset(kNow);
      feed(f, s);
      int64_t got = f.Get().sources;
      lo = std::min(lo, got), hi = std::max(hi, got);
      errors.push_back(errorPct(got, n));
    }
    double mean = 0, worst = 0;
    for (double e : errors)
      mean += std::abs(e) / errors.size(), worst = std::max(worst, std::abs(e));
    ok = ok && worst <= 2;
    std::printf("| %u | %lld–%lld | %.3f%% | %.3f%% |\n", n, static_cast<long long>(lo),
                static_cast<long long>(hi), mean, worst);
  }

  std::printf("\n== busiest source among 1,000,000 lines (%d seeds)\n", seeds);
  std::printf("| share | shape | true lines | error: mean | error: worst abs |\n");
  std::printf("|---|---|---|---|---|\n");
  for (Shape shape : {Shape::Spread, Shape::TopInBursts, Shape::AllInBursts, Shape::Flood}) {
    for (double share : {0.01, 0.05, 0.5}) {
      double mean = 0, worst = 0;
      int64_t truth = 0;
      for (int seed = 1; seed <= seeds; ++seed) {
        std::mt19937_64 rng(seed * 7919 + static_cast<int>(shape) * 131 + share * 1000);
        Stream s = topStream(share, shape, rng, truth);
        FailedSources f;
        f.Reset(kNow);
        feed(f, s);
        double e = errorPct(f.Get().topSource, truth);
        mean += e / seeds;
        worst = std::max(worst, std::abs(e));
      }
      if (shape != Shape::Flood) ok = ok && worst <= 1;
      std::printf("| %.0f%% | %s | %lld | %+.3f%% | %.3f%% |\n", share * 100, shapeName(shape),
                  static_cast<long long>(truth), mean, worst);
    }
  }

  std::printf("\n== memory and time at 1,000,000 distinct addresses (2,000,000 lines)\n");
  std::mt19937_64 rng(42);
  Stream s = distinctStream(1'000'000, rng);
  // The lines' addresses one after the other, as a reader hands them over:
  // Add() is timed, not the stream's lookups.
  std::string text;
  std::vector<std::pair<size_t, size_t>> spans;
  for (const Line& l : s.lines) {
    spans.emplace_back(text.size(), s.addresses[l.source].size());
    text += s.addresses[l.source];
  }
  long before = rssAnonKb();
  auto* f = new FailedSources;
  f->Reset(kNow);
  double t0 = cpuSeconds();
  for (size_t i = 0; i < s.lines.size(); ++i) {
    f->Add(s.lines[i].second, std::string_view(text).substr(spans[i].first, spans[i].second));
  }
  double addSec = cpuSeconds() - t0;
  double g0 = cpuSeconds();
  FailedSources::Summary first = f->Get();
  double firstUs = (cpuSeconds() - g0) * 1e6;
  std::vector<double> gets;
  for (int i = 0; i < 500; ++i) {
    f->Add(kNow - i, s.addresses[i]);  // something changed: no cached answer
    g0 = cpuSeconds();
    (void)f->Get();
    gets.push_back((cpuSeconds() - g0) * 1e6);
  }
  constexpr int kCached = 1'000'000;
  g0 = cpuSeconds();
  int64_t sum = 0;
  for (int i = 0; i < kCached; ++i) sum += f->Get().sources;
  double cachedNs = (cpuSeconds() - g0) * 1e9 / kCached;
  long after = rssAnonKb();
  size_t bytes = f->MemoryBytes();
  ok = ok && bytes <= 2u << 20 && sum == kCached * f->Get().sources;
  std::sort(gets.begin(), gets.end());
  std::printf("| measure | value |\n|---|---|\n");
  std::vector<int> lines(s.addresses.size());
  for (const Line& l : s.lines) ++lines[l.source];
  std::printf("| answer | %lld sources (%+.3f%%), top %lld (true %d) |\n",
              static_cast<long long>(first.sources), errorPct(first.sources, 1'000'000),
              static_cast<long long>(first.topSource),
              *std::max_element(lines.begin(), lines.end()));
  std::printf("| MemoryBytes() | %zu (%.2f MiB) |\n", bytes, bytes / 1048576.0);
  std::printf("| RssAnon growth | %ld kB |\n", after - before);
  std::printf("| Add(), CPU | %.1f M lines/s (%.0f ns a line) |\n", s.lines.size() / addSec / 1e6,
              addSec * 1e9 / s.lines.size());
  std::printf("| Get() after a change, CPU, median / p99 of 500 | %.0f / %.0f us |\n", median(gets),
              gets[gets.size() * 99 / 100]);
  std::printf("| first Get(), CPU | %.0f us |\n", firstUs);
  std::printf("| Get() unchanged, CPU | %.0f ns |\n", cachedNs);
  delete f;
  std::printf("\n%s\n", ok ? "all targets met" : "A TARGET WAS MISSED");
  return ok ? 0 : 1;
}

#include "metrics/failed_sources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace metrics {

void PrintTo(const FailedSources::Summary& s, std::ostream* os) {
  *os << "{" << s.sources << " sources, top " << s.topSource << "}";
}

namespace {

constexpr int64_t kT = 1'699'999'980;  // a fake "now", at the start of a minute
constexpr int64_t kHour = FailedSources::kHour;
constexpr int64_t kMin = FailedSources::kMinute;

std::string ipv4(uint32_t n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", n >> 24, (n >> 16) & 255, (n >> 8) & 255, n & 255);
  return buf;
}

// One step on a sketch that starts empty with the hour ending at kT.
struct Step {
  enum Op { Add, Advance, Get } op;
  int64_t second = 0;       // Add: the line's second; Advance: the new now
  const char* source = "";  // Add: the address
  FailedSources::Summary want{};
  bool ok = true;  // Advance: whether it can still answer
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

Step add(int64_t second, const char* source) { return {Step::Add, second, source}; }
Step advance(int64_t now, bool ok = true) { return {Step::Advance, now, "", {}, ok}; }
Step get(int64_t sources, int64_t top) { return {Step::Get, 0, "", {sources, top}}; }

TEST(FailedSources, Table) {
  const char* a = "192.0.2.1";
  const char* b = "2001:db8::7";
  const char* c = "198.51.100.23";
  const Case cases[] = {
      {"lines of one address add up, each address counts once",
       {add(kT, a), add(kT - 5, a), add(kT - 3000, a), add(kT - 10, b), get(2, 3)}},
      {"a line counts until an hour has passed after the end of its minute",
       {add(kT - 10, a), add(kT, b), get(2, 1), advance(kT + kHour - 1), get(2, 1),
        advance(kT + kHour), get(1, 1), advance(kT + kHour + 59), get(1, 1),
        advance(kT + kHour + 60), get(0, 0)}},
      {"the hour's first minute counts whole, the minute before it is dropped",
       {advance(kT + 30), add(kT - kHour, a), add(kT - kHour - 1, b), get(1, 1)}},
      {"late lines take their own minute and leave with it",
       {add(kT, a), add(kT - 3000, b), add(kT - 3000, b), add(kT - 100, c), advance(kT + 600),
        get(3, 2), add(kT - 2000, b), get(3, 3), advance(kT + 1700), get(2, 1)}},
      {"lines stamped ahead of the clock are held in the current minute and leave with it",
       {add(kT + 600, a), add(kT + 5 * kHour, b), get(2, 1), advance(kT + kHour + 59), get(2, 1),
        advance(kT + kHour + 60), get(0, 0)}},
      {"the clock jumping forward expires everything; back again, it all returns",
       {add(kT - 10, a), add(kT, b), add(kT, b), advance(kT + 5 * kHour), get(0, 0), advance(kT),
        get(2, 2)}},
      {"back again after minutes were let go meanwhile: it cannot answer",
       {add(kT - 10, a), advance(kT + 5 * kHour), add(kT + 1, b), advance(kT, false)}},
      {"the clock going back a minute before the hour it was started with: it cannot answer",
       {add(kT, a), advance(kT + 59), advance(kT - 1, false)}},
      {"a line dropped just before the hour: the hour cannot move back to its minute",
       {advance(kT + 10 * kMin), add(kT + 10 * kMin - kHour - 1, a), get(0, 0),
        advance(kT + 10 * kMin - 1, false)}},
      {"a line dropped long before the hour: the clock may still go back within what is held",
       {advance(kT + 10 * kMin), add(kT - 2 * kHour, a), advance(kT)}},
      {"back within what it holds: the lines ahead of the clock join the current minute",
       {add(kT, a), advance(kT + 2 * kMin), add(kT + 2 * kMin, b), add(kT + kMin, c), advance(kT),
        get(3, 1), add(kT, b), get(3, 2), advance(kT + kHour + 59), get(3, 2),
        advance(kT + kHour + 60), get(0, 0)}},
      {"the clock going back to where a minute that left the hour holds the bucket: it is let go",
       {add(kT - kHour, a), advance(kT + 2 * kMin), add(kT + 2 * kMin, b), advance(kT + kMin),
        get(1, 1), advance(kT, false)}},
      {"a minute's bucket taken by a minute an hour later holds only the new one",
       {add(kT, a), advance(kT + 61 * kMin), add(kT + 61 * kMin, b), get(1, 1),
        advance(kT + kHour + kMin - 1, false)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FailedSources f;
    f.Reset(kT);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      switch (s.op) {
        case Step::Add: f.Add(s.second, s.source); break;
        case Step::Advance: EXPECT_EQ(f.Advance(s.second), s.ok); break;
        case Step::Get: EXPECT_EQ(f.Get(), s.want); break;
      }
    }
  }
}

TEST(FailedSources, ResetEmptiesIt) {
  FailedSources f;
  f.Reset(kT);
  f.Add(kT, "192.0.2.1");
  f.Add(kT - 3000, "192.0.2.2");
  f.Add(kT + kHour, "192.0.2.3");
  EXPECT_EQ(f.Get(), (FailedSources::Summary{3, 1}));
  f.Reset(kT);
  EXPECT_EQ(f.Get(), (FailedSources::Summary{0, 0}));
  f.Add(kT - 3000, "192.0.2.2");
  EXPECT_EQ(f.Get(), (FailedSources::Summary{1, 1}));
  // The hour it was reset to is all it holds: not even the minute before.
  f.Reset(kT + 2 * kHour);
  EXPECT_EQ(f.Get(), (FailedSources::Summary{0, 0}));
  EXPECT_TRUE(f.Advance(kT + 2 * kHour + 59));
  EXPECT_FALSE(f.Advance(kT + 2 * kHour - 1));
}

// While no minute has seen more addresses than it has counters for, both
// answers are exact; one address past that in a minute, the distinct count is
// the estimate, still within a few addresses.
TEST(FailedSources, ExactUpToTheCountersOfAMinute) {
  struct {
    int perMinute, minutes;
    bool exact;
  } cases[] = {{1, 1, true},
               {100, 1, true},
               {FailedSources::kCounters, 1, true},
               {200, FailedSources::kMinutes, true},
               {FailedSources::kCounters, FailedSources::kMinutes, true},
               {FailedSources::kCounters + 1, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.perMinute) + " addresses a minute over " +
                 std::to_string(c.minutes) + " minutes");
    FailedSources f;
    f.Reset(kT);
    // One address with a line in every minute and three more in the last,
    // after the others of its minute.
    uint32_t n = 0;
    for (int m = 0; m < c.minutes; ++m) {
      for (int i = 1; i < c.perMinute; ++i) f.Add(kT - m * kMin, ipv4(n++));
      f.Add(kT - m * kMin, "203.0.113.9");
    }
    for (int i = 0; i < 3; ++i) f.Add(kT, "203.0.113.9");
    FailedSources::Summary got = f.Get();
    EXPECT_EQ(got.topSource, c.minutes + 3);
    if (c.exact) {
      EXPECT_EQ(got.sources, n + 1);
    } else {
      EXPECT_NEAR(got.sources, n + 1, 3);
    }
  }
}

// Many more addresses than counters in every minute: the busy addresses come
// once the counters are all taken and keep theirs through the churn, so the
// busiest one's lines add up over the minutes to the exact count; the
// distinct count is the estimate. A
// minute leaving the hour takes its addresses and lines along. Several rounds,
// each with other addresses, so that the busiest one sits in other places.
TEST(FailedSources, TopAddressSummedOverTheMinutes) {
  constexpr int kOthers = 1000, kLater = 300, kBusy = 8, kMost = 20;  // a minute's lines
  uint32_t n = 0;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    FailedSources f;
    f.Reset(kT);
    int64_t distinct = kBusy;
    // Busy address b sends kMost - b lines a minute, spread among the others
    // after the first kLater.
    for (int m = 0; m < FailedSources::kMinutes; ++m) {
      for (int i = 0; i < kOthers; ++i) {
        for (int b = 0; b < kBusy; ++b) {
          if (i >= kLater && (i - kLater) % ((kOthers - kLater) / (kMost - b)) == 0) {
            f.Add(kT - m * kMin, "203.0.113." + std::to_string(round * kBusy + b));
          }
        }
        f.Add(kT - m * kMin, ipv4(n++));
        ++distinct;
      }
    }
    FailedSources::Summary got = f.Get();
    EXPECT_EQ(got.topSource, kMost * FailedSources::kMinutes);
    EXPECT_NEAR(got.sources, distinct, distinct * 0.02);
    ASSERT_TRUE(f.Advance(kT + kMin));
    FailedSources::Summary later = f.Get();
    EXPECT_EQ(later.topSource, kMost * (FailedSources::kMinutes - 1));
    EXPECT_NEAR(later.sources, got.sources - kOthers, distinct * 0.02);
    EXPECT_LT(later.sources, got.sources);
  }
}

// A million addresses, one line each: the memory stays as it was, under
// 2 MiB; the distinct count stays within 2%, and no address is taken for one
// with more than its one line.
TEST(FailedSources, MillionAddressesInFixedMemory) {
  FailedSources f;
  f.Reset(kT);
  size_t bytes = f.MemoryBytes();
  EXPECT_LE(bytes, size_t{2} << 20);
  constexpr uint32_t kN = 1'000'000;
  for (uint32_t i = 0; i < kN; ++i) f.Add(kT - i % kHour, ipv4(i * 2654435761u));
  FailedSources::Summary got = f.Get();
  EXPECT_NEAR(got.sources, kN, kN * 0.02);
  EXPECT_EQ(got.topSource, 1);
  EXPECT_EQ(f.MemoryBytes(), bytes);
}

// Against a model that keeps every line: the clock stepping on, now and then
// going back or jumping hours; lines late, early and far ahead, never so many
// in a minute that the answers are not exact. A line ahead of the clock is held
// in the current minute, and after the clock went back, those held after it
// join it. Where the sketch gives up, it counts again from every line, as the
// collector does from the journal.
TEST(FailedSources, MatchesCountingEveryLine) {
  std::mt19937_64 rng(20240613);
  auto uniform = [&rng](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
  };
  auto minuteOf = [](int64_t s) { return s / kMin - (s % kMin < 0); };
  struct Line {
    int64_t second;
    std::string source;
    int64_t held;  // the minute the model counts it in
  };
  std::vector<Line> journal;
  int64_t now = kT;
  FailedSources f;
  f.Reset(now);
  int recounts = 0;
  for (int scrape = 0; scrape < 2000; ++scrape) {
    int64_t r = uniform(0, 99);
    int64_t before = now;
    if (r < 2) {
      now += uniform(-3 * kHour, 3 * kHour);
    } else if (r < 7) {
      now -= uniform(1, 300);
    } else {
      now += uniform(0, 120);
    }
    int64_t nowMinute = minuteOf(now);
    if (!f.Advance(now)) {
      ++recounts;
      f.Reset(now);
      for (Line& l : journal) {
        l.held = std::min(minuteOf(l.second), nowMinute);
        f.Add(l.second, l.source);
      }
    } else if (now < before) {
      for (Line& l : journal) l.held = std::min(l.held, nowMinute);
    }
    for (int64_t n = uniform(0, 5); n > 0; --n) {
      int64_t kind = uniform(0, 99);
      int64_t second = kind < 70   ? now - uniform(0, 5)
                       : kind < 90 ? now - uniform(0, 2 * kHour)
                       : kind < 98 ? now + uniform(0, 2 * kHour)
                                   : now + uniform(2 * kHour, 6 * kHour);
      // Half from a few busy addresses, half from many that seldom come back,
      // but no more than a minute has counters for.
      uint32_t source = static_cast<uint32_t>(uniform(0, 1) ? uniform(0, 4) : uniform(5, 250));
      Line l{second, ipv4(source), std::min(minuteOf(second), nowMinute)};
      journal.push_back(l);
      f.Add(l.second, l.source);
    }
    std::map<std::string, int64_t> lines;
    for (const Line& l : journal) {
      if (l.held >= nowMinute - (FailedSources::kMinutes - 1)) ++lines[l.source];
    }
    int64_t top = 0;
    for (const auto& [source, n] : lines) top = std::max(top, n);
    ASSERT_EQ(f.Get(), (FailedSources::Summary{static_cast<int64_t>(lines.size()), top}))
        << "scrape " << scrape << " at " << now - kT;
  }
  // The mix has to make it give up now and then, but not always.
  EXPECT_GT(recounts, 10);
  EXPECT_LT(recounts, 1000);
}

}  // namespace
}  // namespace metrics

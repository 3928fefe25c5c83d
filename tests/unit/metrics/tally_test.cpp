#include "metrics/tally.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "unit/metrics/login_counts_printer.h"

namespace metrics {
namespace {

constexpr int64_t kT = 1'700'000'000;  // a fake "now", in seconds
constexpr int64_t kHour = Tally::kHour;

// One step on a tally that starts empty with the hour ending at kT.
struct Step {
  enum Op { Add, Advance, Total } op;
  int64_t second;      // Add: the entry's second; Advance: the new now
  LoginCounts counts;  // Add: the entry's lines; Total: the expected total
  bool ok = true;      // Advance: whether the tally can still answer
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

Step add(int64_t second, int64_t success, int64_t failed = 0) {
  return {Step::Add, second, {success, failed}};
}
Step advance(int64_t now, bool ok = true) { return {Step::Advance, now, {}, ok}; }
Step total(int64_t success, int64_t failed = 0) { return {Step::Total, 0, {success, failed}}; }

TEST(Tally, Table) {
  const Case cases[] = {
      {"an entry counts for a whole hour after its second, then expires",
       {add(kT - 10, 1), add(kT, 0, 2), total(1, 2), advance(kT - 10 + kHour), total(1, 2),
        advance(kT - 10 + kHour + 1), total(0, 2), advance(kT + kHour), total(0, 2),
        advance(kT + kHour + 1), total(0, 0)}},
      {"the hour's first second counts, the one before it does not",
       {add(kT - kHour, 1), add(kT - kHour - 1, 0, 1), total(1, 0)}},
      {"entries of one second add up",
       {add(kT - 5, 1, 1), add(kT - 5, 2, 0), add(kT - 5, 0, 3), total(3, 4)}},
      {"late entries take their own second and expire with it",
       {add(kT, 1), add(kT - 3000, 0, 1), add(kT - 100, 1), advance(kT + 601), total(2, 0),
        add(kT - 2000, 0, 1), total(2, 1), advance(kT + 1601), total(2, 0), advance(kT + 3501),
        total(1, 0)}},
      {"entries already out of the hour are dropped",
       {add(kT - kHour - 5, 1), add(kT - 2 * kHour, 0, 1), total(0, 0)}},
      {"entries stamped ahead of now count until an hour after their second",
       {add(kT + 600, 1), add(kT + kHour + 100, 0, 1), total(1, 1), advance(kT + 600 + kHour),
        total(1, 1), advance(kT + 601 + kHour), total(0, 1)}},
      {"entries beyond the reach count, and the tally gives up before they leave the hour",
       {add(kT + 3 * kHour, 1), add(kT + 5 * kHour, 0, 1), total(1, 1), advance(kT + 4 * kHour),
        total(1, 1), advance(kT + 4 * kHour + 1, false)}},
      {"the clock jumping forward expires everything; back again, it all returns",
       {add(kT - 10, 1), add(kT, 0, 1), advance(kT + 5 * kHour), total(0, 0), advance(kT),
        total(1, 1)}},
      {"back again after entries were let go meanwhile: the tally cannot answer",
       {add(kT - 10, 1), advance(kT + 5 * kHour), add(kT + 1, 0, 1), advance(kT, false)}},
      {"the clock going back before the hour it was started with: the tally cannot answer",
       {add(kT, 1), advance(kT - 1, false)}},
      {"an entry dropped just before the hour: a second back cannot be answered",
       {advance(kT + 10), add(kT + 9 - kHour, 1), total(0, 0), advance(kT + 9, false)}},
      {"the clock going back within what it holds is answered",
       {add(kT, 1), advance(kT + 100), add(kT + 90, 0, 1), advance(kT + 50), total(1, 1)}},
      {"a slot reused a day later holds only the new second",
       {add(kT - 7, 1), advance(kT + 24 * kHour), add(kT - 7 + 24 * kHour, 0, 1), total(0, 1),
        advance(kT + 24 * kHour - 1), total(0, 1)}},
      {"after the clock went back, a second ahead of the reach keeps counting",
       {advance(kT + 100), add(kT + 3699, 1), advance(kT), add(kT + 3699 - Tally::kSlots, 0, 1),
        total(1, 1), advance(kT + 10), total(1, 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tally tally;
    tally.Reset(kT);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      switch (s.op) {
        case Step::Add: tally.Add(s.second, s.counts); break;
        case Step::Advance: EXPECT_EQ(tally.Advance(s.second), s.ok); break;
        case Step::Total: EXPECT_EQ(tally.Total(), s.counts); break;
      }
    }
  }
}

TEST(Tally, ResetEmptiesIt) {
  Tally tally;
  tally.Reset(kT);
  tally.Add(kT, {1, 1});
  tally.Add(kT + 5 * kHour, {1, 1});
  tally.Reset(kT);
  EXPECT_EQ(tally.Total(), (LoginCounts{0, 0}));
  EXPECT_TRUE(tally.Advance(kT + 6 * kHour));
}

// Against a model that keeps every entry: scrapes at random steps of the
// clock (now and then jumping hours either way), entries written late, early
// and far ahead. Where the tally gives up, it is counted again from all
// entries of the hour, as the collector does from the journal.
TEST(Tally, MatchesCountingEveryEntryOfTheHour) {
  std::mt19937_64 rng(20240613);
  struct Entry {
    int64_t second;
    LoginCounts counts;
  };
  std::vector<Entry> journal;
  int64_t now = kT;
  Tally tally;
  tally.Reset(now);
  int recounts = 0;
  auto uniform = [&rng](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
  };
  for (int scrape = 0; scrape < 3000; ++scrape) {
    int64_t r = uniform(0, 99);
    if (r < 2) {
      now += uniform(-3 * kHour, 3 * kHour);  // the wall clock set
    } else if (r < 5) {
      now -= uniform(1, 30);  // stepped back a little
    } else {
      now += uniform(0, 120);
    }
    if (!tally.Advance(now)) {
      ++recounts;
      tally.Reset(now);
      for (const Entry& e : journal) {
        if (e.second >= now - kHour) tally.Add(e.second, e.counts);
      }
    }
    for (int64_t n = uniform(0, 5); n > 0; --n) {
      int64_t kind = uniform(0, 99);
      int64_t second = kind < 70   ? now - uniform(0, 5)
                       : kind < 90 ? now - uniform(0, 2 * kHour)
                       : kind < 98 ? now + uniform(0, 2 * kHour)
                                   : now + uniform(2 * kHour, 6 * kHour);
      Entry e{second, {uniform(0, 2), uniform(0, 2)}};
      journal.push_back(e);
      tally.Add(e.second, e.counts);
    }
    LoginCounts want;
    for (const Entry& e : journal) {
      if (e.second >= now - kHour) {
        want.success += e.counts.success;
        want.failed += e.counts.failed;
      }
    }
    ASSERT_EQ(tally.Total(), want) << "scrape " << scrape << " at " << now - kT;
  }
  // The mix has to make the tally give up now and then, but not always.
  EXPECT_GT(recounts, 10);
  EXPECT_LT(recounts, 1500);
}

}  // namespace
}  // namespace metrics

/*
 * Pins the text form of durations in both directions, with tables of literal cases for parsing and
 * formatting and a round trip through the two. A duration is a signed 64-bit count of nanoseconds,
 * so the cases reach to both ends of that range.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

namespace base {
namespace {

struct ParseCase {
  const char* text;
  Duration want;
  const char* err;  // empty when valid
};

// The limits are exact: 9223372036854775807ns parses and one more is refused, as is 3000000h,
// about 1.08e19 ns. Digits below a nanosecond are dropped, so 1.0000000001s is one second. Both
// the micro sign and the Greek mu are accepted, and a trailing space counts as part of the unit.
TEST(ParseDuration, Table) {
  const ParseCase cases[] = {
      {"0", 0, ""},
      {"+0", 0, ""},
      {"-0", 0, ""},
      {"1s", kSecond, ""},
      {"90s", 90 * kSecond, ""},
      {"1m30s", 90 * kSecond, ""},
      {"1.5m", 90 * kSecond, ""},
      {"300ms", 300 * kMillisecond, ""},
      {"1.5h", 90 * kMinute, ""},
      {"2h45m", 2 * kHour + 45 * kMinute, ""},
      {"-90s", -90 * kSecond, ""},
      {"+5s", 5 * kSecond, ""},
      {".5s", 500 * kMillisecond, ""},
      {"5.s", 5 * kSecond, ""},
      {"1ns", 1, ""},
      {"1us", kMicrosecond, ""},
      {"1\u00b5s", kMicrosecond, ""},
      {"1\u03bcs", kMicrosecond, ""},
      {"1h1m1s1ms1us1ns", kHour + kMinute + kSecond + kMillisecond + kMicrosecond + 1, ""},
      {"168h", 168 * kHour, ""},
      {"9223372036854775807ns", INT64_MAX, ""},
      {"-9223372036854775808ns", INT64_MIN, ""},
      {"0.000000001s", 1, ""},
      {"1.0000000001s", kSecond, ""},
      {"", 0, "time: invalid duration \"\""},
      {"5", 0, "time: missing unit in duration \"5\""},
      {"90", 0, "time: missing unit in duration \"90\""},
      {"7d", 0, "time: unknown unit \"d\" in duration \"7d\""},
      {"-", 0, "time: invalid duration \"-\""},
      {".s", 0, "time: invalid duration \".s\""},
      {"s", 0, "time: invalid duration \"s\""},
      {"1s ", 0, "time: unknown unit \"s \" in duration \"1s \""},
      {"9223372036854775808ns", 0, "time: invalid duration \"9223372036854775808ns\""},
      {"3000000h", 0, "time: invalid duration \"3000000h\""},
      {"99999999999999999999s", 0, "time: invalid duration \"99999999999999999999s\""},
  };
  for (const auto& c : cases) {
    auto r = ParseDuration(c.text);
    // An empty string starts with its terminator, so this is false for the valid rows.
    if (*c.err) {
      ASSERT_TRUE(r.err) << c.text;
      EXPECT_EQ(r.err.message(), c.err) << c.text;
    } else {
      ASSERT_FALSE(r.err) << c.text << ": " << r.err.message();
      EXPECT_EQ(r.value, c.want) << c.text;
    }
  }
}

// Hours are the largest unit, and smaller ones are written even when zero: 2h0m0s. INT64_MIN has a
// row because its magnitude does not fit the signed type.
TEST(FormatDuration, Table) {
  const std::pair<Duration, const char*> cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {1100, "1.1\u00b5s"},
      {300 * kMillisecond, "300ms"},
      {kSecond, "1s"},
      {1500 * kMillisecond, "1.5s"},
      {90 * kSecond, "1m30s"},
      {2 * kHour, "2h0m0s"},
      {168 * kHour, "168h0m0s"},
      {-90 * kSecond, "-1m30s"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(FormatDuration(d), want) << d;
}

TEST(FormatDuration, RoundTrips) {
  // 61 minutes and 1 ns needs hours, minutes and a nine-digit fraction at once.
  for (Duration d : {Duration{1}, 999 * kMicrosecond, 61 * kMinute + 1, -kHour, INT64_MAX}) {
    auto r = ParseDuration(FormatDuration(d));
    ASSERT_FALSE(r.err) << FormatDuration(d);
    EXPECT_EQ(r.value, d);
  }
}

}  // namespace
}  // namespace base

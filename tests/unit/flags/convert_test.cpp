/*
 * Pins down how option text becomes a typed value. ParseInteger is driven by three tables:
 * accepted forms with their values, malformed text, and well-formed numbers outside int64, where
 * the last two must give differently worded errors. Convert is then tried for each kind used here,
 * reading the result from the field that kind fills.
 */
#include "lib/flags/convert.h"

#include <gtest/gtest.h>

#include <limits>

namespace flags {
namespace {

TEST(ParseInteger, Forms) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* text;
    // The fraction is cut toward zero only after the exponent is applied: 12345e-2 is 123.45 and
    // gives 123, while 0.00012e4 is 1.2 and gives 1. Range is judged after the cut, so kMax with
    // .9 appended still passes.
    int64_t value;
  } ok[] = {
      {"0", 0},
      {"100", 100},
      {"+7", 7},
      {"-7", -7},
      {"007", 7},
      {"2.9", 2},
      {"-2.9", -2},
      {"-0.5", 0},
      {".5", 0},
      {"5.", 5},
      {"1e3", 1000},
      {"1E3", 1000},
      {"1.5e1", 15},
      {"12345e-2", 123},
      {"1e-400", 0},
      {"0e999999999999999999999", 0},
      {"0.00012e4", 1},
      {"9223372036854775807", kMax},
      {"9223372036854775807.9", kMax},
      {"-9223372036854775808", kMin},
      {"9.223372036854775807e18", kMax},
      {"9007199254740993", 9007199254740993},  // beyond a double's exact range
  };
  for (const Case& c : ok) {
    base::Result<int64_t> r = ParseInteger(c.text);
    EXPECT_FALSE(r.err) << c.text << ": " << r.err.message();
    EXPECT_EQ(r.value, c.value) << c.text;
  }
  const char* invalid[] = {"",   "+",    "-",   ".",   "e3",    "1e",  "1e+", "abc",   "1x", " 1",
                           "1 ", "0x10", "inf", "NaN", "1_000", "1,5", "--1", "1.2.3", "١"};
  for (const char* t : invalid) {
    base::Result<int64_t> r = ParseInteger(t);
    EXPECT_EQ(r.err.message(), std::string("invalid integer \"") + t + "\"") << t;
  }
  // The first two lie one step beyond kMax and kMin. 1e400 exceeds even a double, yet must be
  // reported as out of range and not as malformed.
  const char* outOfRange[] = {"9223372036854775808", "-9223372036854775809", "1e19", "1e400",
                              "99999999999999999999999"};
  for (const char* t : outOfRange) {
    EXPECT_EQ(ParseInteger(t).err.message(), std::string("integer out of range \"") + t + "\"");
  }
}

TEST(Convert, ByKind) {
  EXPECT_EQ(Convert(Kind::Text, "", false).value.text, "");
  EXPECT_EQ(Convert(Kind::Text, "a b", false).value.text, "a b");
  EXPECT_TRUE(Convert(Kind::Switch, "ignored", true).value.on);
  EXPECT_EQ(Convert(Kind::Duration, "1m30s", false).value.number, 90'000'000'000);
  EXPECT_EQ(Convert(Kind::Duration, "5", false).err.message(),
            "time: missing unit in duration \"5\"");
  EXPECT_EQ(Convert(Kind::Integer, "1e3", false).value.number, 1000);
}

}  // namespace
}  // namespace flags

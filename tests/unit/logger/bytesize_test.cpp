/*
 * Checks how size texts become byte counts, how a log configuration's size and age are validated,
 * and how a count becomes a signed limit. ParseByteSize is tested first, with tables of accepted
 * and refused texts. ParseLogLimits is then shown to pass on the parser's errors and to add its
 * own for limits that would keep nothing. The last test feeds a parsed size into ByteSizeLimit,
 * where large unsigned counts must not turn negative.
 */
#include "logger/bytesize.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <limits>
#include <string>

namespace logger {
namespace {

struct Valid {
  std::string text;
  uint64_t bytes;
};

TEST(ParseByteSize, Valid) {
  // Units ignore case, and the "i" decides the base: 2k and 2KB are 2000, 2ki and 2KiB are 2048.
  // Commas are dropped wherever they stand, and white space may follow the number or the unit but
  // not come first.
  const Valid cases[] = {
      {"10MB", 10'000'000},
      {"10 MiB", 10ull << 20},
      {"1.5k", 1500},
      {"1,000", 1000},
      {"1,0,00", 1000},
      {",1,000,", 1000},
      {"0.5", 0},
      {"10mb  ", 10'000'000},
      {"5.", 5},
      {".5k", 500},
      {"0", 0},
      {"7", 7},
      {"7b", 7},
      {"7 B", 7},
      {"2k", 2000},
      {"2KB", 2000},
      {"2ki", 2048},
      {"2KiB", 2048},
      {"2kIb", 2048},
      {"3m", 3'000'000},
      {"3mi", 3ull << 20},
      {"1g", 1'000'000'000},
      {"1GB", 1'000'000'000},
      {"1gi", 1ull << 30},
      {"1GiB", 1ull << 30},
      {"1t", 1'000'000'000'000},
      {"1TB", 1'000'000'000'000},
      {"1ti", 1ull << 40},
      {"1TiB", 1ull << 40},
      {"1p", 1'000'000'000'000'000},
      {"1PB", 1'000'000'000'000'000},
      {"1pi", 1ull << 50},
      {"1PiB", 1ull << 50},
      {"1e", 1'000'000'000'000'000'000},
      {"1EB", 1'000'000'000'000'000'000},
      {"1ei", 1ull << 60},
      {"15EiB", 15ull << 60},
      {"18EB", 18'000'000'000'000'000'000ull},
      {"1.9999999k", 1999},  // truncated toward zero
      {"10\t\n\v\f\r MB \t", 10'000'000},
      {"10\u00a0MB\u3000", 10'000'000},         // Unicode white space around the unit
      {"1\u212aB", 1000},                       // KELVIN SIGN lower-cases to k
      {"0." + std::string(400, '0') + "1", 0},  // below the smallest double: zero
  };
  for (const auto& c : cases) {
    auto r = ParseByteSize(c.text);
    EXPECT_FALSE(r.err) << c.text << ": " << r.err.message();
    EXPECT_EQ(r.value, c.bytes) << c.text;
  }
}

struct Invalid {
  std::string text;
  std::string error;
};

// Error texts are compared in full. The number is quoted as written, commas included, while an
// unknown unit is shown in lower case. The number ends at the first character that can't belong to
// it, so "1e3" is 1 with the unit "e3", not an exponent.
TEST(ParseByteSize, Invalid) {
  // 400 digits exceed the largest double, about 1.8e308, so this fails as out of range while the
  // number is read. 20EB can be read and only fails later, as too large for 64 bits.
  const std::string huge(400, '9');
  const Invalid cases[] = {
      {"", R"(invalid size number "": invalid syntax)"},
      {"MB", R"(invalid size number "": invalid syntax)"},
      {" 10", R"(invalid size number "": invalid syntax)"},
      {"-1", R"(invalid size number "": invalid syntax)"},
      {"+1", R"(invalid size number "": invalid syntax)"},
      {".", R"(invalid size number ".": invalid syntax)"},
      {",", R"(invalid size number ",": invalid syntax)"},
      {"1.2.3", R"(invalid size number "1.2.3": invalid syntax)"},
      {"1,2.3.4MB", R"(invalid size number "1,2.3.4": invalid syntax)"},
      {"5\u0663MB", "invalid size number \"5\u0663\": invalid syntax"},  // Arabic-Indic three
      {"\uff11k", "invalid size number \"\uff11\": invalid syntax"},     // fullwidth one
      {huge + "b", "invalid size number \"" + huge + "\": value out of range"},
      {"10 M B", "unhandled size name: m b"},
      {"10 bytes", "unhandled size name: bytes"},
      {"1e3", "unhandled size name: e3"},
      {"10KIBS", "unhandled size name: kibs"},
      {"10 \u00c9B", "unhandled size name: \u00e9b"},
      {"10 \xff", "unhandled size name: \ufffd"},
      {"16EiB", "too large: 16EiB"},
      {"20EB", "too large: 20EB"},
      {"18446744073709551616", "too large: 18446744073709551616"},
      {"18,446,744,073,709,551,615", "too large: 18,446,744,073,709,551,615"},  // rounds to 2^64
  };
  for (const auto& c : cases) {
    auto r = ParseByteSize(c.text);
    ASSERT_TRUE(r.err) << c.text;
    EXPECT_EQ(r.err.message(), c.error) << c.text;
    // A failed parse must also leave the value at zero.
    EXPECT_EQ(r.value, 0u) << c.text;
  }
}

TEST(ParseLogLimits, LimitsThatKeepNothingAreRefused) {
  struct Case {
    std::string size;
    base::Duration age;
    uint64_t bytes;
    std::string error;
  };
  // The size is judged after truncation, so "0.5" becomes 0 bytes and is refused like "0". A bad
  // age gives 0 bytes even when the size is good. INT64_MIN has no positive counterpart in 64
  // bits, yet its message must still be right.
  const Case cases[] = {
      {"10MB", 168 * base::kHour, 10'000'000, ""},
      {"1", base::kNanosecond, 1, ""},
      {"0", base::kHour, 0, "too small: 0"},
      {"0.5", base::kHour, 0, "too small: 0.5"},
      {"0 MB", base::kHour, 0, "too small: 0 MB"},
      {"10MB", 0, 0, "max_age must be positive: 0s"},
      {"10MB", -base::kHour, 0, "max_age must be positive: -1h0m0s"},
      {"10MB", INT64_MIN, 0, "max_age must be positive: -2562047h47m16.854775808s"},
      {"", base::kHour, 0, R"(invalid size number "": invalid syntax)"},  // the parser's own
  };
  for (const auto& c : cases) {
    Config cfg{"debug", "/tmp/x.log", c.size, c.age};
    auto r = ParseLogLimits(cfg);
    EXPECT_EQ(r.err.message(), c.error) << c.size << " " << c.age;
    EXPECT_EQ(r.value, c.bytes) << c.size << " " << c.age;
  }
}

// The largest signed value stands for no limit. 2^63 - 1 still fits and stays as it is, while 2^63
// would turn negative in a plain cast and is capped. 15EiB is 15 * 2^60, nearly twice 2^63, so it
// is capped too. Zero stays zero.
TEST(ByteSizeLimit, CountsFromTwoToTheSixtyThirdMeanNoLimit) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(ByteSizeLimit(0), 0);
  EXPECT_EQ(ByteSizeLimit(10'000'000), 10'000'000);
  EXPECT_EQ(ByteSizeLimit(static_cast<uint64_t>(kMax)), kMax);
  EXPECT_EQ(ByteSizeLimit(1ull << 63), kMax);
  EXPECT_EQ(ByteSizeLimit(ParseByteSize("15EiB").value), kMax);
}

}  // namespace
}  // namespace logger

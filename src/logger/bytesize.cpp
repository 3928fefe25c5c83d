/*
 * Turns the size text of the logging configuration into a byte count. ParseByteSize splits the
 * text where the leading number ends, has parseNumber convert the first part, looks the rest up in
 * the unit table and multiplies the two. ParseLogLimits applies this to MaxSize and adds the
 * checks on zero size and on age, and ByteSizeLimit narrows a count to the signed type. Failures
 * travel as the error half of a Result.
 */
#include "logger/bytesize.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <string>

#include "base/text.h"
#include "base/duration.h"
#include "base/quote.h"

namespace logger {
namespace {

struct Unit {
  std::string_view word;
  double multiplier;
};

constexpr double kKilo = 1e3, kKibi = 1024.0;
// Words are in lower case because the unit is lowered before the lookup. The empty word lets a
// number without a unit find an entry.
constexpr Unit kUnits[] = {
    {"", 1},         {"b", 1},        {"k", kKilo},    {"kb", kKilo},   {"ki", kKibi},
    {"kib", kKibi},  {"m", 1e6},      {"mb", 1e6},     {"mi", 0x1p20},  {"mib", 0x1p20},
    {"g", 1e9},      {"gb", 1e9},     {"gi", 0x1p30},  {"gib", 0x1p30}, {"t", 1e12},
    {"tb", 1e12},    {"ti", 0x1p40},  {"tib", 0x1p40}, {"p", 1e15},     {"pb", 1e15},
    {"pi", 0x1p50},  {"pib", 0x1p50}, {"e", 1e18},     {"eb", 1e18},    {"ei", 0x1p60},
    {"eib", 0x1p60},
};

// Length of the leading run of digits (of any script), points and commas.
size_t numberRunLength(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if ((c >= '0' && c <= '9') || c == '.' || c == ',') {
      ++i;
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x80) break;
    size_t len;
    int r = base::DecodeRune(text.substr(i), len);
    // Digits of other scripts count as part of the number so that parseNumber refuses them there,
    // instead of their being reported as an unknown unit.
    if (r < 0 || !base::IsUnicodeDigit(r)) break;
    i += len;
  }
  return i;
}

// Takes the number as written, commas included, so that the message shows the configured text.
base::Error invalidNumber(std::string_view number, std::string_view reason) {
  return base::Error(fmt::format("invalid size number {}: {}", base::Quote(number), reason));
}

// Converts the number part without its commas: ASCII digits with at most one
// point, at least one digit.
base::Result<double> parseNumber(std::string_view written, const std::string& digits) {
  size_t points = 0, count = 0;
  // from_chars gives the same error for too large and too small; a nonzero digit before the point
  // means the value is at least 1, hence too large.
  bool wholeNonZero = false;
  for (char c : digits) {
    if (c == '.') {
      ++points;
    } else if (c >= '0' && c <= '9') {
      ++count;
      if (points == 0 && c != '0') wholeNonZero = true;
    } else {
      return {0, invalidNumber(written, "invalid syntax")};  // a digit of another script
    }
  }
  // Refuses "." and "1.2.3", and also the empty run left by text that starts with a sign, a space
  // or a unit.
  if (count == 0 || points > 1) return {0, invalidNumber(written, "invalid syntax")};
  double value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                   std::chars_format::fixed);
  if (ec == std::errc::result_out_of_range) {
    // Too small to represent rounds to zero bytes; too large is an error.
    if (wholeNonZero) return {0, invalidNumber(written, "value out of range")};
    return {0, {}};
  }
  if (ec != std::errc() || ptr != digits.data() + digits.size()) {
    return {0, invalidNumber(written, "invalid syntax")};
  }
  return {value, {}};
}

}  // namespace

base::Result<uint64_t> ParseByteSize(std::string_view text) {
  size_t n = numberRunLength(text);
  std::string_view written = text.substr(0, n);
  std::string digits;
  digits.reserve(n);
  for (char c : written) {
    if (c != ',') digits.push_back(c);
  }
  auto number = parseNumber(written, digits);
  if (number.err) return {0, number.err};

  // An exponent is not part of the number: "1e3" splits into 1 and the unit "e3", which is
  // unknown.
  std::string unit = base::LowerCase(base::TrimSpace(text.substr(n)));
  const Unit* found = nullptr;
  for (const Unit& u : kUnits) {
    if (u.word == unit) {
      found = &u;
      break;
    }
  }
  if (!found) return {0, base::Error(fmt::format("unhandled size name: {}", unit))};

  double bytes = number.value * found->multiplier;
  // Must come before the cast, which is undefined for values that uint64_t cannot hold. "16EiB" is
  // 16 * 2^60 = 2^64 and is refused; "15EiB" passes.
  if (bytes >= 0x1p64) return {0, base::Error(fmt::format("too large: {}", text))};
  return {static_cast<uint64_t>(bytes), {}};
}

base::Result<uint64_t> ParseLogLimits(const Config& cfg) {
  base::Result<uint64_t> size = ParseByteSize(cfg.MaxSize);
  if (size.err) return size;
  // Checked after truncation, so "0.5" is too small as well.
  if (size.value == 0) return {0, base::Error(fmt::format("too small: {}", cfg.MaxSize))};
  if (cfg.MaxAge <= 0) {
    return {0, base::Error("max_age must be positive: " + base::FormatDuration(cfg.MaxAge))};
  }
  return size;
}

int64_t ByteSizeLimit(uint64_t bytes) {
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // Compared while unsigned, so the cast only sees counts that fit: "10EiB", about 1.15e19,
  // becomes 2^63 - 1.
  return bytes > kMax ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(bytes);
}

}  // namespace logger

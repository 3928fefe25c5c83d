/*
 * Turns option text into typed values, with errors returned beside a zero value rather than
 * thrown. Convert picks the conversion by kind, and ParseInteger does the whole-number work by
 * hand. It gathers the digits as text and tracks the decimal point separately, so fractions and
 * exponents need no floating point and lose no precision.
 */
#include "lib/flags/convert.h"

#include <string>

#include "base/duration.h"
#include "base/quote.h"

namespace flags {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

base::Result<int64_t> ParseInteger(std::string_view text) {
  auto invalid = [&] {
    return base::Result<int64_t>{0, base::Error("invalid integer " + base::Quote(text))};
  };
  auto outOfRange = [&] {
    return base::Result<int64_t>{0, base::Error("integer out of range " + base::Quote(text))};
  };
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // The significant digits of the mantissa, and where its point stands among them.
  std::string digits;
  int64_t point = 0;
  bool any = false;
  size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    any = true;
    if (digits.empty() && s[i] == '0') continue;  // leading zeros carry nothing
    digits.push_back(s[i]);
    ++point;
  }
  if (i < s.size() && s[i] == '.') {
    for (++i; i < s.size() && isDigit(s[i]); ++i) {
      any = true;
      if (digits.empty() && s[i] == '0') {
        // Zeros right after the point move it left: "0.05e2" keeps the digit "5" with point -1,
        // the exponent makes it 1, and the result is 5.
        --point;
        continue;
      }
      digits.push_back(s[i]);
    }
  }
  if (!any) return invalid();
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool expNeg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      expNeg = s[i] == '-';
      ++i;
    }
    if (i >= s.size() || !isDigit(s[i])) return invalid();
    // Exponents past this bound take every non-zero mantissa out of range or to zero.
    constexpr int64_t kExpCap = 1'000'000;
    int64_t exp = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
      if (exp < kExpCap) exp = exp * 10 + (s[i] - '0');
    }
    point += expNeg ? -exp : exp;
  }
  if (i != s.size()) return invalid();
  // Here point counts the integer digits, so "0.9" (point 0) and "0e99" (no digits) both give
  // zero.
  if (digits.empty() || point <= 0) return {0, {}};
  // 2^63 has 19 digits: a longer integer part cannot fit.
  if (point > 19) return outOfRange();
  uint64_t v = 0;
  // Places past the stored digits count as zeros and digits past point are dropped: "1e3" gives
  // 1000 and "2.9" gives 2. Nineteen digits cannot overflow the unsigned type.
  for (int64_t k = 0; k < point; ++k) {
    v = v * 10 +
        static_cast<uint64_t>(k < static_cast<int64_t>(digits.size()) ? digits[k] - '0' : 0);
  }
  constexpr uint64_t kMaxPositive = uint64_t{1} << 63;  // magnitude of the most negative value
  if (v > kMaxPositive || (!neg && v == kMaxPositive)) return outOfRange();
  // Negating as unsigned also works for 2^63, which has no positive signed counterpart.
  return {neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v), {}};
}

base::Result<Value> Convert(Kind kind, std::string_view text, bool on) {
  Value v;
  switch (kind) {
    case Kind::Text: v.text.assign(text); break;
    case Kind::Switch: v.on = on; break;
    case Kind::Duration: {
      base::Result<base::Duration> d = base::ParseDuration(text);
      if (d.err) return {{}, d.err};
      v.number = d.value;
      break;
    }
    case Kind::Integer: {
      base::Result<int64_t> n = ParseInteger(text);
      if (n.err) return {{}, n.err};
      v.number = n.value;
      break;
    }
  }
  return {v, {}};
}

}  // namespace flags

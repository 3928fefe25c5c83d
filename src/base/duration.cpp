/*
 * Converts between duration text and signed 64-bit nanoseconds. Parsing consumes the text from the
 * front, one number and unit at a time, and adds each product to an unsigned total; the sign is
 * applied at the end. Magnitudes are held unsigned up to 2^63 because the most negative value has
 * no positive counterpart in int64_t. Formatting works the other way round, filling a buffer from
 * its end so that digits come out in order without being reversed.
 */
#include "base/duration.h"

#include <array>
#include <cstdint>
#include <limits>

#include "base/quote.h"

namespace base {
namespace {

constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;  // |INT64_MIN|

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the leading decimal integer; false on overflow.
bool leadingInt(std::string_view& s, uint64_t& v) {
  size_t i = 0;
  v = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    // Checked before multiplying: with v at most kMaxMagnitude / 10, v * 10 + 9 still fits in 64
    // bits, so the test after the addition sees a true value rather than a wrapped one.
    if (v > kMaxMagnitude / 10) return false;
    v = v * 10 + static_cast<uint64_t>(s[i] - '0');
    if (v > kMaxMagnitude) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Reads the leading fraction digits; digits past what fits are ignored.
void leadingFraction(std::string_view& s, uint64_t& f, double& scale) {
  size_t i = 0;
  f = 0;
  scale = 1;
  bool overflow = false;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    // Further digits are still consumed, so that the unit is found after them, but they change
    // neither f nor scale.
    if (overflow) continue;
    if (f > (kMaxMagnitude - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = f * 10 + static_cast<uint64_t>(s[i] - '0');
    if (y > kMaxMagnitude) {
      overflow = true;
      continue;
    }
    f = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

uint64_t unitValue(std::string_view u) {
  if (u == "ns") return kNanosecond;
  // The micro sign (U+00B5) and the Greek letter mu (U+03BC) look alike, so both spellings are
  // accepted.
  if (u == "us" || u == "\u00b5s" || u == "\u03bcs") return kMicrosecond;
  if (u == "ms") return kMillisecond;
  if (u == "s") return kSecond;
  if (u == "m") return kMinute;
  if (u == "h") return kHour;
  // No unit is worth zero, so 0 can stand for an unknown one.
  return 0;
}

}  // namespace

Result<Duration> ParseDuration(std::string_view text) {
  auto invalid = [&] { return Result<Duration>{0, Error("time: invalid duration " + Quote(text))}; };
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A bare zero, signed or not, is the one number accepted without a unit.
  if (s == "0") return {0, {}};
  if (s.empty()) return invalid();
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return invalid();
    size_t before = s.size();
    uint64_t v;
    if (!leadingInt(s, v)) return invalid();
    bool pre = before != s.size();
    bool post = false;
    uint64_t f = 0;
    double scale = 1;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t b = s.size();
      leadingFraction(s, f, scale);
      post = b != s.size();
    }
    // Digits on one side of the point are enough: "1.s" and ".5s" pass, while ".s" does not.
    if (!pre && !post) return invalid();
    // The unit runs up to the next digit or point, so "1h30m" yields "h" and then "m", and a space
    // or a sign in between becomes part of an unknown unit.
    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !isDigit(s[i])) ++i;
    if (i == 0) return {0, Error("time: missing unit in duration " + Quote(text))};
    std::string_view u = s.substr(0, i);
    s.remove_prefix(i);
    uint64_t unit = unitValue(u);
    if (unit == 0) {
      return {0, Error("time: unknown unit " + Quote(u) + " in duration " + Quote(text))};
    }
    // Dividing avoids an overflowing product: 2562047h passes this test and 2562048h fails.
    if (v > kMaxMagnitude / unit) return invalid();
    v *= unit;
    if (f > 0) {
      // For "1.5h", f is 5 and scale 10, so this adds 5 * (3.6e12 / 10) = 1.8e12 ns, half an hour.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kMaxMagnitude) return invalid();
    }
    total += v;
    if (total > kMaxMagnitude) return invalid();
  }
  // A total of exactly 2^63 is valid only here, where it becomes INT64_MIN; the positive limit is
  // one less.
  if (neg) return {static_cast<Duration>(0 - total), {}};
  if (total > kMaxMagnitude - 1) return invalid();
  return {static_cast<Duration>(total), {}};
}

namespace {

// Writes the fraction of v / 10^prec backwards into buf ending at w, leaving
// out trailing zeros and the point when the fraction is zero.
size_t fmtFrac(char* buf, size_t w, uint64_t& v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    // Dividing on every pass, printed or not, leaves the whole part in v for the caller to print
    // next.
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

size_t fmtInt(char* buf, size_t w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

std::string FormatDuration(Duration d) {
  std::array<char, 40> buf{};
  size_t w = buf.size();
  bool neg = d < 0;
  // Negating after the conversion to unsigned keeps INT64_MIN well defined.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
  if (u < static_cast<uint64_t>(kSecond)) {
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) return "0s";
    if (u < static_cast<uint64_t>(kMicrosecond)) {
      buf[--w] = 'n';
    } else if (u < static_cast<uint64_t>(kMillisecond)) {
      prec = 3;
      // The two bytes go in last first, because the buffer fills backwards.
      buf[--w] = '\xb5';  // U+00B5 in UTF-8 is C2 B5
      buf[--w] = '\xc2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    w = fmtFrac(buf.data(), w, u, prec);
    w = fmtInt(buf.data(), w, u);
  } else {
    buf[--w] = 's';
    // For 1500000000 this writes ".5" and leaves u at 1, giving "1.5s".
    w = fmtFrac(buf.data(), w, u, 9);
    w = fmtInt(buf.data(), w, u % 60);
    u /= 60;
    // Larger units appear only when reached, but smaller ones are then kept even at zero: two
    // hours print as "2h0m0s".
    if (u > 0) {
      buf[--w] = 'm';
      w = fmtInt(buf.data(), w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = fmtInt(buf.data(), w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf.data() + w, buf.size() - w);
}

}  // namespace base

/*
 * Works out the type and value of a scalar from its text and tag. ResolvePlain compares the text
 * with fixed word lists, then lets its first character decide whether the integer and float
 * parsers are tried; what none of them takes keeps Scalar's default type, Str. Both parsers write
 * to their output only on success, so a failed attempt leaves it clean for the next one. ValueOf
 * puts nodes through ResolvePlain and holds the result against the tag. Nothing here returns an
 * error: a mismatch shows as illTyped, an integer out of range as intFits being false.
 */
#include "lib/yaml/resolve.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace yaml {
namespace {

using Type = Scalar::Type;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int digitValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Above every base in use, so the caller's single test against the base also refuses characters
  // that are no digits.
  return 99;
}

bool oneOf(std::string_view s, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (s == w) return true;
  }
  return false;
}

// An integer in any of its forms: sign, then 0x hex, 0o or leading-zero
// octal, 0b binary or decimal. Underscores are already gone. Out of range
// still counts as an integer, one that fits no field.
bool parseInt(std::string_view s, Scalar& out) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  int base = 10;
  if (s[0] == '0' && s.size() > 1) {
    char p = s[1];
    // At least one digit must follow the prefix: a bare "0x" falls through to the octal branch,
    // where the x is refused.
    if (s.size() >= 3 && (p == 'x' || p == 'X')) {
      base = 16;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && (p == 'o' || p == 'O')) {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && (p == 'b' || p == 'B')) {
      base = 2;
      s.remove_prefix(2);
    } else {
      // A leading zero commits to octal, so 010 is 8, while 08 fails here and is then taken by
      // parseFloat as 8.0.
      base = 8;
      s.remove_prefix(1);
    }
  }
  constexpr uint64_t kLimit = uint64_t{1} << 63;  // |INT64_MIN|
  uint64_t v = 0;
  bool overflow = false;
  for (char c : s) {
    int d = digitValue(c);
    if (d >= base) return false;
    // The scan goes on after an overflow because a later character can still show that this is no
    // integer, as the point in 99999999999999999999.5 does.
    if (overflow) continue;
    // Tests v * base + d <= 2^63 without computing it, so v never wraps. For 9223372036854775808
    // the last step compares 922337203685477580 with (2^63 - 8) / 10, which is equal, and v
    // becomes exactly 2^63.
    if (v > (kLimit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
      overflow = true;
      continue;
    }
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  out.type = Type::Int;
  // 2^63 itself fits only with a minus sign, as INT64_MIN.
  out.intFits = !overflow && (negative ? v <= kLimit : v < kLimit);
  if (out.intFits) {
    // Negated while unsigned, since 2^63 has no positive int64_t to negate.
    out.integer = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  }
  return true;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool floatSyntax(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    return i > start;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  } else {
    if (!digits()) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      // The result is ignored because digits after the point are optional here: "1." passes,
      // whereas "." alone was refused above.
      digits();
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

// A number too large for a double is no float: it stays text.
bool parseFloat(std::string_view s, Scalar& out) {
  // strtod alone would also take hex floats, "inf" and "nan", so the syntax is checked first.
  if (!floatSyntax(s)) return false;
  std::string text(s);
  errno = 0;
  double v = std::strtod(text.c_str(), nullptr);
  // Only overflow is refused: 1e400 stays text, while 1e-400 is accepted as a value at or near
  // zero.
  if (std::isinf(v)) return false;
  out.type = Type::Float;
  out.real = v;
  return true;
}

}  // namespace

Scalar ResolvePlain(std::string_view text) {
  Scalar s;
  if (oneOf(text, {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"})) {
    s.type = Type::Bool;
    s.boolean = true;
    return s;
  }
  if (oneOf(text, {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"})) {
    s.type = Type::Bool;
    return s;
  }
  if (oneOf(text, {"", "~", "null", "Null", "NULL"})) {
    s.type = Type::Null;
    return s;
  }
  // These words must be matched before the branch for a leading point, where parseFloat would
  // refuse them and leave them text.
  if (oneOf(text, {".nan", ".NaN", ".NAN"})) {
    s.type = Type::Float;
    s.real = std::numeric_limits<double>::quiet_NaN();
    return s;
  }
  if (oneOf(text, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"})) {
    s.type = Type::Float;
    s.real = std::numeric_limits<double>::infinity();
    return s;
  }
  if (oneOf(text, {"-.inf", "-.Inf", "-.INF"})) {
    s.type = Type::Float;
    s.real = -std::numeric_limits<double>::infinity();
    return s;
  }
  if (text == "<<") {
    s.type = Type::Merge;
    return s;
  }
  // The text has a first character here, as the empty string was resolved to Null above.
  char first = text[0];
  if (first == '.') {
    parseFloat(text, s);
    return s;
  }
  // Tested before underscores are dropped, so _1 stays text, while 1_000 goes on to become 1000.
  if (!isDigit(first) && first != '+' && first != '-') return s;
  std::string plain;
  plain.reserve(text.size());
  for (char c : text) {
    if (c != '_') plain.push_back(c);
  }
  // Integers go first because the float syntax accepts 8080 too and would make it a Float.
  if (parseInt(plain, s) || parseFloat(plain, s)) return s;
  return s;
}

namespace {

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

std::string_view typeTag(Type t) {
  switch (t) {
    case Type::Null: return "!!null";
    case Type::Bool: return "!!bool";
    case Type::Int: return "!!int";
    case Type::Float: return "!!float";
    case Type::Merge: return "!!merge";
    default: return "!!str";
  }
}

}  // namespace

std::string ShortTag(std::string_view tag) {
  if (tag.starts_with(kCoreTagPrefix)) return "!!" + std::string(tag.substr(kCoreTagPrefix.size()));
  return std::string(tag);
}

Value ValueOf(const Node& n) {
  Value v;
  if (n.tag.empty() || n.tag == "!") {
    // Without a tag, a scalar that is not plain keeps the default Str and so gets the tag "!!str".
    if (n.plain) v.scalar = ResolvePlain(n.value);
    v.tag = typeTag(v.scalar.type);
    return v;
  }
  v.tag = ShortTag(n.tag);
  Type want;
  if (v.tag == "!!null") {
    want = Type::Null;
  } else if (v.tag == "!!bool") {
    want = Type::Bool;
  } else if (v.tag == "!!int") {
    want = Type::Int;
  } else if (v.tag == "!!float") {
    want = Type::Float;
  } else {
    return v;  // text
  }
  // The plain flag plays no part once a core tag is given: !!int "8080" is the integer 8080 in
  // spite of its quotes.
  Scalar s = ResolvePlain(n.value);
  // Lets !!float 3 give 3.0. An integer that does not fit has no value to convert, so it ends up
  // ill-typed below.
  if (want == Type::Float && s.type == Type::Int && s.intFits) {
    s.type = Type::Float;
    s.real = static_cast<double>(s.integer);
  }
  if (s.type == want) {
    v.scalar = s;
  } else {
    // The scalar stays Str, and the tag keeps the type that was asked for.
    v.illTyped = true;
  }
  return v;
}

}  // namespace yaml

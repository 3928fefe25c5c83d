/*
 * Turns arbitrary bytes into quoted, printable text. AppendEscaped walks the input one decoded
 * code point at a time, and each step moves on by the length DecodeRune reports, so malformed
 * input still makes progress and shows up byte by byte as hex escapes.
 */
#include "base/quote.h"

#include <cstdint>

namespace base {
namespace {

const char kHex[] = "0123456789abcdef";

void appendHex(std::string& out, uint32_t v, int digits) {
  // Takes four bits at a time from the highest digit down, keeping leading zeros: 0x7 in two
  // digits gives "07".
  for (int i = digits - 1; i >= 0; --i) out.push_back(kHex[(v >> (4 * i)) & 0xf]);
}

// A conservative printability test: controls, surrogates, non-characters and
// the Unicode format/separator blocks that terminals render invisibly are not
// printable; every other assigned-looking code point is.
bool isPrintable(int r) {
  if (r < 0x20 || r == 0x7f) return false;
  if (r >= 0x80 && r < 0xa0) return false;
  if (r == 0xa0 || r == 0xad) return false;        // no-break space, soft hyphen
  if (r >= 0x2000 && r <= 0x200f) return false;  // special spaces and marks
  if (r >= 0x2028 && r <= 0x202f) return false;     // separators, embedding controls
  if (r >= 0x205f && r <= 0x206f) return false;
  if (r == 0xfeff) return false;
  if (r >= 0xfff9 && r <= 0xfffb) return false;
  // Ignoring the lowest bit and the plane matches the last two code points of every plane, such as
  // U+FFFE and U+1FFFF.
  if ((r & 0xfffe) == 0xfffe) return false;         // non-characters
  if (r >= 0xd800 && r <= 0xdfff) return false;
  if (r >= 0xe000 && r <= 0xf8ff) return false;     // private use
  if (r >= 0xe0000) return false;
  return r <= 0x10ffff;
}

}  // namespace

int DecodeRune(std::string_view s, size_t& len) {
  // Set before any check so that every failure reports one byte; for empty input callers must not
  // skip by it.
  len = 1;
  if (s.empty()) return -1;
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return b0;
  int need;
  uint32_t r;
  uint32_t min;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    need = 1, r = b0 & 0x1f, min = 0x80;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    need = 2, r = b0 & 0x0f, min = 0x800;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    need = 3, r = b0 & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  if (s.size() < static_cast<size_t>(need) + 1) return -1;
  for (int i = 1; i <= need; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xc0) != 0x80) return -1;
    // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
    r = (r << 6) | (b & 0x3f);
  }
  // The minimum rejects overlong forms the lead byte lets through, such as E0 80 80, which would
  // decode to 0.
  if (r < min || r > 0x10ffff || (r >= 0xd800 && r <= 0xdfff)) return -1;
  len = need + 1;
  return static_cast<int>(r);
}

void AppendEscaped(std::string& out, std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t len;
    int r = DecodeRune(text.substr(i), len);
    if (r < 0) {
      out += "\\x";
      // The raw byte is printed, since there is no code point: a lone 0xFF becomes \xff.
      appendHex(out, static_cast<unsigned char>(text[i]), 2);
      i += 1;
      continue;
    }
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (isPrintable(r)) {
          // Copies the original bytes rather than encoding the code point again.
          out.append(text.substr(i, len));
        } else if (r < 0x80) {
          out += "\\x";
          appendHex(out, static_cast<uint32_t>(r), 2);
        } else if (r < 0x10000) {
          out += "\\u";
          appendHex(out, static_cast<uint32_t>(r), 4);
        } else {
          out += "\\U";
          appendHex(out, static_cast<uint32_t>(r), 8);
        }
    }
    i += len;
  }
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  AppendEscaped(out, text);
  out.push_back('"');
  return out;
}

}  // namespace base

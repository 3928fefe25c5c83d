/*
 * Handles text as UTF-8 code points without relying on the process's locale. Trimming and
 * lower-casing decode one code point at a time and differ on malformed bytes: TrimSpace stops at
 * them and keeps them, while LowerCase replaces each with U+FFFD. Digit recognition searches a
 * table of range starts, which must stay in ascending order.
 */
#include "base/text.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>

#include "base/quote.h"

namespace base {
namespace {

constexpr int kReplacementChar = 0xfffd;

// The code point of digit zero of every run of ten decimal digits outside
// ASCII (Unicode 15).
constexpr std::array<int, 67> kDigitZeros = {
    0x660,   0x6f0,   0x7c0,   0x966,   0x9e6,   0xa66,   0xae6,   0xb66,   0xbe6,   0xc66,
    0xce6,   0xd66,   0xde6,   0xe50,   0xed0,   0xf20,   0x1040,  0x1090,  0x17e0,  0x1810,
    0x1946,  0x19d0,  0x1a80,  0x1a90,  0x1b50,  0x1bb0,  0x1c40,  0x1c50,  0xa620,  0xa8d0,
    0xa900,  0xa9d0,  0xa9f0,  0xaa50,  0xabf0,  0xff10,  0x104a0, 0x10d30, 0x11066, 0x110f0,
    0x11136, 0x111d0, 0x112f0, 0x11450, 0x114d0, 0x11650, 0x116c0, 0x11730, 0x118e0, 0x11950,
    0x11c50, 0x11d50, 0x11da0, 0x11f50, 0x16a60, 0x16ac0, 0x16b50, 0x1d7ce, 0x1d7d8, 0x1d7e2,
    0x1d7ec, 0x1d7f6, 0x1e140, 0x1e2f0, 0x1e4f0, 0x1e950, 0x1fbf0,
};

bool isSpace(int r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xa0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202f:
    case 0x205f:
    case 0x3000: return true;
    // The range ends before U+200B, the zero-width space, which is not trimmed.
    default: return r >= 0x2000 && r <= 0x200a;
  }
}

// The last code point of `s` and its length; an invalid sequence gives -1
// with length 1.
int decodeLastRune(std::string_view s, size_t& len) {
  // Needs a non-empty `s`; on an empty one the subtraction would wrap around.
  size_t start = s.size() - 1;
  // A UTF-8 sequence is at most four bytes: look back over continuation bytes.
  while (start > 0 && s.size() - start < 4 &&
         (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) {
    --start;
  }
  size_t n;
  int r = base::DecodeRune(s.substr(start), n);
  // The sequence must end exactly where the text does. In "A" followed by a stray 0x80, the
  // look-back reaches "A", which decodes with length 1 of 2, so the last byte is reported as
  // invalid.
  if (r >= 0 && start + n == s.size()) {
    len = n;
    return r;
  }
  len = 1;
  return -1;
}

int lowerRune(int r) {
  // C.UTF-8 carries the Unicode simple case mappings; without it only ASCII
  // letters are lowered.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (r >= 'A' && r <= 'Z') return r + ('a' - 'A');
  if (r < 0x80 || utf8 == static_cast<locale_t>(0)) return r;
  // A character without a lower-case form comes back unchanged.
  return static_cast<int>(towlower_l(static_cast<wint_t>(r), utf8));
}

}  // namespace

std::string LowerCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool ascii = std::all_of(text.begin(), text.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Pure ASCII needs neither decoding nor the locale, and its length stays the same.
  if (ascii) {
    for (char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    return out;
  }
  size_t i = 0;
  while (i < text.size()) {
    size_t len;
    int r = base::DecodeRune(text.substr(i), len);
    // A malformed byte grows to the three bytes of U+FFFD, so the result can be longer than the
    // input.
    AppendRune(out, r < 0 ? kReplacementChar : lowerRune(r));
    i += len;
  }
  return out;
}

// The result is a view into the caller's text and is valid only as long as that text is.
std::string_view TrimSpace(std::string_view text) {
  while (!text.empty()) {
    size_t len;
    int r = base::DecodeRune(text, len);
    if (r < 0 || !isSpace(r)) break;
    text.remove_prefix(len);
  }
  while (!text.empty()) {
    size_t len;
    int r = decodeLastRune(text, len);
    if (r < 0 || !isSpace(r)) break;
    text.remove_suffix(len);
  }
  return text;
}

bool IsUnicodeDigit(int rune) {
  if (rune >= '0' && rune <= '9') return true;
  // Finds the first range start above the rune, so the entry before it is the only range that
  // could hold it. For 0x665 that entry is 0x660 and the difference 5 makes it a digit; for 0x66A
  // the difference is 10 and it is not.
  auto it = std::upper_bound(kDigitZeros.begin(), kDigitZeros.end(), rune);
  return it != kDigitZeros.begin() && rune - *(it - 1) < 10;
}

void AppendRune(std::string& out, int r) {
  auto byte = [&out](int b) { out.push_back(static_cast<char>(b)); };
  // The size of the code point picks one to four bytes. U+20AC takes three: 0xE0 | 2, 0x80 | 2 and
  // 0x80 | 0x2C, which is E2 82 AC. Nothing is validated here, so a caller must replace
  // DecodeRune's -1 first, as LowerCase does.
  if (r < 0x80) {
    byte(r);
  } else if (r < 0x800) {
    byte(0xc0 | (r >> 6));
    byte(0x80 | (r & 0x3f));
  } else if (r < 0x10000) {
    byte(0xe0 | (r >> 12));
    byte(0x80 | ((r >> 6) & 0x3f));
    byte(0x80 | (r & 0x3f));
  } else {
    byte(0xf0 | (r >> 18));
    byte(0x80 | ((r >> 12) & 0x3f));
    byte(0x80 | ((r >> 6) & 0x3f));
    byte(0x80 | (r & 0x3f));
  }
}

}  // namespace base

// Text helpers shared by the level words and the byte-size syntax: Unicode
// lower-casing and white-space trimming on UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Lower-cases every character by its simple Unicode mapping (ASCII-only text
// takes a fast path). A byte that is not valid UTF-8 becomes U+FFFD.
std::string LowerCase(std::string_view text);

// Removes leading and trailing Unicode white space (ASCII space and controls
// \t \n \v \f \r, U+0085, U+00A0 and the Unicode space separators).
std::string_view TrimSpace(std::string_view text);

// True for a decimal digit of any script (Unicode category Nd).
bool IsUnicodeDigit(int rune);

// Appends the UTF-8 encoding of a code point.
void AppendRune(std::string& out, int rune);

}  // namespace base

// Conversions of option values from their text.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/flags/option.h"
#include "base/error.h"

namespace flags {

// A decimal number with optional sign, fraction and exponent ("-12", "2.9",
// "1e3", ".5e1"), truncated toward zero. Values whose truncation lies outside
// the signed 64-bit range are refused, as is every other form (hexadecimal,
// "inf", blanks). The errors quote the text.
base::Result<int64_t> ParseInteger(std::string_view text);

// Converts a value for an option of the given kind. For a switch the text is
// ignored and `on` is set.
base::Result<Value> Convert(Kind kind, std::string_view text, bool on);

}  // namespace flags

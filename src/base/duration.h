// The duration syntax shared by the command line and the configuration file:
// signed 64-bit nanoseconds written as "1h30m", "1.5s", "-300ms", "0".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

using Duration = int64_t;  // nanoseconds

constexpr Duration kNanosecond = 1;
constexpr Duration kMicrosecond = 1000;
constexpr Duration kMillisecond = 1000 * kMicrosecond;
constexpr Duration kSecond = 1000 * kMillisecond;
constexpr Duration kMinute = 60 * kSecond;
constexpr Duration kHour = 60 * kMinute;

// Parses the duration syntax; the error quotes the text, as in
// `time: invalid duration "7d"`.
Result<Duration> ParseDuration(std::string_view text);

// Prints a duration in the same notation: 1s, 1m30s, 2h0m0s, 300ms, 1.5s, 0s.
std::string FormatDuration(Duration d);

}  // namespace base

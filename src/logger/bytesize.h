// The byte-size syntax of `max_size`: a decimal number (commas allowed as
// separators anywhere in it) followed by an optional unit such as "MB", "KiB"
// or "g", as in "10MB", "1.5k", "1,000", "10 MiB".
#pragma once

#include <cstdint>
#include <string_view>

#include "logger/config.h"
#include "base/error.h"

namespace logger {

// Parses a byte size. Units are case-insensitive and may be surrounded by
// white space: "" and "b" mean bytes; k, m, g, t, p, e alone or with "b" are
// powers of 1000, with "i" or "ib" powers of 1024. The product is truncated
// toward zero and must stay below 2^64.
base::Result<uint64_t> ParseByteSize(std::string_view text);

// Parses `max_size` of the logging configuration and checks both limits of
// the log file: a size of zero bytes or an age of zero or less would rotate
// before every entry, leaving only the last few entries anywhere, so they are
// refused like a size that does not parse. The errors read "too small: TEXT"
// and "max_age must be positive: DURATION".
base::Result<uint64_t> ParseLogLimits(const Config& cfg);

// The rotator's signed size limit for a parsed byte count: counts of 2^63 and
// more, which no file reaches, become the largest signed count.
int64_t ByteSizeLimit(uint64_t bytes);

}  // namespace logger

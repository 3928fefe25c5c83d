// The log line formatter of the log file. Every line follows the default line
// template "[%levelname%] %time%  [%filename%:%lineno%]: %extends% %message%\n"
// with RFC 3339 timestamps in the local time zone; other templates and
// timestamp layouts are not offered.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "logger/logger.h"

namespace logger {

// Renders a time as RFC 3339 in the process's local zone, with the fraction
// of the second only when it is not zero and without its trailing zeros:
// 2024-03-05T14:07:09.12+08:00, 2024-03-05T06:07:09Z.
class TimestampFormatter {
 public:
  void Append(std::chrono::system_clock::time_point t, std::string& out);

 private:
  // The local date, time of day and zone of the last second rendered; the
  // zone is looked up again for every new second, so a change of offset
  // (daylight saving time) shows from its first second on.
  int64_t cachedSecond_ = INT64_MIN;
  char cachedText_[40];
  size_t cachedDateTimeLen_ = 0;
  size_t cachedLen_ = 0;
};

// A formatter with the default line template and timestamp layout.
std::unique_ptr<Formatter> NewLineFormatter();

}  // namespace logger

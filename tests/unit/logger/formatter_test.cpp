/*
 * Checks the exact text that TimestampFormatter and the line formatter produce for fixed instants.
 * ZoneGuard sets the process-wide TZ for the length of a test, at() supplies the instant, and
 * stamp() and line() run a fresh formatter and return its output. The last test redefines the file
 * name and line number with #line, so it has to stay at the end.
 */
#include "logger/formatter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace logger {
namespace {

using std::chrono::system_clock;

// Sets TZ for one test and restores the previous zone.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    // The value is copied because the pointer from getenv may no longer be valid after setenv.
    if (const char* old = std::getenv("TZ")) old_ = old, hadOld_ = true;
    setenv("TZ", tz, 1);
    // Makes the C library read TZ again; localtime_r is not required to do so by itself.
    tzset();
  }
  ~ZoneGuard() {
    if (hadOld_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string old_;
  // Tells an unset TZ from an empty one, which the C library treats differently: unset means the
  // system's zone, empty means UTC.
  bool hadOld_ = false;
};

// 2024-03-05T06:07:09Z plus `ns` nanoseconds.
system_clock::time_point at(int64_t ns) {
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      std::chrono::seconds(1709618829) + std::chrono::nanoseconds(ns)));
}

std::string stamp(system_clock::time_point t) {
  TimestampFormatter f;
  std::string out;
  f.Append(t, out);
  return out;
}

// Trailing zeros of the fraction are dropped, and the point goes with them when nothing is left:
// 120'000'000 ns gives .12, 1 ns needs all nine digits, and 0 gives no fraction.
TEST(Timestamp, Utc) {
  ZoneGuard zone("UTC");
  EXPECT_EQ(stamp(at(0)), "2024-03-05T06:07:09Z");
  EXPECT_EQ(stamp(at(120'000'000)), "2024-03-05T06:07:09.12Z");
  EXPECT_EQ(stamp(at(1)), "2024-03-05T06:07:09.000000001Z");
  EXPECT_EQ(stamp(at(999'999'999)), "2024-03-05T06:07:09.999999999Z");
  EXPECT_EQ(stamp(at(500'000'000)), "2024-03-05T06:07:09.5Z");
}

TEST(Timestamp, EightHoursAhead) {
  // POSIX zone strings count hours west of Greenwich, so -8 lies east and is printed as +08:00.
  ZoneGuard zone("<+08>-8");
  EXPECT_EQ(stamp(at(0)), "2024-03-05T14:07:09+08:00");
  EXPECT_EQ(stamp(at(120'000'000)), "2024-03-05T14:07:09.12+08:00");
  EXPECT_EQ(stamp(at(1)), "2024-03-05T14:07:09.000000001+08:00");
  // Ten hours on it is 16:07:09 in UTC, which is already past midnight in this zone, so the date
  // changes too.
  EXPECT_EQ(stamp(at(10 * 3600 * 1'000'000'000LL)), "2024-03-06T00:07:09+08:00");
}

TEST(Timestamp, NegativeAndHalfHourOffsets) {
  ZoneGuard zone("<-0330>3:30");
  // 06:07 less 3:30 is 02:37, and 40'000 ns is .00004. The minutes of the offset must be printed
  // as well.
  EXPECT_EQ(stamp(at(40'000)), "2024-03-05T02:37:09.00004-03:30");
}

TEST(Timestamp, FollowsDaylightSavingChanges) {
  // Central European summer time starts at 01:00 UTC on 31 March 2024.
  ZoneGuard zone("CET-1CEST,M3.5.0,M10.5.0/3");
  TimestampFormatter f;  // one instance across the change, as the logger uses it
  auto base = system_clock::time_point(std::chrono::seconds(1711846800));  // 01:00:00Z
  std::string before, after;
  // The two instants are 250 ms apart but need different offsets, so an offset kept from the first
  // call would make the second one wrong.
  f.Append(base - std::chrono::milliseconds(250), before);
  f.Append(base, after);
  EXPECT_EQ(before, "2024-03-31T01:59:59.75+01:00");
  EXPECT_EQ(after, "2024-03-31T03:00:00+02:00");
}

// The time is fixed at .12 s past the base instant, so the expected texts can be spelled out. A
// null caller stands for an entry without a source location.
std::string line(Level level, std::string_view msg, const SourceLocation* caller) {
  auto f = NewLineFormatter();
  std::string out;
  f->Format(Entry{level, msg, at(120'000'000), caller}, out);
  return out;
}

TEST(LineFormat, DefaultTemplate) {
  ZoneGuard zone("<+08>-8");
  auto loc = SourceLocation::current();
  std::string where = std::string(loc.file_name()) + ":" + std::to_string(loc.line());
  EXPECT_EQ(line(Level::Info, "Server is running on 127.0.0.1:8080", &loc),
            "[INFO] 2024-03-05T14:07:09.12+08:00  [" + where +
                "]:  Server is running on 127.0.0.1:8080\n");
  EXPECT_EQ(line(Level::Warning, "w", &loc),
            "[WARNING] 2024-03-05T14:07:09.12+08:00  [" + where + "]:  w\n");
  EXPECT_EQ(line(Level::Error, "e", &loc),
            "[ERROR] 2024-03-05T14:07:09.12+08:00  [" + where + "]:  e\n");
  EXPECT_EQ(line(Level::Debug, "d", &loc),
            "[DEBUG] 2024-03-05T14:07:09.12+08:00  [" + where + "]:  d\n");
  // 7 matches none of the named levels and must still give a complete line.
  EXPECT_EQ(line(static_cast<Level>(7), "u", &loc),
            "[UNKNOWN] 2024-03-05T14:07:09.12+08:00  [" + where + "]:  u\n");
}

TEST(LineFormat, MessageIsVerbatim) {
  ZoneGuard zone("UTC");
  auto loc = SourceLocation::current();
  std::string head = "[INFO] 2024-03-05T06:07:09.12Z  [" + std::string(loc.file_name()) + ":" +
                     std::to_string(loc.line()) + "]:  ";
  // Placeholder names, line breaks and an empty text must all come through unchanged; the
  // formatter adds a single newline at the end.
  const std::string messages[] = {
      "rate limited\n",  // leaves an empty line after the entry
      "%levelname% %extends% %filename%:%lineno% %time% %message%",
      "two\nlines",
      "",
  };
  for (const auto& m : messages) EXPECT_EQ(line(Level::Info, m, &loc), head + m + "\n") << m;
}

TEST(LineFormat, NoCallerDropsTheGroup) {
  ZoneGuard zone("UTC");
  // The bracketed location disappears, but the two spaces on each side of the colon stay.
  EXPECT_EQ(line(Level::Info, "hello", nullptr), "[INFO] 2024-03-05T06:07:09.12Z  :  hello\n");
  EXPECT_EQ(line(Level::Info, "", nullptr), "[INFO] 2024-03-05T06:07:09.12Z  :  \n");
}

// Must stay last: #line renames the rest of this file.
TEST(LineFormat, PlaceholderInTheSourcePath) {
  // The #line directive numbers the line right after it, so the location must be taken there for
  // the expected 7 to hold.
  ZoneGuard zone("UTC");
#line 7 "/src/%extends%/x.cpp"
  auto loc = SourceLocation::current();
  // The empty extra fields take away the first %extends% of the line so far,
  // which is the path's; the template's own stays.
  EXPECT_EQ(line(Level::Info, "m", &loc),
            "[INFO] 2024-03-05T06:07:09.12Z  [/src//x.cpp:7]: %extends% m\n");
}

}  // namespace
}  // namespace logger

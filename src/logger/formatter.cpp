#include "logger/formatter.h"

#include <fmt/format.h>

#include <ctime>
#include <string_view>

namespace logger {
namespace {

constexpr std::string_view kExtends = "%extends%";

void append2(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
}

std::string_view levelName(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warning: return "WARNING";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
  }
  return "UNKNOWN";
}

// The default template rendered directly: the template's placeholders all
// stand before %message%, so each substitution hits the template's own
// placeholder and message text is never rewritten.
class LineFormatter : public Formatter {
 public:
  void Format(const Entry& entry, std::string& out) override {
    out += '[';
    out += levelName(entry.level);
    out += "] ";
    time_.Append(entry.time, out);
    // The %extends% of the template, left empty by the absent extra fields.
    std::string_view extends = "  ";
    if (entry.caller) {
      std::string_view file = entry.caller->file_name();
      out += "  [";
      // The empty extra fields remove the first %extends% of the line so
      // far; a source path that holds one loses it and the template keeps
      // its own.
      if (size_t at = file.find(kExtends); at != std::string_view::npos) {
        out += file.substr(0, at);
        out += file.substr(at + kExtends.size());
        extends = " %extends% ";
      } else {
        out += file;
      }
      out += ':';
      fmt::format_to(std::back_inserter(out), "{}", entry.caller->line());
      out += "]:";
    } else {
      out += "  :";
    }
    out += extends;
    out += entry.message;
    out += '\n';
  }

 private:
  TimestampFormatter time_;
};

}  // namespace

void TimestampFormatter::Append(std::chrono::system_clock::time_point t, std::string& out) {
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t sec = ns / 1'000'000'000;
  int64_t frac = ns % 1'000'000'000;
  if (frac < 0) {
    frac += 1'000'000'000;
    --sec;
  }
  if (sec != cachedSecond_) {
    time_t tt = static_cast<time_t>(sec);
    struct tm tm {};
    localtime_r(&tt, &tm);
    int n = fmt::format_to_n(cachedText_, sizeof cachedText_, "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}",
                             tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                             tm.tm_sec)
                .size;
    cachedDateTimeLen_ = static_cast<size_t>(n);
    char* zone = cachedText_ + n;
    long offset = tm.tm_gmtoff;
    if (offset == 0) {
      zone[0] = 'Z';
      cachedLen_ = cachedDateTimeLen_ + 1;
    } else {
      zone[0] = offset < 0 ? '-' : '+';
      long minutes = (offset < 0 ? -offset : offset) / 60;
      append2(zone + 1, static_cast<int>(minutes / 60 % 100));
      zone[3] = ':';
      append2(zone + 4, static_cast<int>(minutes % 60));
      cachedLen_ = cachedDateTimeLen_ + 6;
    }
    cachedSecond_ = sec;
  }
  out.append(cachedText_, cachedDateTimeLen_);
  if (frac != 0) {
    char digits[10];
    digits[0] = '.';
    int64_t v = frac;
    for (int i = 9; i >= 1; --i) {
      digits[i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    size_t len = 10;
    while (digits[len - 1] == '0') --len;
    out.append(digits, len);
  }
  out.append(cachedText_ + cachedDateTimeLen_, cachedLen_ - cachedDateTimeLen_);
}

std::unique_ptr<Formatter> NewLineFormatter() { return std::make_unique<LineFormatter>(); }

}  // namespace logger

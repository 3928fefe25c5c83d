#include "logger/logger.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "base/file.h"
#include "base/syserror.h"
#include "base/text.h"
#include "logger/filerotator.h"
#include "logger/formatter.h"
#include "logger/journal.h"
#include "logger/output.h"
#include "logger/startup_format.h"

namespace logger {

namespace detail {
std::atomic<uint32_t> level{static_cast<uint32_t>(Level::Info)};
}  // namespace detail

namespace {

// A line buffer keeps at most this much capacity between entries, so one
// huge message does not pin its memory for the life of the process.
constexpr size_t kKeptLineCapacity = 64 * 1024;

// Standard output and standard error may be pipes whose reader has stopped
// reading. A write waits for room at most this long, and not at all while the
// stream stays stalled, so that a logging call, which may hold the logger's
// lock, never blocks for good: what does not fit is dropped.
constexpr auto kStallWait = std::chrono::milliseconds(1000);

struct Stream {
  int fd;
  std::atomic<bool> stalled{false};
};

Stream stdoutStream{1};
Stream stderrStream{2};

// Writes every byte to a stream within the stall bound above. EPIPE and the
// other errors end the write.
base::Error writeAll(Stream& s, std::string_view bytes) {
  auto deadline = std::chrono::steady_clock::now();
  if (!s.stalled.load(std::memory_order_relaxed)) deadline += kStallWait;
  int err = base::WriteAll(s.fd, bytes, deadline);
  s.stalled.store(err == EAGAIN, std::memory_order_relaxed);
  if (err == EIO) return base::Error("write: short write");
  if (err != 0) return base::Error(std::string("write: ") + base::SystemReason(err));
  return {};
}

class StderrSink : public Sink {
 public:
  base::Error WriteEntry(std::string_view bytes) override { return writeAll(stderrStream, bytes); }
};

class RotatorSink : public Sink {
 public:
  explicit RotatorSink(std::shared_ptr<FileRotator> r) : rotator_(std::move(r)) {}
  base::Error WriteEntry(std::string_view bytes) override { return rotator_->Write(bytes).err; }

 private:
  std::shared_ptr<FileRotator> rotator_;
};

struct State {
  std::mutex mu;
  std::shared_ptr<Sink> output = std::make_shared<StderrSink>();
  std::unique_ptr<Formatter> formatter = std::make_unique<StartupFormatter>();
  bool reportCaller = false;
  // The gate in detail::level lets through the more verbose of these two.
  uint32_t fileLevel = static_cast<uint32_t>(Level::Info);
  uint32_t journalLevel = 0;  // 0: nothing goes to the journal
  std::string line;           // reused under mu
  std::string journalLine;    // reused under mu
};

State& state() {
  // Never destroyed: threads may still log while the process ends.
  static State* s = new State;
  return *s;
}

// Publishes the gate: an entry passes when the file or the journal takes it.
// Called with the lock held.
void storeGate(const State& s) { detail::level.store(std::max(s.fileLevel, s.journalLevel)); }

// The syslog priority that systemd reads from the head of a line.
std::string_view priorityPrefix(Level level) {
  switch (level) {
    case Level::Error: return "<3>";
    case Level::Warning: return "<4>";
    case Level::Info: return "<6>";
    case Level::Debug: return "<7>";
  }
  return "<6>";
}

// The level as the log file heads its lines.
std::string_view levelName(Level level) {
  switch (level) {
    case Level::Error: return "[ERROR]";
    case Level::Warning: return "[WARNING]";
    case Level::Info: return "[INFO]";
    case Level::Debug: return "[DEBUG]";
  }
  return "[UNKNOWN]";
}

// One entry for the journal: "<4>[WARNING] message", line by line. Every line
// of a message that spans several carries the prefix, or the journal would
// file the rest at its default priority; the message's own final line feeds
// are left out, as the entry ends with one.
void formatJournal(Level level, std::string_view message, std::string& out) {
  std::string_view prefix = priorityPrefix(level);
  while (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  out.append(prefix);
  out.append(levelName(level));
  if (!message.empty()) out.push_back(' ');
  for (char c : message) {
    out.push_back(c);
    if (c == '\n') out.append(prefix);
  }
  out.push_back('\n');
}

}  // namespace

std::string_view LevelWord(Level level) {
  switch (level) {
    case Level::Error: return "error";
    case Level::Warning: return "warning";
    case Level::Info: return "info";
    case Level::Debug: return "debug";
  }
  return "unknown";
}

namespace detail {

void write(Level lvl, std::string_view message, const SourceLocation& loc) {
  auto now = std::chrono::system_clock::now();
  State& s = state();
  std::lock_guard lock(s.mu);
  s.line.clear();
  Entry entry{lvl, message, now, s.reportCaller ? &loc : nullptr};
  auto value = static_cast<uint32_t>(lvl);
  if (value <= s.fileLevel) {
    s.formatter->Format(entry, s.line);
    if (base::Error err = s.output->WriteEntry(s.line)) {
      std::string report = "Failed to write to log, " + err.message() + "\n";
      (void)writeAll(stderrStream, report);
    }
    if (s.line.capacity() > kKeptLineCapacity) std::string().swap(s.line);
  }
  if (value <= s.journalLevel) {
    s.journalLine.clear();
    formatJournal(lvl, message, s.journalLine);
    // Standard error is where the journal is; a failure there has nowhere
    // else to be reported.
    (void)writeAll(stderrStream, s.journalLine);
    if (s.journalLine.capacity() > kKeptLineCapacity) std::string().swap(s.journalLine);
  }
}

void writeJoined(Level lvl, std::string_view text, std::string_view tail,
                 const SourceLocation& loc) {
  fmt::memory_buffer buf;
  buf.append(text);
  buf.append(tail);
  write(lvl, std::string_view(buf.data(), buf.size()), loc);
}

void vwrite(Level lvl, const SourceLocation& loc, fmt::string_view format, fmt::format_args args) {
  fmt::memory_buffer buf;
  fmt::vformat_to(std::back_inserter(buf), format, args);
  write(lvl, std::string_view(buf.data(), buf.size()), loc);
}

void writeStdout(std::string_view text) { (void)writeAll(stdoutStream, text); }

}  // namespace detail

void Fatal(const base::Error& err, SourceLocation loc) {
  if (Enabled(Level::Error)) detail::write(Level::Error, err.message(), loc);
  std::string line = err.message() + "\n";
  (void)writeAll(stderrStream, line);
  ::_exit(1);
}

void InitDefaultLog() {
  Init(nullptr, "info");
  State& s = state();
  std::lock_guard lock(s.mu);
  s.output = std::make_shared<StderrSink>();
  s.formatter = std::make_unique<StartupFormatter>();
  s.reportCaller = false;
  s.journalLevel = 0;
  storeGate(s);
}

void Init(std::shared_ptr<FileRotator> rotator, std::string_view levelWord) {
  State& s = state();
  if (rotator) {
    std::lock_guard lock(s.mu);
    s.reportCaller = true;
    s.formatter = NewLineFormatter();
    s.output = std::make_shared<RotatorSink>(std::move(rotator));
  }
  std::string word = base::LowerCase(levelWord);
  Level fileLevel = Level::Warning;
  bool known = true;
  if (word == "info") {
    fileLevel = Level::Info;
  } else if (word == "warn") {
    fileLevel = Level::Warning;
  } else if (word == "debug") {
    fileLevel = Level::Debug;
  } else {
    known = false;
  }
  {
    std::lock_guard lock(s.mu);
    s.fileLevel = static_cast<uint32_t>(fileLevel);
    storeGate(s);
  }
  if (!known) {
    Logf(Level::Warning, "unknown log level: {}, use default level: warn", word);
    Log(Level::Warning, "support level is [debug,info,warn]");
  }
}

bool ParseJournalLevel(std::string_view word, std::optional<Level>& level) {
  std::string w = base::LowerCase(word);
  if (w.empty()) {
    level.reset();
  } else if (w == "error") {
    level = Level::Error;
  } else if (w == "warn" || w == "warning") {
    level = Level::Warning;
  } else if (w == "info") {
    level = Level::Info;
  } else if (w == "debug") {
    level = Level::Debug;
  } else {
    return false;
  }
  return true;
}

void SetJournalLevel(std::optional<Level> level) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.journalLevel = level ? static_cast<uint32_t>(*level) : 0;
  storeGate(s);
}

std::shared_ptr<Sink> SetOutput(std::shared_ptr<Sink> output) {
  State& s = state();
  std::lock_guard lock(s.mu);
  std::swap(s.output, output);
  return output;
}

}  // namespace logger

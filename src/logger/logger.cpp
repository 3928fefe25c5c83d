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
  std::string line;  // reused under mu
};

State& state() {
  // Never destroyed: threads may still log while the process ends.
  static State* s = new State;
  return *s;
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
  s.formatter->Format(entry, s.line);
  if (base::Error err = s.output->WriteEntry(s.line)) {
    std::string report = "Failed to write to log, " + err.message() + "\n";
    (void)writeAll(stderrStream, report);
  }
  if (s.line.capacity() > kKeptLineCapacity) std::string().swap(s.line);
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
  if (word == "info") {
    detail::level.store(static_cast<uint32_t>(Level::Info));
  } else if (word == "warn") {
    detail::level.store(static_cast<uint32_t>(Level::Warning));
  } else if (word == "debug") {
    detail::level.store(static_cast<uint32_t>(Level::Debug));
  } else {
    detail::level.store(static_cast<uint32_t>(Level::Warning));
    Logf(Level::Warning, "unknown log level: {}, use default level: warn", word);
    Log(Level::Warning, "support level is [debug,info,warn]");
  }
}

std::shared_ptr<Sink> SetOutput(std::shared_ptr<Sink> output) {
  State& s = state();
  std::lock_guard lock(s.mu);
  std::swap(s.output, output);
  return output;
}

}  // namespace logger

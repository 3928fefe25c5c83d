#include "metrics/native_logins.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "journal/reader.h"
#include "logger/logger.h"
#include "metrics/file_change.h"

namespace metrics {
namespace {

constexpr int64_t kUsecPerSec = 1'000'000;
constexpr int64_t kHourUsec = Tally::kHour * kUsecPerSec;

int64_t secondOf(int64_t usec) {
  return usec >= 0 ? usec / kUsecPerSec : -((-usec + kUsecPerSec - 1) / kUsecPerSec);
}

// The entries' lines as `journalctl -o cat` prints them: each MESSAGE and a
// line end, so embedded line ends make more lines and no MESSAGE makes none.
template <class F>
void eachLine(std::optional<std::string_view> message, F f) {
  if (!message) return;
  std::string_view rest = *message;
  for (;;) {
    size_t end = rest.find('\n');
    f(ParseLoginLine(rest.substr(0, end)));
    if (end == std::string_view::npos) return;
    rest.remove_prefix(end + 1);
  }
}

// The current entry's time and message (valid until the reader moves).
struct Entry {
  int64_t usec = 0;
  std::optional<std::string_view> message;
};

base::Result<Entry> readEntry(const journal::Reader& reader) {
  auto [usec, timeErr] = reader.RealtimeUsec();
  if (timeErr) return {{}, timeErr};
  auto [message, err] = reader.Message();
  if (err) return {{}, err};
  return {{static_cast<int64_t>(usec), message}, {}};
}

// Hands each entry after the reader's position to `take`, to the end; the
// cursor of the last one, or empty when there was none.
template <class Take>
base::Result<std::string> readToEnd(journal::Reader& reader, const std::atomic<bool>& stop,
                                    Take take) {
  bool any = false;
  for (;;) {
    if (stop.load(std::memory_order_relaxed)) return {"", base::Error("stopped")};
    auto [more, err] = reader.Next();
    if (err) return {"", err};
    if (!more) break;
    auto [entry, entryErr] = readEntry(reader);
    if (entryErr) return {"", entryErr};
    take(entry);
    any = true;
  }
  if (!any) return {"", {}};
  return reader.Cursor();
}

NativeCounts counting() {
  NativeCounts c;
  c.counting = true;
  return c;
}

}  // namespace

// Takes in an entry's lines: into the hour (its tally and failed sources),
// into `arrivals`, or both.
void NativeLogins::takeIn(int64_t usec, std::optional<std::string_view> message, bool hour,
                          Attempts* arrivals) {
  int64_t second = secondOf(usec);
  LoginCounts counts;
  eachLine(message, [&](const LoginLine& line) {
    if (line.result == LoginLine::Result::Success) ++counts.success;
    if (line.result == LoginLine::Result::Failed) {
      ++counts.failed;
      if (hour && !line.source.empty()) sources_.Add(second, line.source);
    }
    if (arrivals) arrivals->Add(line);
  });
  if (hour && (counts.success > 0 || counts.failed > 0)) tally_.Add(second, counts);
}

int64_t NativeLogins::SystemClock() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

NativeLogins::NativeLogins(std::vector<std::string> units, std::string directory, Clock clock)
    : units_(std::move(units)), directory_(std::move(directory)), clock_(std::move(clock)) {
  mark_.usec = static_cast<uint64_t>(std::max<int64_t>(clock_(), 0));
  try {
    counter_ = std::thread([this] { countInBackground(); });
  } catch (const std::system_error& e) {
    logger::Logf(logger::Level::Warning,
                 "no thread to count the journal's last hour ({}): scrapes count it", e.what());
  }
  // Without a journal to read now, the first collection reports why; the
  // backlog is then whatever is stamped before start-up.
  if (!findEnd()) reader_.reset();
  std::lock_guard lock(mu_);
  if (reader_ && counter_.joinable()) startCount(clock_());
}

// Opens the journal and marks its last entry of the units: what lies up to
// there is the backlog.
bool NativeLogins::findEnd() {
  if (open()) return false;
  base::Error err = reader_->SeekTail();
  auto [found, prevErr] = err ? base::Result<bool>{false, err} : reader_->Previous();
  if (prevErr) return false;
  if (!found) {
    // Nothing of the units yet: all their entries to come are new.
    mark_.kind = Mark::Kind::Head;
    return true;
  }
  auto [cursor, cursorErr] = reader_->Cursor();
  if (cursorErr) return false;
  markAt(std::move(cursor));
  return true;
}

NativeLogins::~NativeLogins() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stop_ = true;
  cv_.notify_all();
  if (counter_.joinable()) counter_.join();
}

void NativeLogins::markAt(std::string cursor) {
  markSeq_ = journal::SequenceOf(cursor);
  mark_ = Mark{Mark::Kind::Cursor, std::move(cursor), 0};
}

base::Error NativeLogins::open() {
  reader_.reset();
  auto [reader, err] = journal::Reader::Open(directory_);
  if (err) return err;
  reader_ = std::move(reader);
  if (auto matchErr = reader_->MatchUnits(units_)) return matchErr;
  return reader_->CheckFiles();
}

void NativeLogins::AwaitCount() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return !counting_; });
}

uint64_t NativeLogins::HourCounts() {
  std::lock_guard lock(mu_);
  return counted_;
}

base::Result<NativeCounts> NativeLogins::Collect() {
  std::lock_guard lock(mu_);
  if (counting_) return {counting(), {}};
  if (countErr_) return {{}, std::exchange(countErr_, {})};
  int64_t now = clock_();
  base::Error err;
  if (!reader_) {
    err = open();
    recount_ = true;
    reason_ = "the journal was opened";
  }
  if (!err) {
    auto [change, processErr] = reader_->Process();
    err = processErr;
    if (!err && change == journal::Change::FilesChanged && !recount_) err = takeFileChange(now);
  }
  if (!err && !recount_ && !(tally_.Advance(secondOf(now)) && sources_.Advance(secondOf(now)))) {
    // A clock that went back, or the hour reaching entries stamped far ahead.
    recount_ = true;
    reason_ = "the clock went back, or the hour reached entries stamped far ahead";
  }
  if (!err && recount_) {
    startCount(now);
    if (counting_) return {counting(), {}};
    if (countErr_) err = std::exchange(countErr_, {});
  }
  if (!err && !recount_) err = readOn();
  if (err) {
    // A journal that failed once is opened afresh next time.
    reader_.reset();
    recount_ = true;
    return {{}, err};
  }
  NativeCounts counts;
  counts.hour = tally_.Total();
  counts.sinceStart = arrivals_.Total();
  counts.attempts = arrivals_;
  counts.failedSources = sources_.Get();
  return {counts, {}};
}

// Hands the count to the counting thread, or, without one, counts here.
void NativeLogins::startCount(int64_t nowUsec) {
  countAt_ = nowUsec;
  if (counter_.joinable()) {
    counting_ = true;
    cv_.notify_all();
    return;
  }
  if (base::Error err = recount(nowUsec)) {
    countErr_ = err;
  } else {
    ++counted_;
  }
}

void NativeLogins::countInBackground() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return stopping_ || counting_; });
    if (stopping_) return;
    // The rest is this thread's until counting_ is false again.
    bool first = counted_ == 0;
    std::string why = reason_;
    lock.unlock();
    if (first) {
      logger::Logf(logger::Level::Info,
                   "counting the journal's last hour; until that is done, scrapes serve no "
                   "login counts");
    } else {
      logger::Logf(logger::Level::Debug, "counting the journal's last hour again: {}", why);
    }
    auto began = std::chrono::steady_clock::now();
    base::Error err = recount(countAt_);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (!err) {
      logger::Logf(first ? logger::Level::Info : logger::Level::Debug,
                   "counted the journal's last hour in {:.2f} s", took);
    }
    lock.lock();
    if (err) {
      reader_.reset();
      recount_ = true;
      countErr_ = err;
    } else {
      ++counted_;
    }
    counting_ = false;
    cv_.notify_all();
  }
}

// Counts the hour again, as journalctl does it: from the first entry stamped
// at or after now minus an hour, to the end. Then counts what arrived after
// the mark, up to that end.
base::Error NativeLogins::recount(int64_t nowUsec) {
  if (auto err = reader_->CheckFiles()) return err;
  // Listed before reading: a file that comes while the hour is read is new
  // to the next look.
  files_ = journal::ListFiles(directory_);
  int64_t since = std::max<int64_t>(nowUsec - kHourUsec, 0);
  tally_.Reset(secondOf(nowUsec));
  sources_.Reset(secondOf(nowUsec));
  // The sources are kept by the minute: read from the start of the hour's
  // first minute (the tally drops what lies before the hour).
  int64_t firstMinute = secondOf(since) / FailedSources::kMinute * FailedSources::kMinute;
  int64_t from = std::max<int64_t>(firstMinute * kUsecPerSec, 0);
  if (auto err = reader_->SeekRealtime(static_cast<uint64_t>(from))) return err;
  auto [end, err] =
      readToEnd(*reader_, stop_, [&](const Entry& e) { takeIn(e.usec, e.message, true, nullptr); });
  if (err) return err;
  if (auto arrivalsErr = countArrivals(end, since)) return arrivalsErr;
  recount_ = false;
  return {};
}

// Counts the entries after the mark up to the entry of `until` (or to the
// end when it is empty), leaving the reader there.
base::Error NativeLogins::countArrivals(const std::string& until, int64_t sinceUsec) {
  base::Error err;
  switch (mark_.kind) {
    case Mark::Kind::Cursor: err = reader_->SeekCursor(mark_.cursor); break;
    case Mark::Kind::Head: err = reader_->SeekHead(); break;
    case Mark::Kind::Time: err = reader_->SeekRealtime(mark_.usec); break;
  }
  if (err) return err;
  Attempts fresh;
  bool first = true;
  bool any = false;
  for (;;) {
    if (stop_.load(std::memory_order_relaxed)) return base::Error("stopped");
    auto [more, nextErr] = reader_->Next();
    if (nextErr) return nextErr;
    if (!more) break;
    bool atMark = false;
    if (first && mark_.kind == Mark::Kind::Cursor) {
      // The mark's own entry, unless it is gone and this is the next one.
      auto [is, isErr] = reader_->IsAt(mark_.cursor);
      if (isErr) return isErr;
      atMark = is;
    }
    first = false;
    bool atUntil = false;
    if (!until.empty()) {
      auto [is, isErr] = reader_->IsAt(until);
      if (isErr) return isErr;
      atUntil = is;
    }
    if (!atMark) {
      auto [entry, entryErr] = readEntry(*reader_);
      if (entryErr) return entryErr;
      // The hour was found empty: whatever of it came in since is new to
      // the tally as well.
      takeIn(entry.usec, entry.message, until.empty() && entry.usec >= sinceUsec, &fresh);
      any = true;
    }
    if (atUntil) break;
  }
  if (any) {
    auto [cursor, cursorErr] = reader_->Cursor();
    if (cursorErr) return cursorErr;
    markAt(std::move(cursor));
  }
  arrivals_ += fresh;
  return {};
}

// Journal files came or went. A rotation or a vacuum of old files leaves the
// entries taken in as they were: reading goes on from the last one, which
// must still be there. Anything else is counted again.
base::Error NativeLogins::takeFileChange(int64_t nowUsec) {
  std::vector<journal::FileInfo> files = journal::ListFiles(directory_, files_);
  std::string why = RecountReason(files_, files, markSeq_, nowUsec - kHourUsec);
  bool gone = AnyGone(files_, files);
  files_ = std::move(files);
  // A reader keeps a file that was renamed (rotated) and then removed
  // (vacuumed) open, and its entries in view, for as long as it lives: after
  // a removal a fresh one sees the files as they are, and nothing piles up.
  if (gone) {
    if (auto err = open()) return err;
  }
  if (why.empty() && mark_.kind != Mark::Kind::Cursor) why = "no entry taken in to go on from";
  if (!why.empty()) {
    recount_ = true;
    reason_ = std::move(why);
    return {};
  }
  if (!gone) return {};  // the reader stands where it was
  if (auto err = reader_->SeekCursor(mark_.cursor)) return err;
  auto [more, err] = reader_->Next();
  if (err) return err;
  auto [at, isErr] = more ? reader_->IsAt(mark_.cursor) : base::Result<bool>{false, {}};
  if (isErr) return isErr;
  if (!at) {
    recount_ = true;
    reason_ = "the last entry taken in is gone";
  }
  return {};
}

// Takes in the entries after the last one taken in.
base::Error NativeLogins::readOn() {
  Attempts fresh;
  auto [last, err] =
      readToEnd(*reader_, stop_, [&](const Entry& e) { takeIn(e.usec, e.message, true, &fresh); });
  if (err) return err;
  if (!last.empty()) markAt(std::move(last));
  arrivals_ += fresh;
  return {};
}

}  // namespace metrics

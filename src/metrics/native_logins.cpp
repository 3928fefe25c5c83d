#include "metrics/native_logins.h"

#include <algorithm>
#include <chrono>

#include "journal/reader.h"

namespace metrics {
namespace {

constexpr int64_t kUsecPerSec = 1'000'000;
constexpr int64_t kHourUsec = Tally::kHour * kUsecPerSec;

int64_t secondOf(int64_t usec) {
  return usec >= 0 ? usec / kUsecPerSec : -((-usec + kUsecPerSec - 1) / kUsecPerSec);
}

void add(LoginCounts& to, const LoginCounts& c) {
  to.success += c.success;
  to.failed += c.failed;
}

// The current entry as `journalctl -o cat` prints it: its MESSAGE and a line
// end, so embedded line ends make more lines and no MESSAGE makes none.
base::Result<LoginCounts> countEntry(const journal::Reader& reader) {
  auto [message, err] = reader.Message();
  if (err || !message) return {{}, err};
  return {CountLogins(*message), {}};
}

// The current entry's time and lines.
struct Entry {
  int64_t usec = 0;
  LoginCounts counts;
};

base::Result<Entry> readEntry(const journal::Reader& reader) {
  auto [usec, timeErr] = reader.RealtimeUsec();
  if (timeErr) return {{}, timeErr};
  auto [counts, err] = countEntry(reader);
  if (err) return {{}, err};
  return {{static_cast<int64_t>(usec), counts}, {}};
}

// Hands each entry after the reader's position to `take`, to the end; the
// cursor of the last one, or empty when there was none.
template <class Take>
base::Result<std::string> readToEnd(journal::Reader& reader, Take take) {
  bool any = false;
  for (;;) {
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

}  // namespace

int64_t NativeLogins::SystemClock() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

NativeLogins::NativeLogins(std::vector<std::string> units, std::string directory, Clock clock)
    : units_(std::move(units)), directory_(std::move(directory)), clock_(std::move(clock)) {
  mark_.usec = static_cast<uint64_t>(std::max<int64_t>(clock_(), 0));
  // Without a journal to read now, the first collection reports why; the
  // backlog is then whatever is stamped before start-up.
  if (open()) {
    reader_.reset();
    return;
  }
  base::Error err = reader_->SeekTail();
  auto [found, prevErr] = err ? base::Result<bool>{false, err} : reader_->Previous();
  if (prevErr) {
    reader_.reset();
    return;
  }
  if (!found) {
    // Nothing of the units yet: all their entries to come are new.
    mark_.kind = Mark::Kind::Head;
    return;
  }
  auto [cursor, cursorErr] = reader_->Cursor();
  if (cursorErr) {
    reader_.reset();
    return;
  }
  mark_ = Mark{Mark::Kind::Cursor, std::move(cursor), 0};
}

NativeLogins::~NativeLogins() = default;

base::Error NativeLogins::open() {
  recount_ = true;
  auto [reader, err] = journal::Reader::Open(directory_);
  if (err) return err;
  reader_ = std::move(reader);
  if (auto matchErr = reader_->MatchUnits(units_)) return matchErr;
  return reader_->CheckFiles();
}

base::Result<NativeCounts> NativeLogins::Collect() {
  std::lock_guard lock(mu_);
  int64_t now = clock_();
  base::Error err;
  if (!reader_) err = open();
  if (!err) {
    auto [change, processErr] = reader_->Process();
    err = processErr;
    if (change == journal::Change::FilesChanged) recount_ = true;
  }
  if (!err) {
    // A clock that went back, or the hour reaching entries stamped far
    // ahead, is answered by counting the hour again.
    if (!recount_ && !tally_.Advance(secondOf(now))) recount_ = true;
    err = recount_ ? recount(now) : readOn();
  }
  if (err) {
    // A journal that failed once is opened afresh next time.
    reader_.reset();
    recount_ = true;
    return {{}, err};
  }
  return {{tally_.Total(), sinceStart_}, {}};
}

// Counts the hour again, as journalctl does it: from the first entry stamped
// at or after now minus an hour, to the end. Then counts what arrived after
// the mark, up to that end.
base::Error NativeLogins::recount(int64_t nowUsec) {
  if (auto err = reader_->CheckFiles()) return err;
  int64_t since = std::max<int64_t>(nowUsec - kHourUsec, 0);
  tally_.Reset(secondOf(nowUsec));
  if (auto err = reader_->SeekRealtime(static_cast<uint64_t>(since))) return err;
  auto [end, err] =
      readToEnd(*reader_, [&](const Entry& e) { tally_.Add(secondOf(e.usec), e.counts); });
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
  LoginCounts fresh;
  bool first = true;
  bool any = false;
  for (;;) {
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
      add(fresh, entry.counts);
      any = true;
      // The hour was found empty: whatever of it came in since is new to
      // the tally as well.
      if (until.empty() && entry.usec >= sinceUsec) tally_.Add(secondOf(entry.usec), entry.counts);
    }
    if (atUntil) break;
  }
  if (any) {
    auto [cursor, cursorErr] = reader_->Cursor();
    if (cursorErr) return cursorErr;
    mark_ = Mark{Mark::Kind::Cursor, std::move(cursor), 0};
  }
  add(sinceStart_, fresh);
  return {};
}

// Takes in the entries after the last one taken in.
base::Error NativeLogins::readOn() {
  LoginCounts fresh;
  auto [last, err] = readToEnd(*reader_, [&](const Entry& e) {
    tally_.Add(secondOf(e.usec), e.counts);
    add(fresh, e.counts);
  });
  if (err) return err;
  if (!last.empty()) mark_ = Mark{Mark::Kind::Cursor, std::move(last), 0};
  add(sinceStart_, fresh);
  return {};
}

}  // namespace metrics

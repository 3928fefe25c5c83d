// Login lines read from the journal by the exporter itself, instead of by
// running journalctl: the lines of the last hour that
// `journalctl -u UNIT... -o cat --since "1 hour ago"` prints, and those that
// arrived since start-up. The hour is counted once, in the background from
// start-up; after that, each collection reads only the entries that arrived
// since the previous one, also when journal files are rotated or vacuumed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "journal/reader.h"
#include "metrics/attempts.h"
#include "metrics/counters.h"
#include "metrics/failed_sources.h"
#include "metrics/tally.h"

namespace metrics {

struct NativeCounts {
  bool counting = false;                 // the hour is being counted: no counts yet
  LoginCounts hour;                      // stamped within the last hour
  LoginCounts sinceStart;                // arrived since start-up, the backlog left out
  Attempts attempts;                     // the same, by method and user
  FailedSources::Summary failedSources;  // the hour's failed lines by source
};

class NativeLogins {
 public:
  // The wall clock, in microseconds since the epoch.
  using Clock = std::function<int64_t()>;
  static int64_t SystemClock();

  // Opens the journal (the system's, or the files in `directory`) and notes
  // where it ends: what lies up to there is the backlog. Without a readable
  // journal, the backlog is what is stamped before now. The hour's count
  // starts at once, on a thread of its own.
  NativeLogins(std::vector<std::string> units, std::string directory, Clock clock = SystemClock);
  ~NativeLogins();

  // Safe to call from several threads at once; calls take turns. Never waits
  // for a count of the hour: while one runs, the answer says so.
  base::Result<NativeCounts> Collect();

  // Waits until no count of the hour is running.
  void AwaitCount();
  // How many counts of the hour have ended well.
  uint64_t HourCounts();

 private:
  // Where the arrivals since start-up begin: after the entry of a cursor,
  // at the journal's head, or at a time.
  struct Mark {
    enum class Kind { Cursor, Head, Time } kind = Kind::Time;
    std::string cursor;
    uint64_t usec = 0;
  };

  base::Error open();
  bool findEnd();
  void startCount(int64_t nowUsec);
  void countInBackground();
  base::Error recount(int64_t nowUsec);
  base::Error countArrivals(const std::string& until, int64_t sinceUsec);
  base::Error takeFileChange(int64_t nowUsec);
  base::Error readOn();
  void markAt(std::string cursor);
  void takeIn(int64_t usec, std::optional<std::string_view> message, bool hour, Attempts* arrivals);

  const std::vector<std::string> units_;
  const std::string directory_;
  const Clock clock_;

  // While a count runs, its thread alone uses what follows, up to files_.
  std::mutex mu_;
  std::unique_ptr<journal::Reader> reader_;  // kept open between collections
  bool recount_ = true;                      // the tally has to be counted again from the journal
  std::string reason_ = "start-up";          // why
  Tally tally_;
  FailedSources sources_;  // the hour's failed lines by source, beside the tally
  Mark mark_;              // the last entry taken in
  std::optional<journal::Sequence> markSeq_;
  Attempts arrivals_;                     // the arrivals up to mark_
  std::vector<journal::FileInfo> files_;  // the journal's files when the hour was counted

  std::condition_variable cv_;
  bool counting_ = false;  // a count of the hour runs on counter_
  int64_t countAt_ = 0;    // the time it counts for
  uint64_t counted_ = 0;   // how many have ended well
  base::Error countErr_;   // how the last one failed, for the next collection to tell
  bool stopping_ = false;
  std::atomic<bool> stop_{false};  // read by a count as it goes
  std::thread counter_;
};

}  // namespace metrics

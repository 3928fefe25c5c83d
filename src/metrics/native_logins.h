// Login lines read from the journal by the exporter itself, instead of by
// running journalctl: the lines of the last hour that
// `journalctl -u UNIT... -o cat --since "1 hour ago"` prints, and those that
// arrived since start-up. After the first collection it reads only the
// entries that arrived since the previous one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "metrics/counters.h"
#include "metrics/tally.h"

namespace journal {
class Reader;
}

namespace metrics {

struct NativeCounts {
  LoginCounts hour;        // stamped within the last hour
  LoginCounts sinceStart;  // arrived since start-up, the backlog left out
};

class NativeLogins {
 public:
  // The wall clock, in microseconds since the epoch.
  using Clock = std::function<int64_t()>;
  static int64_t SystemClock();

  // Opens the journal (the system's, or the files in `directory`) and notes
  // where it ends: what lies up to there is the backlog. Without a readable
  // journal, the backlog is what is stamped before now.
  NativeLogins(std::vector<std::string> units, std::string directory, Clock clock = SystemClock);
  ~NativeLogins();

  // Safe to call from several threads at once; calls take turns.
  base::Result<NativeCounts> Collect();

 private:
  // Where the arrivals since start-up begin: after the entry of a cursor,
  // at the journal's head, or at a time.
  struct Mark {
    enum class Kind { Cursor, Head, Time } kind = Kind::Time;
    std::string cursor;
    uint64_t usec = 0;
  };

  base::Error open();
  base::Error recount(int64_t nowUsec);
  base::Error countArrivals(const std::string& until, int64_t sinceUsec);
  base::Error readOn();

  const std::vector<std::string> units_;
  const std::string directory_;
  const Clock clock_;

  std::mutex mu_;
  std::unique_ptr<journal::Reader> reader_;  // kept open between collections
  bool recount_ = true;                      // the tally has to be counted again from the journal
  Tally tally_;
  Mark mark_;               // the last entry taken in
  LoginCounts sinceStart_;  // the arrivals up to mark_
};

}  // namespace metrics

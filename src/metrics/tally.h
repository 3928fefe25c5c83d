// The login lines of the last hour, second by second, in fixed memory: the
// hour's counts come from here instead of from reading the hour again.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "metrics/counters.h"

namespace metrics {

class Tally {
 public:
  static constexpr int64_t kHour = 3600;
  // Seconds held: the hour that counts, and as long again ahead of it for
  // entries stamped in the future (a writer whose clock runs ahead).
  static constexpr int64_t kSlots = 2 * kHour;

  Tally();

  // Empties the tally; the hour now ends at nowSec (seconds since the epoch).
  void Reset(int64_t nowSec);
  // Moves the end of the hour to nowSec, forwards or backwards. False when
  // the tally can no longer answer for that hour: the clock went back past
  // seconds whose entries it has let go, or entries kept beyond its reach
  // start to leave the hour. The caller then resets it and counts the hour
  // again from the journal.
  bool Advance(int64_t nowSec);
  // Adds the lines of an entry stamped within `second`. Entries may come in
  // any order; those stamped before the hour are out of it and dropped.
  void Add(int64_t second, LoginCounts counts);
  // The lines stamped within the hour or after it, as journalctl --since
  // shows them: an entry counts until a whole hour has passed after the
  // second it was stamped in.
  LoginCounts Total() const;

 private:
  static constexpr int64_t kNone = std::numeric_limits<int64_t>::min();
  struct Slot {
    int64_t second = kNone;
    LoginCounts counts;
  };

  Slot& slotOf(int64_t second);
  void letGo(int64_t second);

  std::vector<Slot> slots_;  // second s lives in slot s mod kSlots
  int64_t start_ = 0;        // the hour's first second
  // Every entry stamped in this second or later is held; older ones may have
  // been let go, so the hour may not move back before it.
  int64_t keptFrom_ = 0;
  // Entries stamped beyond the slots' reach, counted together; the tally
  // cannot tell when they leave the hour, so it gives up before the first does.
  LoginCounts far_;
  int64_t farFrom_ = std::numeric_limits<int64_t>::max();
};

}  // namespace metrics

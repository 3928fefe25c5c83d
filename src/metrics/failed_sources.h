// The source addresses of the last hour's failed logins in fixed memory: how
// many distinct ones, and how many failed lines the busiest one sent. Both are
// estimates from a sketch per minute (a HyperLogLog and a space-saving
// summary), kept for the 61 minutes that touch an hour; no address is kept,
// only a 64-bit hash of it. Whatever the hour holds, the memory stays at
// MemoryBytes(), under 2 MiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>

namespace metrics {

class FailedSources {
 public:
  static constexpr int64_t kHour = 3600;
  static constexpr int64_t kMinute = 60;
  // The minutes that touch an hour [now-3600, now].
  static constexpr int kMinutes = static_cast<int>(kHour / kMinute) + 1;
  // HyperLogLog registers per minute (2^15): a standard error of 0.58% on
  // the distinct count, so that 2% is more than three of them.
  static constexpr int kRegisterBits = 15;
  static constexpr int kRegisters = 1 << kRegisterBits;
  // Addresses the space-saving summary of a minute counts: an address that
  // sends more than one line in 256 of a minute's lines keeps its counter.
  static constexpr int kCounters = 256;

  FailedSources();
  ~FailedSources();
  FailedSources(const FailedSources&) = delete;
  FailedSources& operator=(const FailedSources&) = delete;

  // Empties it; the hour now ends at nowSec (seconds since the epoch).
  void Reset(int64_t nowSec);
  // Moves the end of the hour to nowSec, forwards or backwards. False when it
  // can no longer answer for that hour (the clock went back past minutes it
  // has let go); the caller then resets it and counts the hour again. After
  // the clock went back, the lines held in minutes after the new current one
  // are ahead of the clock, and join the current minute as such lines do.
  bool Advance(int64_t nowSec);
  // One failed line from `source` (an address as sshd prints it), stamped
  // within `second`. Entries may come in any order. The hour is kept minute
  // by minute: a line counts until a whole hour has passed after the end of
  // the minute it was stamped in, and one stamped in a minute that no longer
  // touches the hour is dropped. A line stamped after the current minute (a
  // writer whose clock runs ahead) is held in the current minute and leaves
  // the hour with it.
  void Add(int64_t second, std::string_view source);

  struct Summary {
    int64_t sources = 0;    // distinct addresses (estimate)
    int64_t topSource = 0;  // failed lines of the busiest address (estimate)
    bool operator==(const Summary&) const = default;
  };
  // Over the minutes of the hour [now-3600, now]. Both are exact while no
  // minute has seen more than kCounters addresses. Past that, sources is a
  // HyperLogLog estimate and topSource never exceeds the true count: of each
  // minute it takes the lines since the address last took a counter there.
  // Cached until something changes.
  Summary Get();

  // Bytes held, every minute at its largest: under 2 MiB.
  size_t MemoryBytes() const;

 private:
  static constexpr int64_t kNone = std::numeric_limits<int64_t>::min();
  struct Bucket;
  struct Scratch;

  static int bucketIndex(int64_t minute);
  Bucket& bucketOf(int64_t minute);
  void letGo(int64_t minute);
  void foldAheadInto(int64_t minute);

  // Minute m lives in bucket m mod kMinutes; minutes_[i] says which minute
  // bucket i holds (kNone: none). No bucket holds a minute after nowMinute_.
  std::unique_ptr<Bucket[]> buckets_;
  int64_t minutes_[kMinutes];
  std::unique_ptr<Scratch> scratch_;  // Get()'s merge of the hour
  int64_t nowMinute_ = 0;
  // Every line stamped in this minute or later is held, so the hour may not
  // move back before it.
  int64_t keptFrom_ = 0;
  bool dirty_ = true;
  Summary cached_;
};

}  // namespace metrics

#include "metrics/failed_sources.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace metrics {
namespace {

constexpr int64_t floorDiv(int64_t a, int64_t b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// Odd multipliers drawn at random, their bits spread over the whole word.
constexpr uint64_t kSeed = 0x82c8d7fca6e1682b;
constexpr uint64_t kRound = 0x4d44f8a8e05f8653;
constexpr uint64_t kFinishA = 0x71f8a1bc8e32970b;
constexpr uint64_t kFinishB = 0x57761e31a79ac51b;

uint64_t loadWord(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// The last bytes, fewer than eight, without calling memcpy for a few bytes.
uint64_t loadTail(const char* p, size_t n) {
  uint64_t w = 0;
  for (size_t i = 0; i < n; ++i) w |= uint64_t{static_cast<uint8_t>(p[i])} << (8 * i);
  return w;
}

// The address's 64-bit hash: eight bytes a round, each round multiplied in
// and rotated so that the next round's multiply reaches its high bits, then
// a finish that makes every input bit reach every output bit. The length is
// in the seed, so that a short tail padded with zeros stays apart from a
// longer one.
uint64_t hashSource(std::string_view s) {
  uint64_t h = kSeed ^ (s.size() * kRound);
  const char* p = s.data();
  size_t n = s.size();
  for (; n >= 8; p += 8, n -= 8) h = std::rotl((h ^ loadWord(p)) * kRound, 27);
  h = std::rotl((h ^ loadTail(p, n)) * kRound, 27);
  h ^= h >> 32;
  h *= kFinishA;
  h ^= h >> 29;
  h *= kFinishB;
  h ^= h >> 32;
  return h;
}

// A HyperLogLog of the hash's top bits: the first kRegisterBits pick the
// register, which keeps the largest rank seen: the place of the first 1 in the
// next kRankBits, kRankBits + 1 when they are all 0. Four bits a register
// (half the memory of a byte): only one hash in 2^14 reaches the top rank,
// and the estimator below takes the registers that did into account.
constexpr int kRankBits = 14;
constexpr int kPacked = FailedSources::kRegisters / 2;

struct Registers {
  uint8_t packed[kPacked];  // two registers a byte, the even one low

  void clear() { std::memset(packed, 0, sizeof packed); }

  void add(uint64_t h) {
    uint32_t i = static_cast<uint32_t>(h >> (64 - FailedSources::kRegisterBits));
    uint32_t w = static_cast<uint32_t>(h >> (64 - FailedSources::kRegisterBits - kRankBits)) &
                 ((1u << kRankBits) - 1);
    uint8_t rank = static_cast<uint8_t>(kRankBits + 1 - std::bit_width(w));
    uint8_t& b = packed[i / 2];
    int shift = (i % 2) * 4;
    if (rank > ((b >> shift) & 0xF))
      b = static_cast<uint8_t>((b & ~(0xF << shift)) | rank << shift);
  }
};

// Register by register, the larger of the two: the sketch of the union.
// Written so that the compiler turns it into byte-wise vector max.
void maxInto(uint8_t* __restrict to, const uint8_t* __restrict from) {
  for (int j = 0; j < kPacked; ++j) {
    uint8_t loA = to[j] & 0x0F, loB = from[j] & 0x0F;
    uint8_t hiA = to[j] & 0xF0, hiB = from[j] & 0xF0;
    to[j] = static_cast<uint8_t>((loA > loB ? loA : loB) | (hiA > hiB ? hiA : hiB));
  }
}

// Ertl's improved raw estimator ("New cardinality estimation algorithms for
// HyperLogLog sketches", 2017): unbiased from a handful of hashes (where it
// behaves as linear counting) to far past 2^kRegisterBits, and aware of the
// registers that reached the largest rank, so neither small-range nor
// large-range corrections are needed.
double sigma(double x) {
  if (x == 1) return INFINITY;
  double y = 1, z = x, last;
  do {
    x *= x;
    last = z;
    z += x * y;
    y += y;
  } while (z != last);
  return z;
}

double tau(double x) {
  if (x == 0 || x == 1) return 0;
  double y = 1, z = 1 - x, last;
  do {
    x = std::sqrt(x);
    last = z;
    y *= 0.5;
    z -= (1 - x) * (1 - x) * y;
  } while (z != last);
  return z / 3;
}

double estimateDistinct(const uint8_t* packed) {
  int64_t histogram[kRankBits + 2] = {};
  for (int j = 0; j < kPacked; ++j) {
    ++histogram[packed[j] & 0xF];
    ++histogram[packed[j] >> 4];
  }
  const double m = FailedSources::kRegisters;
  double z = m * tau(1 - histogram[kRankBits + 1] / m);
  for (int k = kRankBits; k >= 1; --k) z = 0.5 * (z + histogram[k]);
  z += m * sigma(histogram[0] / m);
  return m * m / (2 * std::log(2.0)) / z;
}

// A space-saving summary: kCounters counters of addresses (by hash) and their
// lines. A new address takes a free counter or, once all are taken, the one
// with the fewest lines, adding to its count: the count is then over the
// address's true count by at most what the counter held before, which is kept
// as its error. So an address that sends more than one line in kCounters
// keeps its counter once it is ahead of the churn, and count - error is its
// exact count from the line that took the counter on.
struct Counters {
  static constexpr int kSlots = 2 * FailedSources::kCounters;  // a power of two
  static constexpr uint16_t kFree = 0xFFFF;

  uint64_t keys[FailedSources::kCounters];
  uint32_t counts[FailedSources::kCounters];
  uint32_t errors[FailedSources::kCounters];  // lines of the addresses it replaced
  uint16_t heap[FailedSources::kCounters];    // counter numbers, the fewest lines first
  uint16_t place[FailedSources::kCounters];   // where each counter sits in heap
  uint16_t slots[kSlots];                     // counter numbers by key, linear probing
  uint16_t size;
  bool overflowed;  // an address lost its counter to another

  void clear() {
    size = 0;
    overflowed = false;
    std::fill(std::begin(slots), std::end(slots), kFree);
  }

  // Adds n lines of `key`, of which up to `error` may be other addresses'.
  void count(uint64_t key, uint32_t n, uint32_t error = 0) {
    int s = static_cast<int>(key % kSlots);
    for (; slots[s] != kFree; s = (s + 1) % kSlots) {
      uint16_t c = slots[s];
      if (keys[c] == key) {
        counts[c] += n;
        errors[c] += error;
        siftDown(place[c]);
        return;
      }
    }
    if (size < FailedSources::kCounters) {
      uint16_t c = size++;
      keys[c] = key;
      counts[c] = n;
      errors[c] = error;
      slots[s] = c;
      heap[c] = c;
      place[c] = c;
      siftUp(c);
      return;
    }
    overflowed = true;
    uint16_t c = heap[0];
    unslot(keys[c]);
    keys[c] = key;
    errors[c] = counts[c] + error;
    counts[c] += n;
    s = static_cast<int>(key % kSlots);
    while (slots[s] != kFree) s = (s + 1) % kSlots;
    slots[s] = c;
    siftDown(0);
  }

  // Frees the slot of `key`, moving back the later ones of its run that may
  // then be found sooner.
  void unslot(uint64_t key) {
    int hole = static_cast<int>(key % kSlots);
    while (keys[slots[hole]] != key) hole = (hole + 1) % kSlots;
    for (int s = (hole + 1) % kSlots; slots[s] != kFree; s = (s + 1) % kSlots) {
      int home = static_cast<int>(keys[slots[s]] % kSlots);
      if ((s - home + kSlots) % kSlots >= (s - hole + kSlots) % kSlots) {
        slots[hole] = slots[s];
        hole = s;
      }
    }
    slots[hole] = kFree;
  }

  void put(int at, uint16_t c) {
    heap[at] = c;
    place[c] = static_cast<uint16_t>(at);
  }

  void siftUp(int at) {
    uint16_t c = heap[at];
    while (at > 0 && counts[heap[(at - 1) / 2]] > counts[c]) {
      put(at, heap[(at - 1) / 2]);
      at = (at - 1) / 2;
    }
    put(at, c);
  }

  void siftDown(int at) {
    uint16_t c = heap[at];
    for (;;) {
      int child = 2 * at + 1;
      if (child >= size) break;
      if (child + 1 < size && counts[heap[child + 1]] < counts[heap[child]]) ++child;
      if (counts[heap[child]] >= counts[c]) break;
      put(at, heap[child]);
      at = child;
    }
    put(at, c);
  }
};

}  // namespace

struct FailedSources::Bucket {
  Registers registers;
  Counters counters;

  void clear() {
    registers.clear();
    counters.clear();
  }

  // Takes in the lines of another minute.
  void fold(const Bucket& other) {
    maxInto(registers.packed, other.registers.packed);
    for (int c = 0; c < other.counters.size; ++c) {
      counters.count(other.counters.keys[c], other.counters.counts[c], other.counters.errors[c]);
    }
    counters.overflowed = counters.overflowed || other.counters.overflowed;
  }
};

// The hour's addresses gathered from its minutes, with room for every counter
// of every minute at half load.
struct FailedSources::Scratch {
  static constexpr int kSlots = std::bit_ceil(2u * kMinutes * kCounters);
  uint8_t registers[kPacked];
  uint64_t keys[kSlots];
  uint32_t sums[kSlots];  // 0: a free slot
};

// The buckets are not initialised here: a bucket is cleared when it first
// takes a minute, so its pages are touched only once the hour needs them. The
// scratch is, so that the first Get() does not pay for its first touch.
FailedSources::FailedSources() : buckets_(new Bucket[kMinutes]), scratch_(new Scratch()) {
  Reset(0);
}

FailedSources::~FailedSources() = default;

void FailedSources::Reset(int64_t nowSec) {
  std::fill(std::begin(minutes_), std::end(minutes_), kNone);
  nowMinute_ = floorDiv(nowSec, kMinute);
  keptFrom_ = nowMinute_ - (kMinutes - 1);
  dirty_ = true;
}

bool FailedSources::Advance(int64_t nowSec) {
  int64_t minute = floorDiv(nowSec, kMinute);
  if (minute == nowMinute_) return true;
  if (minute - (kMinutes - 1) < keptFrom_) return false;
  if (minute < nowMinute_) foldAheadInto(minute);
  nowMinute_ = minute;
  dirty_ = true;
  return true;
}

// After the clock went back to `minute`: the minutes held after it hold lines
// stamped ahead of the clock, which go to the current minute as such lines do.
void FailedSources::foldAheadInto(int64_t minute) {
  if (std::none_of(std::begin(minutes_), std::end(minutes_),
                   [minute](int64_t m) { return m > minute; })) {
    return;
  }
  int target = bucketIndex(minute);
  int64_t& held = minutes_[target];
  if (held < minute) {
    // Empty, or a minute more than an hour back: the newest minute starts anew.
    if (held != kNone) letGo(held);
    buckets_[target].clear();
  }
  // A minute ahead in the target's bucket becomes the newest minute as it is.
  held = minute;
  for (int i = 0; i < kMinutes; ++i) {
    if (minutes_[i] > minute) {
      buckets_[target].fold(buckets_[i]);
      minutes_[i] = kNone;
    }
  }
}

int FailedSources::bucketIndex(int64_t minute) {
  return static_cast<int>(minute - floorDiv(minute, kMinutes) * kMinutes);
}

void FailedSources::letGo(int64_t minute) { keptFrom_ = std::max(keptFrom_, minute + 1); }

FailedSources::Bucket& FailedSources::bucketOf(int64_t minute) {
  int i = bucketIndex(minute);
  if (minutes_[i] != minute) {
    // Only a minute that has left the hour can hold another minute's bucket.
    if (minutes_[i] != kNone) letGo(minutes_[i]);
    buckets_[i].clear();
    minutes_[i] = minute;
  }
  return buckets_[i];
}

void FailedSources::Add(int64_t second, std::string_view source) {
  int64_t minute = std::min(floorDiv(second, kMinute), nowMinute_);
  if (minute < nowMinute_ - (kMinutes - 1)) {
    letGo(minute);
    return;
  }
  Bucket& bucket = bucketOf(minute);
  uint64_t h = hashSource(source);
  bucket.registers.add(h);
  bucket.counters.count(h, 1);
  dirty_ = true;
}

FailedSources::Summary FailedSources::Get() {
  if (!dirty_) return cached_;
  Scratch& s = *scratch_;
  std::fill(std::begin(s.sums), std::end(s.sums), 0);
  bool exact = true;
  int64_t distinct = 0;
  uint32_t top = 0;
  for (int i = 0; i < kMinutes; ++i) {
    if (minutes_[i] < nowMinute_ - (kMinutes - 1)) continue;
    const Counters& counters = buckets_[i].counters;
    exact = exact && !counters.overflowed;
    for (int c = 0; c < counters.size; ++c) {
      uint64_t key = counters.keys[c];
      int slot = static_cast<int>(key % Scratch::kSlots);
      while (s.sums[slot] != 0 && s.keys[slot] != key) slot = (slot + 1) % Scratch::kSlots;
      if (s.sums[slot] == 0) {
        s.keys[slot] = key;
        ++distinct;
      }
      // The lines counted since the address took its counter, never more
      // than it sent (and at least 1, so a taken slot never reads as free):
      // an address that came late in a busy minute would otherwise be
      // credited with the lines of those it replaced. Saturates rather than
      // wraps: four billion lines of an address in an hour are past anything
      // sshd writes.
      uint32_t n = counters.counts[c] - counters.errors[c];
      s.sums[slot] = s.sums[slot] > UINT32_MAX - n ? UINT32_MAX : s.sums[slot] + n;
      top = std::max(top, s.sums[slot]);
    }
  }
  // While no minute has let an address go, the counters hold every address
  // of the hour and their exact counts.
  if (!exact) {
    std::memset(s.registers, 0, sizeof s.registers);
    for (int i = 0; i < kMinutes; ++i) {
      if (minutes_[i] >= nowMinute_ - (kMinutes - 1)) {
        maxInto(s.registers, buckets_[i].registers.packed);
      }
    }
    distinct = std::llround(estimateDistinct(s.registers));
  }
  cached_ = {distinct, top};
  dirty_ = false;
  return cached_;
}

size_t FailedSources::MemoryBytes() const {
  return sizeof(*this) + kMinutes * sizeof(Bucket) + sizeof(Scratch);
}

}  // namespace metrics

/*
 * Keeps per-second counts in a ring of slots, with one separate sum for seconds too far ahead. Add
 * files each entry, Advance moves the window without touching the slots, and Total sums what lies
 * inside it.
 */
#include "metrics/tally.h"

#include <algorithm>

namespace metrics {
namespace {

void add(LoginCounts& to, const LoginCounts& c) {
  to.success += c.success;
  to.failed += c.failed;
}

}  // namespace

Tally::Tally() : slots_(kSlots) {}

void Tally::Reset(int64_t nowSec) {
  std::fill(slots_.begin(), slots_.end(), Slot{});
  start_ = keptFrom_ = nowSec - kHour;
  far_ = {};
  farFrom_ = std::numeric_limits<int64_t>::max();
}

bool Tally::Advance(int64_t nowSec) {
  int64_t start = nowSec - kHour;
  if (start < keptFrom_ || start > farFrom_) return false;
  start_ = start;
  return true;
}

Tally::Slot& Tally::slotOf(int64_t second) {
  // The added kSlots keeps the index in range for negative seconds: -1 gives slot 7199.
  return slots_[static_cast<size_t>(((second % kSlots) + kSlots) % kSlots)];
}

void Tally::letGo(int64_t second) { keptFrom_ = std::max(keptFrom_, second + 1); }

void Tally::Add(int64_t second, LoginCounts counts) {
  if (second < start_) {
    letGo(second);
    return;
  }
  // With start_ at 1000, seconds 1000 to 8199 have a slot each; 8200 would share the slot of 1000.
  if (second - start_ >= kSlots) {
    add(far_, counts);
    farFrom_ = std::min(farFrom_, second);
    return;
  }
  Slot& slot = slotOf(second);
  if (slot.second == second) {
    add(slot.counts, counts);
    return;
  }
  if (slot.second != kNone) {
    // An expired second stays until its slot is needed, so the clock can step back to it until
    // then.
    if (slot.second < start_) {
      letGo(slot.second);
    } else {
      // Only after the clock went back: the slot holds a second ahead of
      // the reach, which joins the far ones.
      add(far_, slot.counts);
      farFrom_ = std::min(farFrom_, slot.second);
    }
  }
  slot = Slot{second, counts};
}

LoginCounts Tally::Total() const {
  LoginCounts total = far_;
  for (const Slot& slot : slots_) {
    if (slot.second != kNone && slot.second >= start_) add(total, slot.counts);
  }
  return total;
}

}  // namespace metrics

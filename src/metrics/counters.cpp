#include "metrics/counters.h"

#include <algorithm>
#include <cstring>

namespace metrics {
namespace {

constexpr std::string_view kAccepted = "Accepted";
constexpr std::string_view kFailed = "Failed";

}  // namespace

int64_t CountNewlines(std::string_view output) {
  return static_cast<int64_t>(std::count(output.begin(), output.end(), '\n'));
}

void LoginCounter::Feed(std::string_view piece) {
  size_t first = piece.find('\n');
  if (first == std::string_view::npos) {
    scan(piece);
    return;
  }
  // The line carried over from the previous piece ends here.
  scan(piece.substr(0, first));
  endLine();
  // Whole lines in between need no carry: search the run of them at once.
  size_t last = piece.rfind('\n');
  countWholeLines(piece.substr(first + 1, last - first));
  scan(piece.substr(last + 1));
}

// Jumps from word to word rather than from line to line: most journal lines
// hold neither word, and a search over a long run is much cheaper than one
// per line.
void LoginCounter::countWholeLines(std::string_view lines) {
  size_t pos = 0;
  size_t accepted = lines.find(kAccepted);
  size_t failed = lines.find(kFailed);
  while (pos < lines.size()) {
    size_t match = std::min(accepted, failed);
    if (match == std::string_view::npos) return;
    size_t end = lines.find('\n', match);
    if (end == std::string_view::npos) end = lines.size();
    if (accepted < end) {
      ++counts_.success;
    } else {
      ++counts_.failed;
    }
    pos = end + 1;
    if (accepted != std::string_view::npos && accepted < pos) accepted = lines.find(kAccepted, pos);
    if (failed != std::string_view::npos && failed < pos) failed = lines.find(kFailed, pos);
  }
}

LoginCounts LoginCounter::Finish() {
  endLine();
  return counts_;
}

void LoginCounter::scan(std::string_view part) {
  if (part.empty() || accepted_) return;  // "Accepted" decides the line
  auto see = [this](std::string_view text) {
    if (text.find(kAccepted) != std::string_view::npos) {
      accepted_ = true;
    } else if (!failed_ && text.find(kFailed) != std::string_view::npos) {
      failed_ = true;
    }
  };
  if (carryLen_ > 0) {
    // A word that starts in the carried bytes ends within the next kCarry.
    char window[2 * kCarry];
    size_t head = std::min(part.size(), kCarry);
    std::memcpy(window, carry_, carryLen_);
    std::memcpy(window + carryLen_, part.data(), head);
    see(std::string_view(window, carryLen_ + head));
  }
  if (!accepted_) see(part);

  if (part.size() >= kCarry) {
    std::memcpy(carry_, part.data() + part.size() - kCarry, kCarry);
    carryLen_ = kCarry;
  } else {
    size_t keep = std::min(carryLen_, kCarry - part.size());
    std::memmove(carry_, carry_ + carryLen_ - keep, keep);
    std::memcpy(carry_ + keep, part.data(), part.size());
    carryLen_ = keep + part.size();
  }
}

void LoginCounter::endLine() {
  if (accepted_) {
    ++counts_.success;
  } else if (failed_) {
    ++counts_.failed;
  }
  accepted_ = failed_ = false;
  carryLen_ = 0;
}

LoginCounts CountLogins(std::string_view output) {
  LoginCounter counter;
  counter.Feed(output);
  return counter.Finish();
}

}  // namespace metrics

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
  while (!piece.empty()) {
    size_t nl = piece.find('\n');
    if (nl == std::string_view::npos) {
      scan(piece);
      return;
    }
    scan(piece.substr(0, nl));
    endLine();
    piece.remove_prefix(nl + 1);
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

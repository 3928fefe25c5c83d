/*
 * Tallies parsed login lines into a table by result, method and user, merges such tables, and sums
 * one back into plain success and failure counts.
 */
#include "metrics/attempts.h"

namespace metrics {

void Attempts::Add(const LoginLine& line) {
  // Counted before the return below, since an "Invalid user" line usually has no result.
  if (line.invalidUser) ++invalidUsers;
  if (line.result == LoginLine::Result::None) return;
  int result = line.result == LoginLine::Result::Success ? 0 : 1;
  // A failed password line for root lands in lines[1][0][0].
  ++lines[result][static_cast<size_t>(line.method)][static_cast<size_t>(line.user)];
}

Attempts& Attempts::operator+=(const Attempts& o) {
  for (size_t r = 0; r < 2; ++r) {
    for (size_t m = 0; m < kMethods; ++m) {
      for (size_t u = 0; u < kUserKinds; ++u) lines[r][m][u] += o.lines[r][m][u];
    }
  }
  invalidUsers += o.invalidUsers;
  return *this;
}

// Leaves invalidUsers out: a line counted there may also be in the table.
LoginCounts Attempts::Total() const {
  LoginCounts total;
  for (size_t m = 0; m < kMethods; ++m) {
    for (size_t u = 0; u < kUserKinds; ++u) {
      total.success += lines[0][m][u];
      total.failed += lines[1][m][u];
    }
  }
  return total;
}

}  // namespace metrics

// Login lines since start-up by result, method and user, and sshd's "Invalid
// user" lines: what ssh_login_attempts_total and
// ssh_invalid_user_attempts_total serve.
#pragma once

#include <array>
#include <cstdint>

#include "metrics/counters.h"
#include "metrics/login_line.h"

namespace metrics {

// Login lines by result, method and user, and sshd's "Invalid user" lines.
struct Attempts {
  // [0: success, 1: failed][method][user]
  std::array<std::array<std::array<int64_t, kUserKinds>, kMethods>, 2> lines{};
  int64_t invalidUsers = 0;

  void Add(const LoginLine& line);
  Attempts& operator+=(const Attempts& o);
  // Summed over methods and users: what the counting rules count.
  LoginCounts Total() const;
  bool operator==(const Attempts&) const = default;
};

}  // namespace metrics

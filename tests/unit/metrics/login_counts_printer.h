// Lets GoogleTest show login counts in failure messages.
#pragma once

#include <ostream>

#include "metrics/counters.h"

namespace metrics {

inline void PrintTo(const LoginCounts& c, std::ostream* os) {
  *os << "{" << c.success << " success, " << c.failed << " failed}";
}

}  // namespace metrics

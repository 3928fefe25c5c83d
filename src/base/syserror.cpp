#include "base/syserror.h"

#include <cstring>

namespace base {

std::string SystemReason(int err) {
  std::string r = std::strerror(err);
  // Lower-case the first letter unless it starts an acronym ("I/O error" stays).
  if (!r.empty() && r[0] >= 'A' && r[0] <= 'Z' && !(r.size() > 1 && (r[1] < 'a' || r[1] > 'z'))) {
    r[0] = static_cast<char>(r[0] - 'A' + 'a');
  }
  return r;
}

}  // namespace base

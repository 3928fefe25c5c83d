/*
 * Rewords strerror text for mid-sentence use; a capital followed by anything but a lower-case
 * letter stays, as in "I/O error".
 */
#include "base/syserror.h"

#include <cstring>

namespace base {

std::string SystemReason(int err) { return MidSentence(std::strerror(err)); }

std::string MidSentence(std::string r) {
  if (!r.empty() && r[0] >= 'A' && r[0] <= 'Z' && !(r.size() > 1 && (r[1] < 'a' || r[1] > 'z'))) {
    r[0] = static_cast<char>(r[0] - 'A' + 'a');
  }
  return r;
}

}  // namespace base

#include "host/child_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace host {

bool ParseNonDefaultSignals(std::string_view status, uint64_t& mask) {
  mask = 0;
  for (std::string_view key : {"\nSigIgn:\t", "\nSigCgt:\t"}) {
    size_t at = status.find(key);
    if (at == std::string_view::npos) return false;
    const char* first = status.data() + at + key.size();
    uint64_t bits = 0;
    auto [end, ec] = std::from_chars(first, status.data() + status.size(), bits, 16);
    if (ec != std::errc() || end == first) return false;
    mask |= bits;
  }
  return true;
}

// An ignored signal would stay ignored across exec. A handled one is reset
// by exec itself, but until then the child runs in the exporter's memory,
// where the handler must not run. Signals that already have the default
// action are left alone: the C library's posix_spawn makes a system call for
// each of the 64 whatever set it is given, which costs more than reading the
// two masks.
SignalList SignalsToReset() {
  uint64_t mask = 0;
  char buf[8192];
  int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  ssize_t n = -1;
  if (fd >= 0) {
    do {
      n = ::read(fd, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
  }
  if (n <= 0 || !ParseNonDefaultSignals(std::string_view(buf, static_cast<size_t>(n)), mask))
    mask = ~uint64_t{0};  // unknown: reset them all
  // The exporter's own stop and accidental signals, whatever the masks said
  // a moment ago: another thread may be changing them now.
  for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGXFSZ}) mask |= uint64_t{1} << (sig - 1);
  SignalList list;
  for (int sig = 1; sig <= 64; ++sig) {
    if ((mask & (uint64_t{1} << (sig - 1))) == 0) continue;
    // SIGKILL and SIGSTOP cannot change; the C library keeps the signals
    // below SIGRTMIN for itself and refuses to set them.
    if (sig == SIGKILL || sig == SIGSTOP || (sig >= 32 && sig < SIGRTMIN)) continue;
    list.sig[list.count++] = sig;
  }
  return list;
}

}  // namespace host

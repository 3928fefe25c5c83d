#include "host/signal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "logger/logger.h"

namespace host {
namespace {

int gPipe[2] = {-1, -1};

void onSignal(int signo) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(signo);
  // The pipe is non-blocking: a second signal before the first is read is
  // dropped, as a queue of capacity one would.
  (void)!::write(gPipe[1], &b, 1);
  errno = saved;
}

const char* describe(int signo) {
  switch (signo) {
    case SIGINT: return "interrupt";
    case SIGTERM: return "terminated";
    default: return strsignal(signo);
  }
}

}  // namespace

void IgnoreAccidentalSignals() {
  // A closed standard output or a file-size limit must not end a service:
  // the write fails instead, and the failure is reported where it happens.
  // Children start with default actions (see the process runner).
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  sigaction(SIGPIPE, &ign, nullptr);
  sigaction(SIGXFSZ, &ign, nullptr);
}

void HandleSignals(std::function<void()> callback) {
  if (gPipe[0] < 0 && ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    logger::Logf(logger::Level::Error, "signal handling unavailable: {}", std::strerror(errno));
    return;
  }
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  std::thread([cb = std::move(callback)] {
    unsigned char b = 0;
    for (;;) {
      pollfd p{gPipe[0], POLLIN, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
      if (::read(gPipe[0], &b, 1) == 1) break;
    }
    // A second stop signal during the stop must not cut it short.
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ign, nullptr);
    sigaction(SIGTERM, &ign, nullptr);
    logger::Logf(logger::Level::Info, "service received signal: {}", describe(b));
    cb();
  }).detach();
}

}  // namespace host

#include "host/child.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <set>

namespace host {
namespace {

struct LiveChildren {
  std::shared_mutex gate;
  bool closed = false;  // guarded by gate
  std::mutex mu;
  std::set<pid_t> pids;  // guarded by mu
};

LiveChildren& liveChildren() {
  static auto* live = new LiveChildren;  // never destroyed: threads may outlive main
  return *live;
}

// Waits (blocking or not) until the child has ended without reaping it, so
// that its pid, and with it its group id, stays ours until it is forgotten.
// 1: ended, 0: still running, -1: failed (errno set).
int waitEnded(pid_t pid, bool block) {
  siginfo_t info{};
  int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, flags) == 0)
      return info.si_pid == pid ? 1 : 0;
    if (errno != EINTR) return -1;
    if (!block) return 0;
  }
}

}  // namespace

std::shared_lock<std::shared_mutex> AdmitChild() {
  LiveChildren& live = liveChildren();
  std::shared_lock gate(live.gate);
  if (live.closed) gate.unlock();
  return gate;
}

void KillRunningChildren() {
  LiveChildren& live = liveChildren();
  std::unique_lock gate(live.gate);
  live.closed = true;
  std::lock_guard lock(live.mu);
  for (pid_t pid : live.pids) ::kill(-pid, SIGKILL);
}

Child::Child(pid_t pid) : pid_(pid) {
  std::lock_guard lock(liveChildren().mu);
  liveChildren().pids.insert(pid);
}

Child::~Child() {
  if (pid_ > 0) {
    killGroup();
    int status;
    (void)wait(status);
  }
}

void Child::killGroup() {
  if (pid_ > 0) ::kill(-pid_, SIGKILL);
}

int Child::wait(int& status) {
  if (waitEnded(pid_, true) < 0) {
    int e = errno;
    forget();
    pid_ = -1;
    return e;
  }
  forget();
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    int e = errno;
    pid_ = -1;
    return e;
  }
  pid_ = -1;
  return 0;
}

bool Child::tryWait(int& status, int& err) {
  int ended = waitEnded(pid_, false);
  if (ended == 0) return false;
  if (ended < 0) {
    err = errno;
    forget();
    pid_ = -1;
    return true;
  }
  err = wait(status);
  return true;
}

void Child::forget() {
  std::lock_guard lock(liveChildren().mu);
  liveChildren().pids.erase(pid_);
}

}  // namespace host

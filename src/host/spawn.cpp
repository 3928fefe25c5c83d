#include "host/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace host {
namespace {

// `from` as descriptor `to`, without close-on-exec.
bool moveFd(int from, int to) {
  if (from == to) return ::fcntl(to, F_SETFD, 0) == 0;
  return ::dup2(from, to) == to;
}

// The child's side: runs in the parent's memory (vfork) and never returns.
[[noreturn]] void runChild(const ChildPlan& plan) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int i = 0; i < plan.resets.count; ++i) ::sigaction(plan.resets.sig[i], &dfl, nullptr);
  bool ok = ::setpgid(0, 0) == 0;
  if (ok) {
    int in = ::open("/dev/null", O_RDONLY);
    ok = in >= 0 && (in == 0 || (::dup2(in, 0) == 0 && ::close(in) == 0));
  }
  ok = ok && moveFd(plan.outFd, 1) && moveFd(plan.errFd, 2);
  // Whatever a library opened without close-on-exec (the log file, sockets)
  // stays with the exporter. Marked rather than closed, so that the report
  // descriptor stays open until the exec succeeds.
  if (ok && ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < plan.reportFd; ++fd) ::close(fd);
    ::closefrom(plan.reportFd + 1);
  }
  if (ok) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.path, plan.argv, environ);
  }
  int err = errno;
  (void)!::write(plan.reportFd, &err, sizeof err);
  ::_exit(127);
}

}  // namespace

pid_t SpawnChild(ChildPlan& plan, int& err) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    err = errno;
    return -1;
  }
  plan.reportFd = report[1];
  // No handler may run in the child before it has reset them; it unblocks
  // just before exec.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = ::vfork();
  if (pid == 0) runChild(plan);
  err = pid < 0 ? errno : 0;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(report[1]);
  if (pid > 0) {
    // Closed by the exec: no bytes. (Under a sanitizer vfork may be a plain
    // fork, so the child is not assumed to have finished starting yet.)
    int childErr = 0;
    ssize_t n;
    do {
      n = ::read(report[0], &childErr, sizeof childErr);
    } while (n < 0 && errno == EINTR);
    if (n == sizeof childErr) {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      err = childErr;
      pid = -1;
    }
  }
  ::close(report[0]);
  return pid;
}

}  // namespace host

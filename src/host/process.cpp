#include "host/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "base/quote.h"
#include "base/syserror.h"

extern char** environ;

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadSize = 64 * 1024;
constexpr int kPipeSize = 1024 * 1024;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

base::Error errnoError(std::string_view what, int err) {
  return base::Error(std::string(what) + ": " + base::SystemReason(err));
}

// The children that are running now, so that the exporter can end them all
// before it exits: a stuck scrape's child must not outlive the process.
// Spawning holds the gate shared; ending them all holds it alone, so no child
// can be started unseen around it.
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

// Owns a started child until it is reaped. Leaving early on any path kills
// the child's process group and reaps it, so no zombie stays behind.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {
    std::lock_guard lock(liveChildren().mu);
    liveChildren().pids.insert(pid);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      killGroup();
      int status;
      (void)wait(status);
    }
  }

  // The group id is the child's pid, which cannot be reused while the child
  // is unreaped, so this never reaches a stranger's group.
  void killGroup() {
    if (pid_ > 0) ::kill(-pid_, SIGKILL);
  }

  // Blocks until the child has ended and reaps it.
  base::Error wait(int& status) {
    if (waitEnded(pid_, true) < 0) {
      int e = errno;
      forget();
      pid_ = -1;
      return errnoError("wait", e);
    }
    forget();
    for (;;) {
      pid_t r = ::waitpid(pid_, &status, 0);
      if (r == pid_) break;
      if (r < 0 && errno == EINTR) continue;
      int e = errno;
      pid_ = -1;
      return errnoError("wait", e);
    }
    pid_ = -1;
    return {};
  }

  // Reaps the child if it has ended; false while it still runs.
  bool tryWait(int& status, base::Error& err) {
    int ended = waitEnded(pid_, false);
    if (ended == 0) return false;
    if (ended < 0) {
      err = errnoError("wait", errno);
      forget();
      pid_ = -1;
      return true;
    }
    err = wait(status);
    return true;
  }

 private:
  void forget() {
    std::lock_guard lock(liveChildren().mu);
    liveChildren().pids.erase(pid_);
  }

  pid_t pid_;
};

// The signal names that users know from other tools' "signal: killed".
std::string signalName(int sig) {
  static const char* const kNames[] = {
      nullptr,
      "hangup",
      "interrupt",
      "quit",
      "illegal instruction",
      "trace/breakpoint trap",
      "aborted",
      "bus error",
      "floating point exception",
      "killed",
      "user defined signal 1",
      "segmentation fault",
      "user defined signal 2",
      "broken pipe",
      "alarm clock",
      "terminated",
      "stack fault",
      "child exited",
      "continued",
      "stopped (signal)",
      "stopped",
      "stopped (tty input)",
      "stopped (tty output)",
      "urgent I/O condition",
      "CPU time limit exceeded",
      "file size limit exceeded",
      "virtual timer expired",
      "profiling timer expired",
      "window changed",
      "I/O possible",
      "power failure",
      "bad system call",
  };
  if (sig > 0 && sig < static_cast<int>(std::size(kNames))) return kNames[sig];
  return "signal " + std::to_string(sig);
}

int remainingMillis(Clock::time_point deadline) {
  auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
}

// Finds the program on PATH as a shell would, without starting anything: a
// missing program then costs no child process. Empty when there is none;
// `foundRelative` tells whether an empty or relative element had it.
std::string lookPath(const std::string& program, bool& foundRelative) {
  foundRelative = false;
  auto executable = [](const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0 &&
           ::access(path.c_str(), X_OK) == 0;
  };
  if (program.find('/') != std::string::npos) return executable(program) ? program : std::string();
  const char* env = std::getenv("PATH");
  std::string_view path = env ? env : "";
  for (;;) {
    size_t colon = path.find(':');
    std::string dir(path.substr(0, colon));
    // An empty or relative element names the working directory, which is
    // not a place to take programs from.
    if (dir.empty() || dir[0] != '/') {
      if (executable((dir.empty() ? "." : dir) + "/" + program)) foundRelative = true;
    } else if (std::string candidate = dir + "/" + program; executable(candidate)) {
      return candidate;
    }
    if (colon == std::string_view::npos) return {};
    path.remove_prefix(colon + 1);
  }
}

// The signals that a child sets back to their default action before exec.
struct SignalList {
  int count = 0;
  int sig[64];
};

// The signals whose action is not the default: /proc/self/status's SigIgn
// and SigCgt lines, hexadecimal masks with bit N-1 for signal N. False when
// either is missing.
bool parseNonDefaultSignals(std::string_view status, uint64_t& mask) {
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

// Which signals a child must set back before it runs the command, so that
// it starts with the default action for every signal, whatever the exporter
// ignores or handles. An ignored signal would stay ignored across exec. A
// handled one is reset by exec itself, but until then the child runs in the
// exporter's memory, where the handler must not run. Signals that already
// have the default action are left alone: the C library's posix_spawn makes
// a system call for each of the 64 whatever set it is given, which costs
// more than reading the two masks.
SignalList signalsToReset() {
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
  if (n <= 0 || !parseNonDefaultSignals(std::string_view(buf, static_cast<size_t>(n)), mask))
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

// Everything the child needs, prepared before it starts: between vfork and
// exec it may only make system calls.
struct ChildPlan {
  const char* path;
  char* const* argv;
  int outFd;     // becomes standard output
  int errFd;     // becomes standard error
  int reportFd;  // receives the errno of a failed start
  SignalList resets;
};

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

// Starts the command as posix_spawn would, with fewer system calls in the
// child. The pid, or -1 with an errno value in `err` (a failed exec
// included; that child is already reaped).
pid_t spawnChild(ChildPlan& plan, int& err) {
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

thread_local Clock::time_point tlDeadline = Clock::time_point::max();

Clock::time_point threadDeadline() { return tlDeadline; }

}  // namespace

CommandDeadline::CommandDeadline(std::chrono::steady_clock::time_point deadline)
    : previous_(tlDeadline) {
  if (deadline < tlDeadline) tlDeadline = deadline;
}

CommandDeadline::~CommandDeadline() { tlDeadline = previous_; }

void KillRunningChildren() {
  LiveChildren& live = liveChildren();
  std::unique_lock gate(live.gate);
  live.closed = true;
  std::lock_guard lock(live.mu);
  for (pid_t pid : live.pids) ::kill(-pid, SIGKILL);
}

std::string WaitStatusText(int status) {
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    return code == 0 ? std::string() : "exit status " + std::to_string(code);
  }
  if (WIFSIGNALED(status)) {
    std::string text = "signal: " + signalName(WTERMSIG(status));
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
  }
  return "unknown wait status " + std::to_string(status);
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::function<void(std::string_view)>& onStdout,
                         std::chrono::milliseconds timeout) {
  ProcessResult res;
  Clock::time_point deadline = Clock::now() + timeout;
  bool foundRelative = false;
  const std::string resolved = lookPath(program, foundRelative);
  if (resolved.empty()) {
    res.err =
        base::Error("exec: " + base::Quote(program) + ": " +
                    (foundRelative ? "cannot run executable found relative to current directory"
                                   : "executable file not found in $PATH"));
    return res;
  }
  if (deadline > threadDeadline()) deadline = threadDeadline();

  // Close-on-exec from the start: a child spawned by another thread at the
  // same moment must not inherit our pipe ends.
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    res.err = errnoError("pipe", errno);
    return res;
  }
  Fd outR(outPipe[0]), outW(outPipe[1]);
  // A roomier pipe lets a command with a large output run ahead of our reads
  // instead of waiting for each 64 KiB; it is fine to go without.
  (void)::fcntl(outPipe[0], F_SETPIPE_SZ, kPipeSize);
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    res.err = errnoError("pipe", errno);
    return res;
  }
  Fd errR(errPipe[0]), errW(errPipe[1]);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The child starts with standard input from the null device, no blocked
  // signals and the default action for every signal, in a process group of
  // its own, so that the time limit also ends whatever the command started.
  ChildPlan plan{resolved.c_str(), argv.data(), outW.get(), errW.get(), -1, signalsToReset()};

  std::shared_lock gate(liveChildren().gate);
  if (liveChildren().closed) {
    res.err = base::Error("fork/exec " + program + ": the exporter is stopping");
    return res;
  }
  int rc = 0;
  pid_t pid = spawnChild(plan, rc);
  if (pid < 0) {
    if (rc == ENOENT || rc == EACCES || rc == ENOTDIR) {
      res.err =
          base::Error("exec: " + base::Quote(program) + ": executable file not found in $PATH");
    } else {
      res.err = errnoError("fork/exec " + program, rc);
    }
    return res;
  }
  Child child(pid);
  gate.unlock();
  outW.reset();
  errW.reset();
  // Readable once the child has ended; without it (an old kernel) the end is
  // polled for after the output closes.
  Fd exitFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  std::unique_ptr<char[]> buf(new char[kReadSize]);
  bool outOpen = true, errOpen = true, exited = false, timedOut = false;
  while (outOpen || errOpen || (exitFd.get() >= 0 && !exited)) {
    int waitMs = remainingMillis(deadline);
    if (waitMs == 0) {
      timedOut = true;
      break;
    }
    pollfd fds[3] = {
        {outOpen ? outR.get() : -1, POLLIN, 0},
        {errOpen ? errR.get() : -1, POLLIN, 0},
        {exited ? -1 : exitFd.get(), POLLIN, 0},
    };
    int n = ::poll(fds, 3, waitMs);
    if (n < 0) {
      if (errno == EINTR) continue;
      res.err = errnoError("poll", errno);
      return res;  // the child is killed and reaped on the way out
    }
    if (fds[0].revents != 0) {
      ssize_t r = ::read(outR.get(), buf.get(), kReadSize);
      if (r > 0) {
        onStdout(std::string_view(buf.get(), static_cast<size_t>(r)));
      } else if (r == 0 || errno != EINTR) {
        outOpen = false;
      }
    }
    if (fds[1].revents != 0) {
      ssize_t r = ::read(errR.get(), buf.get(), kReadSize);
      if (r > 0) {
        size_t keep = std::min(static_cast<size_t>(r), kMaxStderr - res.stderrText.size());
        res.stderrText.append(buf.get(), keep);
      } else if (r == 0 || errno != EINTR) {
        errOpen = false;
      }
    }
    if (fds[2].revents != 0) exited = true;
  }
  outR.reset();
  errR.reset();

  int status = 0;
  base::Error waitErr;
  bool reaped = false;
  if (!timedOut && exitFd.get() < 0) {
    // No exit notification: the output has closed, so the end is near.
    long nap = 50'000;  // ns
    while (!(reaped = child.tryWait(status, waitErr))) {
      if (remainingMillis(deadline) == 0) {
        timedOut = true;
        break;
      }
      timespec ts{0, nap};
      ::nanosleep(&ts, nullptr);
      nap = std::min(nap * 2, 5'000'000L);
    }
  }
  if (!reaped) {
    if (timedOut) child.killGroup();
    waitErr = child.wait(status);
  }
  if (waitErr) {
    res.err = waitErr;
    return res;
  }
  if (WIFEXITED(status)) res.exitCode = WEXITSTATUS(status);
  std::string text = WaitStatusText(status);
  if (!text.empty()) {
    res.err = base::Error(text);
  } else if (timedOut) {
    // The command itself ended well, but something it started kept the
    // output open: what was read may be incomplete.
    res.err = base::Error("output still open when the time limit passed");
  }
  return res;
}

}  // namespace host

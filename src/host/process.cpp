#include "host/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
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

// Spawn attributes and file actions, destroyed on every way out.
struct SpawnSetup {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
};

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

  SpawnSetup s;
  posix_spawn_file_actions_addopen(&s.fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&s.fa, outW.get(), 1);
  posix_spawn_file_actions_adddup2(&s.fa, errW.get(), 2);
  // Whatever a library opened without close-on-exec (the log file, sockets)
  // stays with the exporter.
  posix_spawn_file_actions_addclosefrom_np(&s.fa, 3);
  // The child starts with no blocked signals and default actions, whatever
  // the exporter itself ignores or handles (SIGPIPE, SIGINT, SIGTERM).
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setsigdefault(&s.attr, &all);
  // A group of its own, so that the time limit also ends whatever the
  // command started.
  posix_spawnattr_setpgroup(&s.attr, 0);
  posix_spawnattr_setflags(&s.attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  std::shared_lock gate(liveChildren().gate);
  if (liveChildren().closed) {
    res.err = base::Error("fork/exec " + program + ": the exporter is stopping");
    return res;
  }
  // A failed exec is reported here, and the C library has reaped that child.
  int rc = ::posix_spawn(&pid, resolved.c_str(), &s.fa, &s.attr, argv.data(), environ);
  if (rc != 0) {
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

#include "host/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "base/fd.h"
#include "base/quote.h"
#include "base/syserror.h"
#include "host/child.h"
#include "host/child_signals.h"
#include "host/look_path.h"
#include "host/spawn.h"
#include "host/wait_status.h"

namespace host {
namespace {

using base::Fd;
using Clock = std::chrono::steady_clock;

constexpr size_t kReadSize = 64 * 1024;
constexpr int kPipeSize = 1024 * 1024;

base::Error errnoError(std::string_view what, int err) {
  return base::Error(std::string(what) + ": " + base::SystemReason(err));
}

int remainingMillis(Clock::time_point deadline) {
  auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
}

thread_local Clock::time_point tlDeadline = Clock::time_point::max();

Clock::time_point threadDeadline() { return tlDeadline; }

}  // namespace

CommandDeadline::CommandDeadline(std::chrono::steady_clock::time_point deadline)
    : previous_(tlDeadline) {
  if (deadline < tlDeadline) tlDeadline = deadline;
}

CommandDeadline::~CommandDeadline() { tlDeadline = previous_; }

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::function<void(std::string_view)>& onStdout,
                         std::chrono::milliseconds timeout) {
  ProcessResult res;
  Clock::time_point deadline = Clock::now() + timeout;
  bool foundRelative = false;
  const std::string resolved = LookPath(program, foundRelative);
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
  ChildPlan plan{resolved.c_str(), argv.data(), outW.get(), errW.get(), -1, SignalsToReset()};

  std::shared_lock gate = AdmitChild();
  if (!gate.owns_lock()) {
    res.err = base::Error("fork/exec " + program + ": the exporter is stopping");
    return res;
  }
  int rc = 0;
  pid_t pid = SpawnChild(plan, rc);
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
  int waitErr = 0;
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
  if (waitErr != 0) {
    res.err = errnoError("wait", waitErr);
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

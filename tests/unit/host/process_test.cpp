#include "host/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/signal.h"
#include "unit/host/running.h"

namespace host {
namespace {

using namespace std::chrono_literals;

struct Outcome {
  std::string out;
  int pieces = 0;
  ProcessResult res;
};

Outcome run(const std::string& program, const std::vector<std::string>& args,
            std::chrono::milliseconds timeout = kCommandTimeout) {
  Outcome r;
  r.res = RunProcess(
      program, args,
      [&r](std::string_view piece) {
        r.out.append(piece);
        ++r.pieces;
      },
      timeout);
  return r;
}

Outcome sh(const std::string& script, std::chrono::milliseconds timeout = kCommandTimeout) {
  return run("sh", {"-c", script}, timeout);
}

int openDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n - 1;  // the directory itself
}

TEST(RunProcess, OutcomeTable) {
  struct Case {
    const char* script;
    const char* out;
    const char* err;  // empty for success
  } cases[] = {
      {"printf 'a\\nb'", "a\nb", ""},
      {"printf out; exit 3", "out", "exit status 3"},
      {"exit 255", "", "exit status 255"},
      {"printf partial; kill -TERM $$", "partial", "signal: terminated"},
      {"kill -KILL $$", "", "signal: killed"},
      {"kill -INT $$", "", "signal: interrupt"},
      // Standard input is the null device: cat ends at once.
      {"cat; readlink /proc/$$/fd/0", "/dev/null\n", ""},
      // Standard error goes apart, never into the output.
      {"echo out; echo err >&2; echo more", "out\nmore\n", ""},
  };
  for (const Case& c : cases) {
    Outcome r = sh(c.script);
    EXPECT_EQ(r.out, c.out) << c.script;
    EXPECT_EQ(r.res.err.message(), c.err) << c.script;
  }
}

TEST(RunProcess, ExitCodeOnlyForCommandsThatExited) {
  EXPECT_EQ(sh("exit 0").res.exitCode, 0);
  EXPECT_EQ(sh("exit 1").res.exitCode, 1);
  EXPECT_EQ(sh("kill -KILL $$").res.exitCode, -1);
  EXPECT_EQ(run("authgauge-no-such-program", {}).res.exitCode, -1);
}

TEST(RunProcess, StderrIsCapturedApart) {
  Outcome r = sh("echo out; echo err >&2");
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.res.stderrText, "err\n");
}

TEST(RunProcess, ArgumentsPassWithoutShell) {
  Outcome r = run("printf", {"%s|", "1 hour ago", "$HOME", "*", "a;b"});
  EXPECT_FALSE(r.res.err) << r.res.err.message();
  EXPECT_EQ(r.out, "1 hour ago|$HOME|*|a;b|");
}

TEST(RunProcess, MissingProgram) {
  Outcome r = run("authgauge-no-such-program", {});
  EXPECT_EQ(r.res.err.message(),
            "exec: \"authgauge-no-such-program\": executable file not found in $PATH");
  EXPECT_EQ(r.out, "");
}

// A program reachable only through an empty or relative PATH element lives
// in whatever the working directory happens to be: it is never run.
TEST(RunProcess, RelativePathElementsAreNotSearched) {
  char tmpl[] = "/tmp/authgauge-path-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0755), 0);
  for (const std::string& f : {dir + "/ag-probe", dir + "/sub/ag-probe"}) {
    std::FILE* out = std::fopen(f.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fputs("#!/bin/sh\necho ran\n", out);
    std::fclose(out);
    ::chmod(f.c_str(), 0755);
  }
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  const std::string relative =
      "exec: \"ag-probe\": cannot run executable found relative to current directory";
  const std::string missing = "exec: \"ag-probe\": executable file not found in $PATH";
  const std::pair<std::string, std::string>
      cases[] =
          {
              {"", relative},     {":/usr/bin", relative}, {"/usr/bin:", relative},
              {".", relative},    {"sub", relative},       {"/nonexistent", missing},
              {"sub:" + dir, ""},  // found through an absolute element as well
              {dir + "/sub", ""},
          };
  for (const auto& [path, err] : cases) {
    ::setenv("PATH", path.c_str(), 1);
    Outcome r = run("ag-probe", {});
    EXPECT_EQ(r.res.err.message(), err) << "PATH=" << path;
    EXPECT_EQ(r.out, err.empty() ? "ran\n" : "") << "PATH=" << path;
  }
  ::setenv("PATH", savedPath.c_str(), 1);
  ASSERT_EQ(::chdir(cwd), 0);
  std::system(("rm -rf " + dir).c_str());
}

TEST(RunProcess, ChildInheritsNoDescriptors) {
  // Opened without close-on-exec, as a careless library might.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  ASSERT_EQ(::dup2(leaky, 40), 40);
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  Outcome r = sh("ls /proc/$$/fd; true");
  ::close(leaky);
  ::close(40);
  ::close(sock);
  EXPECT_FALSE(r.res.err) << r.res.err.message();
  EXPECT_EQ(r.out, "0\n1\n2\n");
}

TEST(RunProcess, LargeOutputsStreamWithoutBlocking) {
  // More than a pipe holds on both streams at once: neither may stall.
  Outcome r = sh("head -c 3000000 /dev/zero; head -c 1000000 /dev/zero >&2; echo end");
  EXPECT_FALSE(r.res.err) << r.res.err.message();
  EXPECT_EQ(r.out.size(), 3000004u);
  EXPECT_EQ(r.out.substr(r.out.size() - 4), "end\n");
  EXPECT_GT(r.pieces, 1);
  EXPECT_EQ(r.res.stderrText.size(), kMaxStderr);
}

TEST(RunProcess, TimeLimitKillsTheCommandAndWhatItStarted) {
  struct Case {
    const char* script;
    const char* err;
  } cases[] = {
      {"sleep 30", "signal: killed"},
      // The shell waits on a child that holds the output open.
      {"sleep 30; true", "signal: killed"},
      // The shell is gone but left something holding its output.
      {"sleep 30 & exit 0", "output still open when the time limit passed"},
  };
  for (const Case& c : cases) {
    auto start = std::chrono::steady_clock::now();
    Outcome r = sh(c.script, 200ms);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.res.err.message(), c.err) << c.script;
    EXPECT_LT(took, 10s) << c.script;
  }
}

TEST(RunProcess, TimeLimitEndsTheWholeGroup) {
  Outcome r = sh("sleep 30 & echo $!; wait", 200ms);
  EXPECT_EQ(r.res.err.message(), "signal: killed");
  std::string pid = r.out.substr(0, r.out.find('\n'));
  ASSERT_FALSE(pid.empty());
  auto end = std::chrono::steady_clock::now() + 5s;
  while (running(pid) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(running(pid)) << "the command's own child outlived the time limit";
}

TEST(CommandDeadline, BoundsCommandsOfItsScope) {
  auto start = std::chrono::steady_clock::now();
  {
    CommandDeadline outer(start + 300ms);
    CommandDeadline inner(start + 1h);  // a later deadline does not lift the earlier one
    EXPECT_EQ(sh("sleep 30").res.err.message(), "signal: killed");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // Out of scope, a command runs to its end again.
  EXPECT_FALSE(sh("sleep 0.4").res.err);
}

TEST(RunProcess, LeavesNoDescriptorsOrChildrenBehind) {
  int before = openDescriptors();
  for (int i = 0; i < 10; ++i) {
    sh("echo ok");
    sh("exit 1");
    sh("kill -KILL $$");
    run("authgauge-no-such-program", {});
    sh("sleep 30", 50ms);
  }
  EXPECT_EQ(openDescriptors(), before);
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// A program that the search finds but the kernel cannot start: the exec's
// own reason, and the child that tried is reaped.
TEST(RunProcess, FailedExecIsReportedAndReaped) {
  char tmpl[] = "/tmp/authgauge-exec-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const struct {
    const char* name;
    const char* text;
    const char* err;
  } cases[] = {
      {"ag-no-format",
       "\x7f"
       "ELF but not really\n",
       "fork/exec ag-no-format: exec format error"},
      {"ag-no-interpreter", "#!/nonexistent/interpreter\n",
       "exec: \"ag-no-interpreter\": executable file not found in $PATH"},
  };
  std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", dir.c_str(), 1);
  int before = openDescriptors();
  for (const auto& c : cases) {
    const std::string file = dir + "/" + c.name;
    std::FILE* out = std::fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fputs(c.text, out);
    std::fclose(out);
    ::chmod(file.c_str(), 0755);
    Outcome r = run(c.name, {});
    EXPECT_EQ(r.res.err.message(), c.err);
    EXPECT_EQ(r.res.exitCode, -1);
  }
  ::setenv("PATH", savedPath.c_str(), 1);
  EXPECT_EQ(openDescriptors(), before);
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  std::system(("rm -rf " + dir).c_str());
}

void onSignal(int) {}

// Bits of a "SigIgn:\t<hex>" line of /proc/PID/status text.
uint64_t statusMask(const std::string& status, const std::string& key) {
  size_t at = status.find("\n" + key + ":\t");
  if (at == std::string::npos) return ~uint64_t{0};
  return std::strtoull(status.c_str() + at + key.size() + 3, nullptr, 16);
}

// Whatever the exporter ignores, handles or blocks, a command starts as from
// a fresh shell: no signal ignored, none blocked. Ignored signals would
// otherwise survive the exec: SIGPIPE ignored would keep a command writing
// into a closed pipe.
TEST(RunProcess, ChildStartsWithDefaultSignalActions) {
  const int ignored[] = {SIGPIPE, SIGXFSZ, SIGHUP, SIGQUIT, SIGRTMIN + 3};
  const int handled[] = {SIGINT, SIGTERM, SIGUSR1, SIGRTMAX};
  std::vector<std::pair<int, struct sigaction>> saved;
  for (int sig : ignored)
    saved.push_back({sig, {}}), ::sigaction(sig, nullptr, &saved.back().second);
  for (int sig : handled)
    saved.push_back({sig, {}}), ::sigaction(sig, nullptr, &saved.back().second);
  IgnoreAccidentalSignals();
  struct sigaction ign {
  }, catcher{};
  ign.sa_handler = SIG_IGN;
  catcher.sa_handler = onSignal;
  for (int sig : ignored) ::sigaction(sig, &ign, nullptr);
  for (int sig : handled) ::sigaction(sig, &catcher, nullptr);
  sigset_t block, oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  sigaddset(&block, SIGRTMIN + 5);
  ::pthread_sigmask(SIG_BLOCK, &block, &oldMask);

  Outcome r = run("cat", {"/proc/self/status"});

  ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  for (auto& [sig, action] : saved) ::sigaction(sig, &action, nullptr);
  ASSERT_FALSE(r.res.err) << r.res.err.message();
  // The C library keeps the signals from 32 to below SIGRTMIN for itself
  // and lets no program set their action: they stay as this process got them.
  uint64_t reserved = 0;
  for (int sig = 32; sig < SIGRTMIN; ++sig) reserved |= uint64_t{1} << (sig - 1);
  EXPECT_EQ(statusMask(r.out, "SigIgn") & ~reserved, 0u) << r.out;
  EXPECT_EQ(statusMask(r.out, "SigBlk"), 0u) << r.out;
}

TEST(RunProcess, ConcurrentRunsKeepTheirOwnOutput) {
  constexpr int kThreads = 4;
  std::vector<Outcome> runs(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&runs, i] {
      runs[i] = sh("for i in $(seq 2000); do echo " + std::to_string(i) + "; done");
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    std::string want;
    for (int k = 0; k < 2000; ++k) want += std::to_string(i) + "\n";
    EXPECT_EQ(runs[i].out, want) << i;
    EXPECT_FALSE(runs[i].res.err);
  }
}

}  // namespace
}  // namespace host

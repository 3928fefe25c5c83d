#include "host/proc.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace host {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = ::testing::TempDir() + "proc_test_XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A stat line as the kernel writes it, around the raw name.
std::string statLine(const std::string& pid, const std::string& name) {
  return pid + " (" + name + ") S 1 " + pid + " " + pid +
         " 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 300 1000 200 18446744073709551615\n";
}

// A /proc in miniature with everything a scan meets on a real one.
class FakeProc : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::pair<std::string, std::string> processes[] = {
        {"1", "systemd"},
        {"400", "sshd"},
        {"401", "sshd-session"},
        {"402", "sshd: alice [pr"},  // spaces and brackets
        {"403", "x) sshd"},          // a ')' inside: the name ends at the last one
        {"404", "(sshd"},
        {"405", "sshd\n"},  // names may hold line ends
        {"500", "bash"},
        {"501", "SSHD"},  // matching is case-sensitive, as pgrep's is by default
        {"502", "ssh"},
        {"503", "s s h d"},
        {"2147483647", "xsshdx"},
    };
    for (const auto& [pid, name] : processes) writeFile(root() / pid / "stat", statLine(pid, name));
    // Another thread of process 500, named as the pattern: not a process.
    writeFile(root() / "500" / "task" / "510" / "stat", statLine("510", "sshd"));
    // Entries that are not processes, though some hold a stat file.
    writeFile(root() / "net" / "stat", statLine("7", "sshd"));
    writeFile(root() / "0" / "stat", statLine("0", "sshd"));
    writeFile(root() / "12ab" / "stat", statLine("12", "sshd"));
    writeFile(root() / "stat", "cpu  1 2 3\n");
    fs::create_directory_symlink("400", root() / "self");
    // A process that ended after the listing: its directory is empty, or
    // the entry is no directory at all.
    fs::create_directories(root() / "600");
    writeFile(root() / "601", "");
    // Stat lines that are not a process's: no name, or nothing after it.
    writeFile(root() / "602" / "stat", "602 sshd S 1\n");
    writeFile(root() / "603" / "stat", "603 (sshd)");
    writeFile(root() / "604" / "stat", "");
  }
  fs::path root() const { return dir_.path(); }

 private:
  TempDir dir_;
};

TEST_F(FakeProc, CountsProcessesWhoseNameContainsThePattern) {
  const struct {
    std::string pattern;
    int64_t want;
  } cases[] = {
      {"sshd", 7},  // 400-405 and 2147483647
      {"sshd-session", 1}, {" [pr", 1}, {")", 1},       {"systemd", 1}, {"bash", 1},
      {"ssh", 8},          {"SSHD", 1}, {"nothing", 0}, {"", 12},  // every process
  };
  for (const auto& c : cases) {
    base::Result<int64_t> r = CountProcessesNamed(c.pattern, root().string());
    EXPECT_FALSE(r.err) << c.pattern << ": " << r.err.message();
    EXPECT_EQ(r.value, c.want) << "pattern \"" << c.pattern << "\"";
  }
}

TEST(CountProcessesNamed, UnlistableRootIsAnErrorWithContext) {
  TempDir dir;
  writeFile(fs::path(dir.path()) / "file", "");
  const std::pair<std::string, std::string> cases[] = {
      {dir.path() + "/missing", "open " + dir.path() + "/missing: no such file or directory"},
      {dir.path() + "/file", "open " + dir.path() + "/file: not a directory"},
  };
  for (const auto& [root, want] : cases) {
    base::Result<int64_t> r = CountProcessesNamed("sshd", root);
    EXPECT_EQ(r.err.message(), want);
    EXPECT_EQ(r.value, 0);
  }
}

// A directory that the user may not list, as /proc mounted with a stricter
// mode would be. Root lists anything, so the count runs as nobody then.
TEST(CountProcessesNamed, PermissionDeniedNamesTheRoot) {
  TempDir dir;
  fs::path locked = fs::path(dir.path()) / "locked";
  fs::create_directories(locked);
  fs::permissions(locked, fs::perms::none);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
    std::string msg = CountProcessesNamed("sshd", locked.string()).err.message();
    (void)!::write(out[1], msg.data(), msg.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string msg;
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) msg.append(buf, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(msg, "open " + locked.string() + ": permission denied");
  fs::permissions(locked, fs::perms::owner_all);
}

int64_t pgrepCount(const std::string& pattern) {
  std::FILE* p = ::popen(("pgrep -c '" + pattern + "'").c_str(), "r");
  if (p == nullptr) return -1;
  long long n = -1;
  if (std::fscanf(p, "%lld", &n) != 1) n = -1;
  ::pclose(p);
  return n;
}

// Processes started for a test, killed and reaped however the test ends.
struct Children {
  std::vector<pid_t> pids;
  ~Children() {
    for (pid_t pid : pids) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// A thread of this process that names itself and waits until destroyed.
class NamedThread {
 public:
  explicit NamedThread(const std::string& name)
      : thread_([this, name] {
          ::pthread_setname_np(::pthread_self(), name.c_str());
          std::unique_lock lock(mu_);
          tid_ = ::gettid();
          cv_.notify_all();
          cv_.wait(lock, [this] { return done_; });
        }) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return tid_ != 0; });
  }
  ~NamedThread() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  pid_t tid() const { return tid_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  pid_t tid_ = 0;
  std::thread thread_;
};

// Real processes on the real /proc, named by the file they run: a copy of
// sleep under a name no other process has, so that the count is exact on a
// busy machine.
TEST(CountProcessesNamed, RealProcessesByTheirNameNotTheirThreads) {
  TempDir dir;
  std::mt19937 rng(std::random_device{}());
  const std::string name = "sshd-t" + std::to_string(10000 + rng() % 90000);  // 11 bytes
  const std::string program = dir.path() + "/" + name;
  fs::copy_file("/bin/sleep", program);

  Children children;
  for (int i = 0; i < 3; ++i) {
    pid_t pid;
    char* argv[] = {const_cast<char*>(name.c_str()), const_cast<char*>("60"), nullptr};
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    children.pids.push_back(pid);
  }
  // A thread of this process under the same name is not a process.
  NamedThread thread(name);
  std::ifstream comm("/proc/self/task/" + std::to_string(thread.tid()) + "/comm");
  std::string shown;
  std::getline(comm, shown);
  ASSERT_EQ(shown, name);

  // Each child shows the name once it has run its exec.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  base::Result<int64_t> r;
  while ((r = CountProcessesNamed(name)).value < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.value, 3);
  EXPECT_EQ(CountProcessesNamed(name).value, pgrepCount(name));
  EXPECT_EQ(CountProcessesNamed(name.substr(3)).value, 3);  // contained, not equal

  for (pid_t pid : children.pids) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  children.pids.clear();
  EXPECT_EQ(CountProcessesNamed(name).value, 0);
}

}  // namespace
}  // namespace host

/*
 * Checks which samples the SSH collector pushes, and in what order, when its commands succeed,
 * fail or give way to reads of the system itself. A fixture points PATH at a fresh folder of small
 * shell scripts, so a test decides what the collector sees by rewriting or removing a script
 * before it collects. Samples land in a recording sink and each script saves its arguments to a
 * file, so a test can check both ends of a run. PATH belongs to the whole process, so the fixture
 * puts it back after each test.
 */
#include "metrics/ssh.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "support/recording_sink.h"

namespace metrics {
namespace {

namespace fs = std::filesystem;

using support::RecordingSink;

// Stand-in pgrep and journalctl in a folder that is the whole search path.
// They use shell built-ins only, and record their arguments one per line.
class SshCollectorTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
    char tmpl[] = "/tmp/authgauge-ssh-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    ::setenv("PATH", dir_.c_str(), 1);
    pgrep("printf '101\\n202\\n303\\n'");
    // One line starts with Accepted, two with Failed and one with neither, which gives 1 success
    // and 2 failures.
    journalctl(
        "printf 'Accepted publickey for alice\\nFailed password for bob\\n"
        "Failed password for invalid user eve\\nServer listening on 0.0.0.0 port 22.\\n'");
  }
  void TearDown() override {
    ::setenv("PATH", oldPath_.c_str(), 1);
    fs::remove_all(dir_);
  }

  // Writes an executable script that saves its arguments and then runs the given body, replacing
  // any earlier script of that name. The record is truncated at each run, so it holds the latest
  // call alone, and it is created even for a call without arguments.
  void script(const std::string& name, const std::string& body) {
    fs::path p = fs::path(dir_) / name;
    // The temporary stream closes at the end of this statement, so the script is complete before
    // anything can run it.
    std::ofstream(p) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << dir_
                     << "/" << name << ".args'\n"
                     << body << "\n";
    ::chmod(p.c_str(), 0755);
  }
  void pgrep(const std::string& body) { script("pgrep", body); }
  void journalctl(const std::string& body) { script("journalctl", body); }
  void remove(const std::string& name) { fs::remove(fs::path(dir_) / name); }
  // Empty when the command has not run, since the file then fails to open and nothing is read.
  std::string args(const std::string& name) {
    std::ifstream in(fs::path(dir_) / (name + ".args"));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string dir_;
  std::string oldPath_;
};

TEST_F(SshCollectorTest, CollectPushesThreeGauges) {
  RecordingSink sink;
  NewSshCollector().Collect(sink);
  ASSERT_EQ(sink.names(), (std::vector<std::string>{"ssh_active_sessions", "ssh_login_success",
                                                    "ssh_login_failed"}));
  const char* help[] = {"Number of active SSH sessions", "Number of successful SSH login attempts",
                        "Number of failed SSH login attempts"};
  double values[] = {3, 1, 2};
  for (size_t i = 0; i < 3; ++i) {
    const prom::Sample& s = sink.samples[i];
    EXPECT_EQ(s.desc->help, help[i]);
    EXPECT_TRUE(s.desc->variableLabels.empty());
    EXPECT_TRUE(s.desc->constLabels.empty());
    EXPECT_TRUE(s.labelValues.empty());
    EXPECT_EQ(s.type, prom::MetricType::Gauge);
    EXPECT_EQ(s.value, values[i]) << s.desc->fqName;
  }
  EXPECT_EQ(args("pgrep"), "sshd\n");
  // The record has one argument per line, so "1 hour ago" on a single line shows that it was
  // passed as one argument.
  EXPECT_EQ(args("journalctl"), "-u\nsshd.service\n-o\ncat\n--since\n1 hour ago\n");
}

TEST_F(SshCollectorTest, EmptyOutputsGiveZeros) {
  pgrep("exit 0");
  journalctl("exit 0");
  RecordingSink sink;
  NewSshCollector().Collect(sink);
  ASSERT_EQ(sink.samples.size(), 3u);
  for (const auto& s : sink.samples) EXPECT_EQ(s.value, 0) << s.desc->fqName;
}

TEST_F(SshCollectorTest, FailuresTable) {
  // An empty error text means that the command is expected to succeed. A failing pgrep leaves the
  // sink empty, while a failing journalctl still leaves the session count.
  struct Case {
    const char* pgrep;       // null: no such program
    const char* journalctl;  // null: no such program
    std::vector<std::string> pushed;
    const char* pgrepErr;
    const char* journalErr;
  } cases[] = {
      {"exit 2", "exit 0", {}, "failed to execute pgrep: exit status 2", ""},
      // Status 1 means no match only when nothing was listed.
      {"printf '7\\n'; exit 1", "exit 0", {}, "failed to execute pgrep: exit status 1", ""},
      {nullptr,
       "exit 0",
       {},
       "failed to execute pgrep: exec: \"pgrep\": executable file not found in $PATH",
       ""},
      {"printf '1\\n'; kill -9 $$", "exit 0", {}, "failed to execute pgrep: signal: killed", ""},
      {"printf '1\\n'",
       "printf 'Accepted\\n'; exit 2",
       {"ssh_active_sessions"},
       "",
       "failed to execute journalctl: exit status 2"},
      {"printf '1\\n'",
       nullptr,
       {"ssh_active_sessions"},
       "",
       "failed to execute journalctl: exec: \"journalctl\": executable file not found in $PATH"},
      {"printf '1\\n'",
       "kill -TERM $$",
       {"ssh_active_sessions"},
       "",
       "failed to execute journalctl: signal: terminated"},
  };
  for (const Case& c : cases) {
    c.pgrep ? pgrep(c.pgrep) : remove("pgrep");
    c.journalctl ? journalctl(c.journalctl) : remove("journalctl");
    // The previous case may have left a record, also through its direct runJournalctlCommand call,
    // and that would spoil the exists check below.
    remove("journalctl.args");

    RecordingSink sink;
    NewSshCollector().Collect(sink);
    EXPECT_EQ(sink.names(), c.pushed) << c.pgrepErr << c.journalErr;
    // journalctl starts only after pgrep has succeeded.
    EXPECT_EQ(fs::exists(fs::path(dir_) / "journalctl.args"), c.pgrepErr[0] == 0 && c.journalctl);

    // The same scripts run again directly, to see the errors themselves, which the sink does not
    // show. This has to follow the exists check, as the direct journalctl call writes a record
    // even where pgrep has failed.
    auto [count, pgrepErr] = runPgrepCommand("sshd");
    EXPECT_EQ(pgrepErr.message(), c.pgrepErr);
    if (pgrepErr) {
      EXPECT_EQ(count, 0);
      EXPECT_TRUE(pgrepErr.cause());  // the runner's error stays retrievable
    }
    auto [logins, journalErr] = runJournalctlCommand({"--since", "1 hour ago"});
    EXPECT_EQ(journalErr.message(), c.journalErr);
    if (journalErr) {
      EXPECT_EQ(logins.success, 0);  // what was read before the failure is dropped
      EXPECT_EQ(logins.failed, 0);
    }
  }
}

// pgrep's status 1 with no output: no process matched, which is no failure.
TEST_F(SshCollectorTest, NoSshdProcessIsNoSessions) {
  pgrep("exit 1");
  RecordingSink sink;
  NewSshCollector().Collect(sink);
  ASSERT_EQ(sink.names(), (std::vector<std::string>{"ssh_active_sessions", "ssh_login_success",
                                                    "ssh_login_failed"}));
  EXPECT_EQ(sink.samples[0].value, 0);
  EXPECT_EQ(sink.samples[1].value, 1);
  EXPECT_EQ(sink.samples[2].value, 2);
  auto [count, err] = runPgrepCommand("sshd");
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(count, 0);
}

TEST_F(SshCollectorTest, OneUnitOptionPerJournalUnit) {
  SshCollector collector = NewSshCollector();
  exporter::Config cfg = exporter::kDefaultConfig;
  cfg.JournalUnits = {"ssh.service", "sshd.service", "x@y.socket"};
  collector.Configure(cfg);
  RecordingSink sink;
  collector.Collect(sink);
  const std::string want =
      "-u\nssh.service\n-u\nsshd.service\n-u\nx@y.socket\n-o\ncat\n--since\n1 hour ago\n";
  EXPECT_EQ(args("journalctl"), want);
  // journalctl without -u would read every unit: an empty list changes nothing.
  cfg.JournalUnits = {};
  // The second Collect rewrites the record, so equal arguments show that the units set earlier are
  // still in use.
  collector.Configure(cfg);
  collector.Collect(sink);
  EXPECT_EQ(args("journalctl"), want);
  EXPECT_EQ(sink.samples.size(), 6u);
}

TEST_F(SshCollectorTest, ConcurrentScrapesEachGetTheirSamples) {
  SshCollector collector = NewSshCollector();
  // Sized before the threads start, so the references they hold stay valid, and each thread writes
  // to a sink of its own. The argument records are not checked, as the runs overwrite one
  // another's.
  std::vector<RecordingSink> sinks(6);
  std::vector<std::thread> threads;
  for (auto& sink : sinks) threads.emplace_back([&collector, &sink] { collector.Collect(sink); });
  for (auto& t : threads) t.join();
  for (const auto& sink : sinks) {
    ASSERT_EQ(sink.samples.size(), 3u);
    EXPECT_EQ(sink.samples[0].value, 3);
  }
}

TEST_F(SshCollectorTest, CommandsModeReadsTheJournalDirectory) {
  SshCollector collector = NewSshCollector();
  exporter::Config cfg = exporter::kDefaultConfig;
  // The space shows that the folder reaches journalctl as a single argument, with no shell
  // splitting it.
  cfg.JournalDirectory = "/var/lib/a journal";
  collector.Configure(cfg);
  RecordingSink sink;
  collector.Collect(sink);
  EXPECT_EQ(sink.names(), (std::vector<std::string>{"ssh_active_sessions", "ssh_login_success",
                                                    "ssh_login_failed"}));
  EXPECT_EQ(args("journalctl"),
            "-u\nsshd.service\n-o\ncat\n--since\n1 hour ago\n--directory\n/var/lib/a journal\n");
}

// Native mode reads /proc and the journal itself: neither stand-in runs.
TEST_F(SshCollectorTest, NativeModeServesSessionsLoginsThenCounters) {
  fs::path journal = fs::path(dir_) / "journal";
  fs::create_directory(journal);
  exporter::Config cfg = exporter::kDefaultConfig;
  cfg.Collection = exporter::kCollectNative;
  cfg.JournalDirectory = journal.string();
  SshCollector collector = NewSshCollector();
  collector.Configure(cfg);

  // No journal files: the sessions alone, as when journalctl fails.
  RecordingSink failed;
  collector.Collect(failed);
  EXPECT_EQ(failed.names(), (std::vector<std::string>{"ssh_active_sessions"}));

  const char* remote = "/lib/systemd/systemd-journal-remote";
  if (::access(remote, X_OK) != 0) GTEST_SKIP() << "needs systemd-journal-remote";
  // Empty input gives a journal file with no entries, so each login figure below is a true zero
  // and not the result of a failed read.
  std::string make = std::string(remote) + " -o '" + (journal / "empty.journal").string() +
                     "' - </dev/null 2>/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  // The hour is counted in the background: until then, the sessions alone.
  RecordingSink sink;
  // Polls for up to 500 rounds of 10 ms, about 5 seconds plus the collections. A new sink in each
  // round keeps samples of earlier rounds from adding up; a second sample means that the login
  // counts have arrived.
  for (int i = 0; i < 500 && sink.samples.size() < 2; ++i) {
    sink = RecordingSink();
    collector.Collect(sink);
    if (sink.samples.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<std::string> names{"ssh_active_sessions", "ssh_login_success", "ssh_login_failed"};
  // 2 results by 7 methods by 3 kinds of user make 42 samples, at indexes 3 to 44.
  names.insert(names.end(), 2 * 7 * 3, "ssh_login_attempts_total");
  names.insert(names.end(), {"ssh_invalid_user_attempts_total", "ssh_login_failed_sources",
                             "ssh_login_failed_top_source"});
  ASSERT_EQ(sink.names(), names);
  // Every result, method and user, once each.
  std::set<std::vector<std::string>> labels;
  for (size_t i = 3; i < 3 + 42; ++i) labels.insert(sink.samples[i].labelValues);
  EXPECT_EQ(labels.size(), 42u);
  EXPECT_TRUE(labels.count({"failed", "keyboard-interactive", "invalid"}));
  EXPECT_TRUE(labels.count({"success", "other", "root"}));
  // Starts at 1 because sample 0 counts the real sessions of the machine, which the test does not
  // control.
  for (size_t i = 1; i < sink.samples.size(); ++i) {
    EXPECT_EQ(sink.samples[i].value, 0);
    // Index 45, the invalid user total, is a counter too, hence 43; the two samples after it, at
    // 46 and 47, are gauges like the first three.
    bool counter = i >= 3 && i < 3 + 43;
    EXPECT_EQ(sink.samples[i].type, counter ? prom::MetricType::Counter : prom::MetricType::Gauge)
        << i;
  }
  EXPECT_FALSE(fs::exists(fs::path(dir_) / "pgrep.args"));
  EXPECT_FALSE(fs::exists(fs::path(dir_) / "journalctl.args"));
}

TEST(SshCollectorRegistration, RegisteredOnceInTheDefaultRegistryBeforeMain) {
  auto collectors = exporter::DefaultRegistry()->GetMetrics();
  int ssh = 0;
  for (const auto& m : collectors) ssh += dynamic_cast<SshCollector*>(m.get()) != nullptr;
  EXPECT_EQ(ssh, 1);
}

// The server reaches the registered collector only through the registry and
// the Configurable seam: the units given that way reach journalctl.
TEST_F(SshCollectorTest, TheRegisteredCollectorTakesTheUnitsThroughTheSeam) {
  exporter::Configurable* configurable = nullptr;
  exporter::Metric* metric = nullptr;
  for (const auto& m : exporter::DefaultRegistry()->GetMetrics()) {
    if (auto* c = dynamic_cast<exporter::Configurable*>(m.get()))
      configurable = c, metric = m.get();
  }
  ASSERT_NE(configurable, nullptr);
  exporter::Config cfg = exporter::kDefaultConfig;
  cfg.JournalUnits = {"ssh.service"};
  configurable->Configure(cfg);
  RecordingSink sink;
  metric->Collect(sink);
  // The registered collector is shared by the whole test process, so the defaults go back before
  // the check; later tests would otherwise see ssh.service.
  configurable->Configure(exporter::kDefaultConfig);
  EXPECT_EQ(args("journalctl"), "-u\nssh.service\n-o\ncat\n--since\n1 hour ago\n");
}

}  // namespace
}  // namespace metrics

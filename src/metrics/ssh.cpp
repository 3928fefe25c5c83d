/*
 * Answers a scrape along one of two paths, chosen by whether Configure has set native_. Both push
 * the session gauge before they turn to the journal, so a journal failure is logged and costs the
 * login metrics alone. The definitions in metrics_ are built once by NewSshCollector and looked up
 * with at(), which throws on an unknown key, so the keys there and in the collect methods must
 * match. A static initialiser at the end registers the collector.
 */
#include "metrics/ssh.h"

#include <memory>

#include "host/proc.h"
#include "host/process.h"
#include "logger/logger.h"

namespace metrics {

using logger::Level;

SshCollector NewSshCollector() {
  SshCollector c;
  c.metrics_.emplace("active_sessions",
                     NewMetrics("ssh_active_sessions", "Number of active SSH sessions", {}));
  c.metrics_.emplace("login_success", NewMetrics("ssh_login_success",
                                                 "Number of successful SSH login attempts", {}));
  c.metrics_.emplace("login_failed",
                     NewMetrics("ssh_login_failed", "Number of failed SSH login attempts", {}));
  // The one definition with a label: its samples pass one value, for result, where the others pass
  // an empty list. Only the native path pushes it.
  c.metrics_.emplace("login_attempts",
                     NewMetrics("ssh_login_attempts_total",
                                "SSH login attempts since the exporter started, by result",
                                {"result"}, prom::MetricType::Counter));
  return c;
}

void SshCollector::Collect(prom::SampleSink& sink) {
  if (native_) {
    collectNative(sink);
  } else {
    collectCommands(sink);
  }
}

void SshCollector::collectCommands(prom::SampleSink& sink) {
  auto [sessions, pgrepErr] = runPgrepCommand("sshd");
  if (pgrepErr) {
    logger::Logf(Level::Error, "Failed to execute pgrep command: {}", pgrepErr);
    return;
  }
  metrics_.at("active_sessions").collect(sink, {}, static_cast<double>(sessions));

  // With the directory /j and one unit, the command becomes journalctl -u UNIT -o cat --since "1
  // hour ago" --directory /j.
  std::vector<std::string> extraArgs{"--since", "1 hour ago"};
  if (!journalDirectory_.empty())
    extraArgs.insert(extraArgs.end(), {"--directory", journalDirectory_});
  auto [logins, journalErr] = runJournalctlCommand(extraArgs, journalUnits_);
  if (journalErr) {
    logger::Logf(Level::Error, "Failed to execute journalctl command: {}", journalErr);
    return;
  }
  metrics_.at("login_success").collect(sink, {}, static_cast<double>(logins.success));
  metrics_.at("login_failed").collect(sink, {}, static_cast<double>(logins.failed));
}

void SshCollector::collectNative(prom::SampleSink& sink) {
  auto [sessions, procErr] = host::CountProcessesNamed("sshd");
  if (procErr) {
    logger::Logf(Level::Error, "Failed to count sshd processes: {}", procErr);
    return;
  }
  metrics_.at("active_sessions").collect(sink, {}, static_cast<double>(sessions));

  // The error may come from an earlier count in the background: it is handed over once, and the
  // next scrape opens the journal afresh.
  auto [logins, journalErr] = native_->Collect();
  if (journalErr) {
    logger::Logf(Level::Error, "Failed to read the journal: {}", journalErr);
    return;
  }
  // The hour is still being counted (logged when that began): no counts yet,
  // as when the journal cannot be read.
  if (logins.counting) return;
  metrics_.at("login_success").collect(sink, {}, static_cast<double>(logins.hour.success));
  metrics_.at("login_failed").collect(sink, {}, static_cast<double>(logins.hour.failed));
  // The gauges above fall as lines leave the hour. The counter takes the arrivals since start-up,
  // which are only ever added to.
  const baseMetrics& attempts = metrics_.at("login_attempts");
  attempts.collect(sink, {"success"}, static_cast<double>(logins.sinceStart.success));
  attempts.collect(sink, {"failed"}, static_cast<double>(logins.sinceStart.failed));
}

void SshCollector::Configure(const exporter::Config& cfg) {
  if (!cfg.JournalUnits.empty()) journalUnits_ = cfg.JournalUnits;
  // Unlike the units, an empty value is taken over, since it selects the system journal.
  journalDirectory_ = cfg.JournalDirectory;
  if (cfg.Collection == exporter::kCollectNative) {
    // Made after the units and directory are set, because its constructor opens the journal with
    // them. Configuring native mode again builds a new reader, whose arrivals start from zero.
    native_ = std::make_shared<NativeLogins>(journalUnits_, journalDirectory_);
  } else {
    native_.reset();
  }
}

base::Result<int64_t> runPgrepCommand(const std::string& pattern) {
  int64_t count = 0;
  // Tells status 1 with no output, a plain zero, from status 1 after some output, which goes on to
  // the error check.
  bool printed = false;
  host::ProcessResult run =
      host::RunProcess("pgrep", {pattern}, [&count, &printed](std::string_view piece) {
        // pgrep prints one process ID per line, so a piece may end inside a number: "12" and then
        // "34\n" count as one process.
        count += CountNewlines(piece);
        printed = printed || !piece.empty();
      });
  // Status 1 is how pgrep says that no process matched: a host without sshd
  // has no sessions, and its login lines still count.
  if (run.exitCode == 1 && !printed) return {0, {}};
  if (run.err) return {0, base::Wrap("failed to execute pgrep: ", run.err)};
  return {count, {}};
}

base::Result<LoginCounts> runJournalctlCommand(const std::vector<std::string>& extraArgs,
                                               const std::vector<std::string>& units) {
  std::vector<std::string> args;
  // journalctl prints the entries that match any of several -u options, so the units' lines are
  // counted together.
  for (const std::string& unit : units) {
    args.push_back("-u");
    args.push_back(unit);
  }
  args.insert(args.end(), {"-o", "cat"});
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  // Counted while it is read: an hour of journal is never held in memory.
  LoginCounter counter;
  host::ProcessResult run = host::RunProcess(
      "journalctl", args, [&counter](std::string_view piece) { counter.Feed(piece); });
  // Checked before the counter is read, so the partial counts of a failed run are dropped.
  if (run.err) return {{}, base::Wrap("failed to execute journalctl: ", run.err)};
  return {counter.Finish(), {}};
}

namespace {

// Registered during start-up, before main runs and so before any option is
// parsed; the default registry is made on first use, whatever the order of
// static initialisation.
[[maybe_unused]] const bool kRegistered = [] {
  exporter::Register(std::make_shared<SshCollector>(NewSshCollector()));
  return true;
}();

}  // namespace

}  // namespace metrics

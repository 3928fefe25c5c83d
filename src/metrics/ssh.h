// The SSH collector: on each scrape pushes the three gauges
// ssh_active_sessions, ssh_login_success and ssh_login_failed, by running
// pgrep and journalctl (commands mode) or by reading /proc and the journal
// itself (native mode, which adds the counters ssh_login_attempts_total).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "exporter/config.h"
#include "exporter/registry.h"
#include "metrics/counters.h"
#include "metrics/metrics.h"
#include "metrics/native_logins.h"

namespace metrics {

// Holds its fixed metric definitions and its settings, both set before the
// first scrape and only read after, so concurrent scrapes may call Collect at
// once without a lock (the native reader takes turns by itself).
class SshCollector : public exporter::Metric, public exporter::Configurable {
 public:
  void Collect(prom::SampleSink& sink) override;
  // Takes the journal units, the collection mode and the journal directory;
  // an empty unit list keeps the current units, since journalctl without -u
  // would count the lines of every unit. In native mode, notes where the
  // journal ends now: the counters leave out what lies before.
  void Configure(const exporter::Config& cfg) override;

 private:
  friend SshCollector NewSshCollector();
  void collectCommands(prom::SampleSink& sink);
  void collectNative(prom::SampleSink& sink);

  std::map<std::string, baseMetrics> metrics_;
  std::vector<std::string> journalUnits_{std::string(exporter::kDefaultJournalUnit)};
  std::string journalDirectory_;          // empty: the system journal
  std::shared_ptr<NativeLogins> native_;  // set in native mode only
};

SshCollector NewSshCollector();

// The number of processes that `pgrep <pattern>` lists; none when it exits
// with status 1 and prints nothing, its answer when no process matches.
base::Result<int64_t> runPgrepCommand(const std::string& pattern);

// Login lines of `journalctl -u UNIT... -o cat <extraArgs...>`, with one
// "-u" per unit, in order.
base::Result<LoginCounts> runJournalctlCommand(const std::vector<std::string>& extraArgs,
                                               const std::vector<std::string>& units = {
                                                   std::string(exporter::kDefaultJournalUnit)});

}  // namespace metrics

// The SSH collector: on each scrape runs pgrep and journalctl and pushes the
// three gauges ssh_active_sessions, ssh_login_success and ssh_login_failed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "exporter/config.h"
#include "exporter/registry.h"
#include "metrics/counters.h"
#include "metrics/metrics.h"

namespace metrics {

// Holds its fixed metric definitions and the journal units, both set before
// the first scrape and only read after, so concurrent scrapes may call
// Collect at once without a lock.
class SshCollector : public exporter::Metric, public exporter::Configurable {
 public:
  void Collect(prom::SampleSink& sink) override;
  // Takes the journal units; an empty list keeps the current ones, since
  // journalctl without -u would count the lines of every unit.
  void Configure(const exporter::Config& cfg) override;

 private:
  friend SshCollector NewSshCollector();
  std::map<std::string, baseMetrics> metrics_;
  std::vector<std::string> journalUnits_{std::string(exporter::kDefaultJournalUnit)};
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

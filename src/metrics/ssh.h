// The SSH collector: on each scrape runs pgrep and journalctl and pushes the
// three gauges ssh_active_sessions, ssh_login_success and ssh_login_failed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "exporter/registry.h"
#include "metrics/counters.h"
#include "metrics/metrics.h"
#include "base/error.h"

namespace metrics {

// Holds nothing but its fixed metric definitions after construction, so
// concurrent scrapes may call Collect at once without a lock.
class SshCollector : public exporter::Metric {
 public:
  void Collect(prom::SampleSink& sink) override;

 private:
  friend SshCollector NewSshCollector();
  std::map<std::string, baseMetrics> metrics_;
};

SshCollector NewSshCollector();

// The number of processes that `pgrep <pattern>` lists.
base::Result<int64_t> runPgrepCommand(const std::string& pattern);

// Login lines of `journalctl -u sshd.service -o cat <extraArgs...>`.
base::Result<LoginCounts> runJournalctlCommand(const std::vector<std::string>& extraArgs);

}  // namespace metrics

// The collector registry: the program's own ordered list of collectors,
// registered with the metrics registry as one collector.
#pragma once

#include <memory>
#include <shared_mutex>
#include <vector>

#include "lib/prom/metric.h"
#include "lib/prom/registry.h"

namespace exporter {

// A collector held by the collector registry. Collect may be called by
// several scrapes at once; it reports trouble by logging it and pushing fewer
// samples.
class Metric {
 public:
  virtual ~Metric() = default;
  virtual void Collect(prom::SampleSink& sink) = 0;
};

class Registry : public prom::Collector {
 public:
  // Appends the collector; the same one twice is called twice per scrape.
  void Register(std::shared_ptr<Metric> metric);
  // The collectors registered so far, in order; later registrations leave
  // it unchanged.
  std::vector<std::shared_ptr<Metric>> GetMetrics() const;
  // Announces nothing, so the metrics registry takes this registry without
  // registration-time checks and checks its samples when gathering.
  void Describe(prom::DescSink& sink) override;
  // Calls each collector of a snapshot in order, on the calling thread and
  // outside the lock.
  void Collect(prom::SampleSink& sink) override;

 private:
  std::vector<std::shared_ptr<Metric>> metrics_;
  mutable std::shared_mutex mu_;
};

std::shared_ptr<Registry> NewRegistry();

// The default collector registry, created at first use (during start-up) and
// never destroyed, so static initialisers of any file may register in it.
std::shared_ptr<Registry> DefaultRegistry();

// Registers a collector in the default collector registry.
void Register(std::shared_ptr<Metric> metric);

// Registers the default collector registry with the metrics registry; a
// refusal stops the process with status 1.
void RegisterPrometheus(prom::Registry& promReg);

}  // namespace exporter

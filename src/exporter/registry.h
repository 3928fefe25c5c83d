// The collector registry: the program's own ordered list of collectors,
// registered with the metrics registry as one collector.
#pragma once

#include <memory>
#include <shared_mutex>
#include <vector>

#include "lib/prom/metric.h"
#include "lib/prom/registry.h"

namespace exporter {

// A collector held by the collector registry.
class Metric {
 public:
  virtual ~Metric() = default;
  virtual void Collect(prom::SampleSink& sink) = 0;
};

class Registry : public prom::Collector {
 public:
  void Register(std::shared_ptr<Metric> metric);
  std::vector<std::shared_ptr<Metric>> GetMetrics() const;
  void Describe(prom::DescSink& sink) override;
  void Collect(prom::SampleSink& sink) override;

 private:
  std::vector<std::shared_ptr<Metric>> metrics_;
  mutable std::shared_mutex mu_;
};

std::shared_ptr<Registry> NewRegistry();

// The default collector registry, created at first use during start-up.
std::shared_ptr<Registry> DefaultRegistry();

// Registers a collector in the default collector registry.
void Register(std::shared_ptr<Metric> metric);

// Registers the default collector registry with the metrics registry; a
// refusal stops the process.
void RegisterPrometheus(prom::Registry& promReg);

}  // namespace exporter

#include "exporter/registry.h"

#include <mutex>

namespace exporter {

// Placeholder until the collector registry is built.
void Registry::Register(std::shared_ptr<Metric> metric) {
  std::unique_lock lock(mu_);
  metrics_.push_back(std::move(metric));
}
std::vector<std::shared_ptr<Metric>> Registry::GetMetrics() const {
  std::shared_lock lock(mu_);
  return metrics_;
}
void Registry::Describe(prom::DescSink&) {}
void Registry::Collect(prom::SampleSink& sink) {
  for (auto& m : GetMetrics()) m->Collect(sink);
}
std::shared_ptr<Registry> NewRegistry() { return std::make_shared<Registry>(); }
std::shared_ptr<Registry> DefaultRegistry() {
  static std::shared_ptr<Registry> r = NewRegistry();
  return r;
}
void Register(std::shared_ptr<Metric> metric) { DefaultRegistry()->Register(std::move(metric)); }
void RegisterPrometheus(prom::Registry&) {}

}  // namespace exporter

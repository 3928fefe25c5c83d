/*
 * Keeps the collectors in a list behind a shared mutex. Registration takes the lock alone, while a
 * scrape holds it shared just long enough to copy the list, so a slow collector does not hold up
 * registration or other scrapes.
 */
#include "exporter/registry.h"

#include <mutex>
#include <string>

#include "logger/logger.h"

namespace exporter {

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
  // The copy lives until the loop ends, and its shared pointers keep each collector alive
  // meanwhile.
  for (const std::shared_ptr<Metric>& m : GetMetrics()) m->Collect(sink);
}

std::shared_ptr<Registry> NewRegistry() { return std::make_shared<Registry>(); }

std::shared_ptr<Registry> DefaultRegistry() {
  // Never destroyed: scrapes may still run while the process ends.
  static const std::shared_ptr<Registry>* registry = new std::shared_ptr<Registry>(NewRegistry());
  return *registry;
}

void Register(std::shared_ptr<Metric> metric) { DefaultRegistry()->Register(std::move(metric)); }

void RegisterPrometheus(prom::Registry& promReg) {
  if (base::Error err = promReg.Register(DefaultRegistry())) logger::Fatal(err);
}

}  // namespace exporter

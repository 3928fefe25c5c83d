/*
 * Builds a metric's description once and turns each value into a constant sample of it for the
 * sink.
 */
#include "metrics/metrics.h"

#include "logger/logger.h"

namespace metrics {

baseMetrics NewMetrics(std::string name, std::string help, std::vector<std::string> labels,
                       prom::MetricType type) {
  baseMetrics m;
  // Copied here, not moved, because the same names are moved into the description below.
  m.labels = labels;
  m.type = type;
  m.desc = prom::NewDesc(std::move(name), std::move(help), std::move(labels));
  return m;
}

void baseMetrics::collect(prom::SampleSink& sink, std::vector<std::string> labelValues,
                          double value) const {
  auto [sample, err] = prom::NewConstMetric(desc, type, value, std::move(labelValues));
  if (err) logger::Fatal(err);
  sink.Push(std::move(sample));
}

}  // namespace metrics

// One metric's definition, shared by every sample of it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/prom/metric.h"

namespace metrics {

struct baseMetrics {
  std::vector<std::string> labels;
  std::shared_ptr<const prom::Desc> desc;
  prom::MetricType type = prom::MetricType::Gauge;

  // Pushes a constant sample of its type. A sample the metrics library refuses to
  // build means the program's own definitions are wrong: the process stops.
  void collect(prom::SampleSink& sink, std::vector<std::string> labelValues, double value) const;
};

// A metric with the label names as variable labels and no constant labels.
baseMetrics NewMetrics(std::string name, std::string help, std::vector<std::string> labels,
                       prom::MetricType type = prom::MetricType::Gauge);

}  // namespace metrics

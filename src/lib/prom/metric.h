// Metric descriptors and samples, the units that collectors hand to a gather.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "utils/error.h"

namespace prom {

enum class MetricType { Counter, Gauge, Summary, Histogram, Untyped };

// Name, help text and label names of a metric; immutable once made. A
// descriptor that failed its checks carries the error and yields no samples.
struct Desc {
  std::string fqName;
  std::string help;
  std::vector<std::string> variableLabels;
  std::vector<std::pair<std::string, std::string>> constLabels;
  utils::Error err;
};

std::shared_ptr<const Desc> NewDesc(std::string fqName, std::string help,
                                    std::vector<std::string> variableLabels,
                                    std::vector<std::pair<std::string, std::string>> constLabels = {});

// One metric value with its descriptor and label values.
struct Sample {
  std::shared_ptr<const Desc> desc;
  MetricType type = MetricType::Untyped;
  double value = 0;
  std::vector<std::string> labelValues;
  // Summary and histogram samples: count, sum and their quantiles or buckets
  // (upper bound or quantile, value).
  uint64_t sampleCount = 0;
  double sampleSum = 0;
  std::vector<std::pair<double, double>> points;
  bool hasValue = true;
};

// A constant counter, gauge or untyped sample; an error when the descriptor
// is invalid or the number of label values is wrong.
utils::Result<Sample> NewConstMetric(std::shared_ptr<const Desc> desc, MetricType type,
                                     double value, std::vector<std::string> labelValues = {});

// Where a collector pushes samples during one gather.
class SampleSink {
 public:
  virtual ~SampleSink() = default;
  virtual void Push(Sample sample) = 0;
};

// Where a collector announces its descriptors at registration.
class DescSink {
 public:
  virtual ~DescSink() = default;
  virtual void Push(std::shared_ptr<const Desc> desc) = 0;
};

class Collector {
 public:
  virtual ~Collector() = default;
  virtual void Describe(DescSink& sink) = 0;
  virtual void Collect(SampleSink& sink) = 0;
};

}  // namespace prom

// Metric descriptors and samples, the units that collectors hand to a gather;
// the collector and its sinks; the name rules of the exposition.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace prom {

enum class MetricType { Counter, Gauge, Summary, Histogram, Untyped };

// Name, help text and label names of a metric; immutable once made. A
// descriptor that failed its checks carries the error and yields no samples.
struct Desc {
  std::string fqName;
  std::string help;
  std::vector<std::string> variableLabels;
  std::vector<std::pair<std::string, std::string>> constLabels;  // sorted by name
  base::Error err;

  // Desc{fqName: "x", help: "h", constLabels: {a="b"}, variableLabels: {c,d}}
  std::string String() const;
};

// Checks the descriptor: help given, a valid metric name, valid label names
// (none reserved with "__"), no label name twice, const label values valid
// UTF-8. A failed check is kept in `err`, never reported here.
std::shared_ptr<const Desc> NewDesc(
    std::string fqName, std::string help, std::vector<std::string> variableLabels,
    std::vector<std::pair<std::string, std::string>> constLabels = {});

// One metric value with its descriptor and label values (in the order of the
// descriptor's variable labels).
struct Sample {
  std::shared_ptr<const Desc> desc;
  MetricType type = MetricType::Untyped;
  double value = 0;
  std::vector<std::string> labelValues;
  // Summary and histogram samples: count, sum and their quantiles or buckets
  // (quantile and value, or upper bound and cumulative count).
  uint64_t sampleCount = 0;
  double sampleSum = 0;
  std::vector<std::pair<double, double>> points;
  // False for a sample that carries no value of any kind (a gather error).
  bool hasValue = true;
  std::optional<int64_t> timestampMs;
};

// A constant counter, gauge or untyped sample; an error when the descriptor
// is invalid, the number of label values is wrong or a value is not UTF-8.
base::Result<Sample> NewConstMetric(std::shared_ptr<const Desc> desc, MetricType type,
                                     double value, std::vector<std::string> labelValues = {});

// Constant summary and histogram samples, checked as NewConstMetric does.
base::Result<Sample> NewConstSummary(std::shared_ptr<const Desc> desc, uint64_t count, double sum,
                                      std::vector<std::pair<double, double>> quantiles,
                                      std::vector<std::string> labelValues = {});
base::Result<Sample> NewConstHistogram(std::shared_ptr<const Desc> desc, uint64_t count,
                                        double sum, std::vector<std::pair<double, double>> buckets,
                                        std::vector<std::string> labelValues = {});

// Where a collector pushes samples during one gather. Push hands the sample
// over at once; it may be called only from the thread that runs Collect.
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

// Name rules of the classic exposition: metric names [a-zA-Z_:][a-zA-Z0-9_:]*,
// label names [a-zA-Z_][a-zA-Z0-9_]* and not starting with "__".
bool IsValidMetricName(std::string_view name);
bool IsValidLabelName(std::string_view name);
bool IsValidUtf8(std::string_view text);

}  // namespace prom

// Collectors made of lambdas, for driving the registry in tests.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "lib/prom/metric.h"

namespace prom::testing {

class FuncCollector : public Collector {
 public:
  explicit FuncCollector(std::function<void(SampleSink&)> collect,
                         std::vector<std::shared_ptr<const Desc>> descs = {})
      : collect_(std::move(collect)), descs_(std::move(descs)) {}
  void Describe(DescSink& sink) override {
    for (const auto& d : descs_) sink.Push(d);
  }
  void Collect(SampleSink& sink) override { collect_(sink); }

 private:
  std::function<void(SampleSink&)> collect_;
  std::vector<std::shared_ptr<const Desc>> descs_;
};

// A collector that pushes the given samples, in order, on every gather.
inline std::shared_ptr<Collector> Pushing(std::vector<Sample> samples) {
  return std::make_shared<FuncCollector>([samples](SampleSink& sink) {
    for (const auto& s : samples) sink.Push(s);
  });
}

// A sample built field by field, bypassing the constructors' checks.
inline Sample Raw(std::shared_ptr<const Desc> desc, MetricType type, double value,
                  std::vector<std::string> labelValues = {}) {
  Sample s;
  s.desc = std::move(desc);
  s.type = type;
  s.value = value;
  s.labelValues = std::move(labelValues);
  return s;
}

}  // namespace prom::testing

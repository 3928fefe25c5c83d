// A sample sink that keeps what collectors push, for tests of collectors and
// of the collector registry.
#pragma once

#include <string>
#include <vector>

#include "lib/prom/metric.h"

namespace support {

struct RecordingSink : prom::SampleSink {
  std::vector<prom::Sample> samples;
  void Push(prom::Sample s) override { samples.push_back(std::move(s)); }
  // The metric names of the samples, in the order they came.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& s : samples) out.push_back(s.desc->fqName);
    return out;
  }
};

}  // namespace support

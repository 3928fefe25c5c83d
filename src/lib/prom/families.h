// The gathered families as protocol-buffer messages, and the check that a
// metric holds the value its family's type calls for. Private to this library
// (and its tests): everything else sees prom::Families only as an opaque type.
#pragma once

#include <vector>

#include "metrics.pb.h"

namespace prom {

namespace dto = io::prometheus::client;

class Families {
 public:
  std::vector<dto::MetricFamily> items;  // sorted by name, none empty
};

// Whether `m` holds a counter, gauge, summary, untyped or histogram value as
// `type` says; false for any other type, which we neither gather nor write.
bool HasValueOf(const dto::Metric& m, dto::MetricType type);

}  // namespace prom

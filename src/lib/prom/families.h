// The gathered families as protocol-buffer messages. Private to this library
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

}  // namespace prom

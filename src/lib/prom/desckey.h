// Keys of descriptors, shared by registration and gathering. Private to this
// library.
#pragma once

#include <string>

#include "lib/prom/metric.h"

namespace prom {

constexpr char kKeySep = '\xff';  // cannot occur in valid UTF-8

// The identity of a descriptor: its name and const label values.
inline std::string DescId(const Desc& d) {
  std::string id = d.fqName;
  for (const auto& [name, value] : d.constLabels) {
    id += kKeySep;
    id += value;
  }
  return id;
}

}  // namespace prom

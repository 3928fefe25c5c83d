// The metrics registry: collectors registered with it are gathered into
// sorted metric families, with every sample checked on the way.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "lib/prom/metric.h"
#include "utils/error.h"

namespace prom {

class Families;  // gathered families, opaque outside this library

class Registry {
 public:
  Registry();
  ~Registry();
  // A collector that announces no descriptors is accepted unconditionally.
  utils::Error Register(std::shared_ptr<Collector> collector);

  struct Gathered {
    std::shared_ptr<const Families> families;  // sorted by name
    utils::Error err;  // one error, or "%d error(s) occurred:" with a list
  };
  Gathered Gather();

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<Collector>> collectors_;
  std::vector<std::shared_ptr<Collector>> unchecked_;
};

std::shared_ptr<Registry> NewRegistry();

}  // namespace prom

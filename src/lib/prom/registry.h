// The metrics registry: collectors registered with it are gathered into
// sorted metric families, with every sample checked on the way.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "lib/prom/metric.h"
#include "base/error.h"

namespace prom {

class Families;  // gathered families, opaque outside this library

class Registry {
 public:
  Registry();
  ~Registry();
  // A collector that announces no descriptors is accepted unconditionally.
  // One that does must announce valid descriptors that no earlier collector
  // announced, with help and label names consistent per metric name.
  base::Error Register(std::shared_ptr<Collector> collector);

  struct Gathered {
    std::shared_ptr<const Families> families;  // sorted by name, never null
    base::Error err;                          // one error, or "%d error(s) occurred:" with a list
  };
  // Runs every collector on the calling thread; the samples that pass the
  // checks are returned even when others failed.
  Gathered Gather();

 private:
  struct Checked {
    std::shared_ptr<Collector> collector;
    std::set<std::string> descIds;
  };
  std::mutex mu_;
  std::vector<Checked> collectors_;
  std::vector<std::shared_ptr<Collector>> unchecked_;
  std::set<std::string> descIds_;                  // name and const label values
  std::map<std::string, std::string> dimsByName_;  // help and label names per name
};

std::shared_ptr<Registry> NewRegistry();

}  // namespace prom

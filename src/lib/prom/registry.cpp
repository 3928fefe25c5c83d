#include "lib/prom/registry.h"

namespace prom {

class Families {};

// Placeholder until gathering is built.
Registry::Registry() = default;
Registry::~Registry() = default;
utils::Error Registry::Register(std::shared_ptr<Collector> collector) {
  std::lock_guard lock(mu_);
  unchecked_.push_back(std::move(collector));
  return {};
}
Registry::Gathered Registry::Gather() { return {std::make_shared<Families>(), {}}; }
std::shared_ptr<Registry> NewRegistry() { return std::make_shared<Registry>(); }

std::shared_ptr<const Desc> NewDesc(std::string fqName, std::string help,
                                    std::vector<std::string> variableLabels,
                                    std::vector<std::pair<std::string, std::string>> constLabels) {
  return std::make_shared<Desc>(Desc{std::move(fqName), std::move(help), std::move(variableLabels),
                                     std::move(constLabels), {}});
}
utils::Result<Sample> NewConstMetric(std::shared_ptr<const Desc> desc, MetricType type,
                                     double value, std::vector<std::string> labelValues) {
  Sample s;
  s.desc = std::move(desc);
  s.type = type;
  s.value = value;
  s.labelValues = std::move(labelValues);
  return {std::move(s), {}};
}

}  // namespace prom

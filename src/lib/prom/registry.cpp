/*
 * Keeps the registered collectors and decides whether a new one may join. Register asks the
 * collector for its descriptors, compares each with those already held and with the others of the
 * same announcement, and changes the registry only after the checks have passed, so a refusal
 * leaves it as it was. Ids tell whether a descriptor is already taken, while dims tell whether
 * descriptors of one name agree.
 */
#include "lib/prom/registry.h"

#include <fmt/format.h>

#include <algorithm>

#include "lib/prom/desckey.h"

namespace prom {
namespace {

// What must agree between descriptors of one name: help and label names.
std::string descDims(const Desc& d) {
  std::vector<std::string> names;
  for (const auto& [name, value] : d.constLabels) names.push_back(name);
  // The "$" cannot occur in a valid label name, so a variable label a ("$a") never looks the same
  // as a constant label a. Sorting then makes the order of the labels irrelevant.
  for (const auto& name : d.variableLabels) names.push_back("$" + name);
  std::sort(names.begin(), names.end());
  std::string dims = d.help;
  for (const auto& n : names) {
    dims += kKeySep;
    dims += n;
  }
  return dims;
}

class DescCollector : public DescSink {
 public:
  void Push(std::shared_ptr<const Desc> desc) override { descs.push_back(std::move(desc)); }
  std::vector<std::shared_ptr<const Desc>> descs;
};

}  // namespace

Registry::Registry() = default;
Registry::~Registry() = default;

base::Error Registry::Register(std::shared_ptr<Collector> collector) {
  if (!collector) return base::Error("cannot register an absent collector");
  DescCollector announced;
  collector->Describe(announced);

  // Taken only after Describe has returned, so the collector's own code does not run under the
  // lock here.
  std::lock_guard lock(mu_);
  std::set<std::string> newIds;
  std::map<std::string, std::string> newDims;
  // An id that is already taken is remembered, not returned at once: a later descriptor may be
  // invalid or inconsistent, and a collector with exactly the same ids as an earlier one gets the
  // more specific error below.
  base::Error duplicate;
  for (const auto& desc : announced.descs) {
    if (!desc) return base::Error("collector announced an absent descriptor");
    if (desc->err) return base::Wrap("descriptor " + desc->String() + " is invalid: ", desc->err);
    auto id = DescId(*desc);
    if (descIds_.contains(id) && !duplicate) {
      duplicate = base::Error(fmt::format(
          "descriptor {} already exists with the same fully-qualified name and const label values",
          desc->String()));
    }
    newIds.insert(std::move(id));
    auto dims = descDims(*desc);
    if (auto it = dimsByName_.find(desc->fqName); it != dimsByName_.end()) {
      if (it->second != dims) {
        return base::Error(
            fmt::format("a previously registered descriptor with the same fully-qualified name as "
                        "{} has different label names or a different help string",
                        desc->String()));
      }
    } else if (auto [nit, added] = newDims.emplace(desc->fqName, dims);
               !added && nit->second != dims) {
      return base::Error(fmt::format(
          "descriptors reported by collector have inconsistent label names or help strings for "
          "the same fully-qualified name, offending descriptor: {}",
          desc->String()));
    }
  }
  if (newIds.empty()) {
    unchecked_.push_back(std::move(collector));
    return {};
  }
  for (const auto& c : collectors_) {
    if (c.descIds == newIds)
      return base::Error("duplicate metrics collector registration attempted");
  }
  if (duplicate) return duplicate;
  descIds_.insert(newIds.begin(), newIds.end());
  // `newDims` holds only names that were missing from `dimsByName_`, so the merge moves all of its
  // entries.
  dimsByName_.merge(newDims);
  collectors_.push_back({std::move(collector), std::move(newIds)});
  return {};
}

std::shared_ptr<Registry> NewRegistry() { return std::make_shared<Registry>(); }

}  // namespace prom

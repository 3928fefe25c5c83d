// The gather of the metrics registry: every sample checked, families built,
// sorted and returned with the errors.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "lib/prom/desckey.h"
#include "lib/prom/families.h"
#include "lib/prom/registry.h"
#include "base/quote.h"

namespace prom {
namespace {

const char* typeName(dto::MetricType t) {
  switch (t) {
    case dto::COUNTER: return "Counter";
    case dto::GAUGE: return "Gauge";
    case dto::SUMMARY: return "Summary";
    case dto::HISTOGRAM: return "Histogram";
    default: return "Untyped";
  }
}

// Writes a cumulative count as an integer when it is whole and fits in 64 unsigned bits, else in
// the float field: 3 goes to cumulative_count, 2.5 to cumulative_count_float. The upper bound is
// 2^64 and excluded, because casting a double outside the range of uint64_t is undefined. NaN
// fails the comparisons and so takes the float field too.
void setCount(dto::Bucket* b, double count) {
  if (count >= 0 && count < 18446744073709551616.0 && count == std::floor(count)) {
    b->set_cumulative_count(static_cast<uint64_t>(count));
  } else {
    b->set_cumulative_count_float(count);
  }
}

// Turns a sample into its exposition form; fails only on a label count that
// does not match the descriptor.
base::Error writeSample(const Sample& s, dto::Metric& m) {
  const Desc& d = *s.desc;
  // Must come first: the loop below indexes labelValues by the position of each variable label, so
  // a shorter list would be read past its end.
  if (s.labelValues.size() != d.variableLabels.size()) {
    std::string values;
    for (const auto& v : s.labelValues) values += (values.empty() ? "" : ", ") + base::Quote(v);
    return base::Error(fmt::format(
        "error collecting metric {}: inconsistent label cardinality: expected {} label values but "
        "got {} in []string{{{}}}",
        d.String(), d.variableLabels.size(), s.labelValues.size(), values));
  }
  std::vector<std::pair<const std::string*, const std::string*>> labels;
  for (const auto& [name, value] : d.constLabels) labels.emplace_back(&name, &value);
  for (size_t i = 0; i < d.variableLabels.size(); ++i) {
    labels.emplace_back(&d.variableLabels[i], &s.labelValues[i]);
  }
  // The order by name is used twice later: checkConsistency finds a repeated label name by looking
  // only at its neighbour, and metricLess compares values position by position.
  std::stable_sort(labels.begin(), labels.end(),
                   [](const auto& a, const auto& b) { return *a.first < *b.first; });
  for (const auto& [name, value] : labels) {
    auto* lp = m.add_label();
    lp->set_name(*name);
    lp->set_value(*value);
  }
  // A sample without a value leaves the value fields unset. process then reports it as an empty
  // metric, or as one of the wrong type if its family already exists.
  if (s.hasValue) {
    switch (s.type) {
      case MetricType::Counter: m.mutable_counter()->set_value(s.value); break;
      case MetricType::Gauge: m.mutable_gauge()->set_value(s.value); break;
      case MetricType::Untyped: m.mutable_untyped()->set_value(s.value); break;
      case MetricType::Summary: {
        auto* sum = m.mutable_summary();
        sum->set_sample_count(s.sampleCount);
        sum->set_sample_sum(s.sampleSum);
        for (const auto& [q, v] : s.points) {
          auto* qp = sum->add_quantile();
          qp->set_quantile(q);
          qp->set_value(v);
        }
        break;
      }
      case MetricType::Histogram: {
        auto* h = m.mutable_histogram();
        h->set_sample_count(s.sampleCount);
        h->set_sample_sum(s.sampleSum);
        for (const auto& [bound, count] : s.points) {
          auto* b = h->add_bucket();
          b->set_upper_bound(bound);
          setCount(b, count);
        }
        break;
      }
    }
  }
  if (s.timestampMs) m.set_timestamp_ms(*s.timestampMs);
  return {};
}

// One gather's state: the families so far, the series seen, the errors.
class Gathering : public SampleSink {
 public:
  // A failing sample is dropped and its error kept, so one bad sample does not stop the collector
  // or lose the others.
  void Push(Sample sample) override {
    if (auto err = process(sample)) errs.push_back(std::move(err));
  }

  // Set while a collector that announced descriptors runs.
  const std::set<std::string>* registered = nullptr;
  // In order of first appearance. index_ holds positions, not pointers, because growing this
  // vector can move its elements.
  std::vector<dto::MetricFamily> families;
  std::vector<base::Error> errs;

 private:
  // Runs the checks in turn and returns at the first failure. The metric joins its family only at
  // the very end, so a refused sample never reaches the output.
  base::Error process(const Sample& s) {
    if (!s.desc) return base::Error("collected metric without a descriptor");
    const Desc& d = *s.desc;
    if (d.err) return d.err;
    if (!IsValidMetricName(d.fqName)) {
      return base::Error(fmt::format("{} is not a valid metric name", base::Quote(d.fqName)));
    }
    dto::Metric m;
    if (auto err = writeSample(s, m)) return err;

    const std::string& name = d.fqName;
    dto::MetricFamily* family;
    // The first sample of a name fixes the family's help and type, and later ones must match both:
    // after a counter "a", a gauge "a" is refused.
    auto it = index_.find(name);
    if (it != index_.end()) {
      family = &families[it->second];
      if (family->help() != d.help) {
        return base::Error(fmt::format("collected metric {} {} has help {} but should have {}",
                                        name, m.ShortDebugString(), base::Quote(d.help),
                                        base::Quote(family->help())));
      }
      if (!HasValueOf(m, family->type())) {
        return base::Error(fmt::format("collected metric {} {} should be a {}", name,
                                        m.ShortDebugString(), typeName(family->type())));
      }
    } else {
      dto::MetricType type;
      if (m.has_gauge()) {
        type = dto::GAUGE;
      } else if (m.has_counter()) {
        type = dto::COUNTER;
      } else if (m.has_summary()) {
        type = dto::SUMMARY;
      } else if (m.has_untyped()) {
        type = dto::UNTYPED;
      } else if (m.has_histogram()) {
        type = dto::HISTOGRAM;
      } else {
        return base::Error(fmt::format("empty metric collected: {}", m.ShortDebugString()));
      }
      if (auto err = checkSuffixCollisions(name, type)) return err;
      // The size before emplace_back is the position that the new family gets. If checkConsistency
      // then fails, the family stays without metrics; its help and type still bind later samples,
      // and Gather skips it if it remains empty.
      index_.emplace(name, families.size());
      family = &families.emplace_back();
      family->set_name(name);
      family->set_help(d.help);
      family->set_type(type);
    }
    if (auto err = checkConsistency(*family, m)) return err;
    // The test goes by DescId, so a sample may carry another Desc object as long as its name and
    // const label values were registered.
    if (registered && !registered->contains(DescId(d))) {
      return base::Error(fmt::format("collected metric {} {} with unregistered descriptor {}",
                                      name, m.ShortDebugString(), d.String()));
    }
    *family->add_metric() = std::move(m);
    return {};
  }

  // Keeps the _count, _sum and _bucket series of summaries and histograms
  // apart from metrics of their own.
  base::Error checkSuffixCollisions(const std::string& name, dto::MetricType type) const {
    // First direction: the new name looks like a series of an existing family. With a summary
    // "rpc" present, "rpc_sum" is refused but "rpc_bucket" passes; a histogram "rpc" refuses all
    // three suffixes.
    for (std::string_view suffix : {"_count", "_sum", "_bucket"}) {
      if (!name.ends_with(suffix)) continue;
      std::string base = name.substr(0, name.size() - suffix.size());
      auto it = index_.find(base);
      if (it == index_.end()) continue;
      auto existing = families[it->second].type();
      if (existing == dto::SUMMARY && suffix != "_bucket") {
        return base::Error(fmt::format(
            "collected metric named {} collides with previously collected summary named {}",
            base::Quote(name), base::Quote(base)));
      }
      if (existing == dto::HISTOGRAM) {
        return base::Error(fmt::format(
            "collected metric named {} collides with previously collected histogram named {}",
            base::Quote(name), base::Quote(base)));
      }
    }
    // Other direction: the new family is the summary or histogram, and a name that its series
    // would take is already in use. Both directions are needed because the two names can arrive in
    // either order.
    if (type == dto::SUMMARY || type == dto::HISTOGRAM) {
      for (std::string_view suffix : {"_count", "_sum"}) {
        std::string series = name + std::string(suffix);
        if (index_.contains(series)) {
          return base::Error(fmt::format(
              "collected histogram or summary named {} collides with previously collected metric "
              "named {}",
              base::Quote(name), base::Quote(series)));
        }
      }
    }
    if (type == dto::HISTOGRAM && index_.contains(name + "_bucket")) {
      return base::Error(fmt::format(
          "collected histogram named {} collides with previously collected metric named {}",
          base::Quote(name), base::Quote(name + "_bucket")));
    }
    return {};
  }

  // Checks the labels and in the same pass builds the key that identifies the series. Name "a"
  // with label x="1" gives "a", "x" and "1" with kKeySep between them.
  base::Error checkConsistency(const dto::MetricFamily& family, const dto::Metric& m) {
    const std::string quoted = base::Quote(family.name());
    auto fail = [&](std::string_view what) {
      return base::Error(
          fmt::format("collected metric {} {{ {}}} {}", quoted, m.ShortDebugString(), what));
    };
    std::string key = family.name();
    const std::string* previous = nullptr;
    for (const auto& lp : m.label()) {
      if (previous && *previous == lp.name()) {
        return fail("has two or more labels with the same name: " + lp.name());
      }
      if (!IsValidLabelName(lp.name())) {
        return fail("has a label with an invalid name: " + lp.name());
      }
      // The text exposition gives a summary's quantiles under this label name, and a histogram's
      // bucket bounds under "le", so a user's label of that name would clash.
      if (m.has_summary() && lp.name() == "quantile") {
        return fail("must not have an explicit \"quantile\" label");
      }
      if (m.has_histogram() && lp.name() == "le") {
        return fail("must not have an explicit \"le\" label");
      }
      // Has to come before the value joins the key: valid UTF-8 never contains kKeySep, so a value
      // that passed cannot blur where it ends.
      if (!IsValidUtf8(lp.value())) {
        return fail(fmt::format("has a label named {} whose value is not utf8: {}",
                                base::Quote(lp.name()), base::Quote(lp.value())));
      }
      previous = &lp.name();
      key += kKeySep;
      key += lp.name();
      key += kKeySep;
      key += lp.value();
    }
    // Samples of one series with different timestamps count as distinct; the same timestamp, or
    // none on both, makes a duplicate.
    if (m.has_timestamp_ms()) {
      key += kKeySep;
      key += std::to_string(m.timestamp_ms());
    }
    if (!seen_.insert(std::move(key)).second) {
      return fail("was collected before with the same name and label values");
    }
    return {};
  }

  std::unordered_map<std::string, size_t> index_;
  std::unordered_set<std::string> seen_;
};

// Label values in order, then fewer labels first; equal series by timestamp,
// a missing one (meaning "now") last.
bool metricLess(const dto::Metric* a, const dto::Metric* b) {
  // The label count decides before any value is looked at, and label names are not compared. Two
  // metrics with equal values and no timestamps are equal in both directions, as the sort
  // requires.
  if (a->label_size() != b->label_size()) return a->label_size() < b->label_size();
  for (int i = 0; i < a->label_size(); ++i) {
    const auto& va = a->label(i).value();
    const auto& vb = b->label(i).value();
    if (va != vb) return va < vb;
  }
  if (!a->has_timestamp_ms()) return false;
  if (!b->has_timestamp_ms()) return true;
  return a->timestamp_ms() < b->timestamp_ms();
}

// No errors give an empty Error, a single one passes through unchanged, and more are listed: two
// give "2 error(s) occurred:" and a "* " line for each.
base::Error joinErrors(const std::vector<base::Error>& errs) {
  if (errs.empty()) return {};
  if (errs.size() == 1) return errs.front();
  std::string text = fmt::format("{} error(s) occurred:", errs.size());
  for (const auto& e : errs) text += "\n* " + e.message();
  return base::Error(std::move(text));
}

}  // namespace

Registry::Gathered Registry::Gather() {
  std::vector<std::shared_ptr<Collector>> checked;
  std::vector<std::shared_ptr<Collector>> unchecked;
  std::set<std::string> registered;
  {
    // Only the copying happens under the lock. The collectors run after its release, so a slow one
    // does not hold up other users of mu_, and the shared_ptr copies keep them alive until the
    // gather ends.
    std::lock_guard lock(mu_);
    for (const auto& c : collectors_) checked.push_back(c.collector);
    unchecked = unchecked_;
    if (!checked.empty()) registered = descIds_;
  }

  Gathering g;
  g.registered = &registered;
  for (const auto& c : checked) c->Collect(g);
  // Must be cleared before the unchecked collectors run, or their samples would be tested against
  // descriptors that they never announced.
  g.registered = nullptr;
  for (const auto& c : unchecked) c->Collect(g);

  auto out = std::make_shared<Families>();
  for (auto& family : g.families) {
    if (family.metric_size() == 0) continue;
    auto* metrics = family.mutable_metric();
    // Sorting through the pointers swaps addresses instead of whole messages. Being stable, it
    // keeps metrics that compare equal in the order they were collected.
    std::stable_sort(metrics->pointer_begin(), metrics->pointer_end(), metricLess);
    out->items.push_back(std::move(family));
  }
  std::sort(out->items.begin(), out->items.end(),
            [](const auto& a, const auto& b) { return a.name() < b.name(); });
  // Errors do not hold back the families: the caller gets what passed together with what went
  // wrong.
  return {std::move(out), joinErrors(g.errs)};
}

}  // namespace prom

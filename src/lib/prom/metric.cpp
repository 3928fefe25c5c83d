/*
 * Builds metric descriptors and the constant samples that refer to them, and holds the name and
 * UTF-8 rules both are checked against. A descriptor is checked once, in NewDesc, and the outcome
 * travels with it in `err`; the sample constructors look there first and refuse to build on a
 * failed one. Label values are checked for each sample, because their number has to match the
 * descriptor's variable labels. No state is kept between calls.
 */
#include "lib/prom/metric.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "base/quote.h"

namespace prom {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Go-syntax form of a list of values, as error texts show them: []string{"a", "b"}.
std::string goStrings(const std::vector<std::string>& values) {
  std::string out = "[]string{";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += base::Quote(values[i]);
  }
  out += "}";
  return out;
}

// The count is compared before the contents, so a wrong number is reported even when a value is
// also malformed. With two variable labels and the values a, b and c, the text says that 2 were
// expected but 3 were given, and lists all three.
base::Error validateLabelValues(const std::vector<std::string>& values, size_t expected) {
  if (values.size() != expected) {
    return base::Error(
        fmt::format("inconsistent label cardinality: expected {} label values but got {} in {}",
                    expected, values.size(), goStrings(values)));
  }
  for (const auto& v : values) {
    if (!IsValidUtf8(v)) {
      return base::Error(fmt::format("label value {} is not valid UTF-8", base::Quote(v)));
    }
  }
  return {};
}

base::Error checkSample(const std::shared_ptr<const Desc>& desc,
                         const std::vector<std::string>& labelValues) {
  if (!desc) return base::Error("no descriptor given");
  // The reason NewDesc recorded is passed on unchanged, so a sample made from a failed descriptor
  // reports the cause and not a follow-up error about its labels.
  if (desc->err) return desc->err;
  return validateLabelValues(labelValues, desc->variableLabels.size());
}

// By quantile or upper bound; NaN last, so that the order stays a strict one.
void sortPoints(std::vector<std::pair<double, double>>& points) {
  // A NaN compares false with every number, so a plain `<` would make it equal to all of them and
  // break the ordering the sort requires. Given NaN, 0.9, 0.5 the result is 0.5, 0.9, NaN. Points
  // with equal keys keep the order they came in.
  std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) {
    if (std::isnan(a.first)) return false;
    return std::isnan(b.first) || a.first < b.first;
  });
}

}  // namespace

bool IsValidMetricName(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // A digit is refused only at index 0: "a1" passes and "1a" does not. The underscore is covered
    // by isAlpha.
    if (!(isAlpha(c) || c == ':' || (i > 0 && isDigit(c)))) return false;
  }
  return true;
}

bool IsValidLabelName(std::string_view name) {
  if (name.empty() || name.starts_with("__")) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // Unlike in metric names, a colon is refused here.
    if (!(isAlpha(c) || (i > 0 && isDigit(c)))) return false;
  }
  return true;
}

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t len;
    // A negative result marks a malformed sequence; otherwise `len` is the number of bytes to step
    // over. Empty text never enters the loop and counts as valid.
    if (base::DecodeRune(text.substr(i), len) < 0) return false;
    i += len;
  }
  return true;
}

std::string Desc::String() const {
  std::string consts;
  for (const auto& [name, value] : constLabels) {
    if (!consts.empty()) consts += ",";
    consts += name + "=" + base::Quote(value);
  }
  std::string vars;
  for (const auto& name : variableLabels) {
    if (!vars.empty()) vars += ",";
    vars += name;
  }
  // A doubled brace is fmt's escape for a literal one, so each list is printed inside a single
  // pair of braces.
  return fmt::format("Desc{{fqName: {}, help: {}, constLabels: {{{}}}, variableLabels: {{{}}}}}",
                     base::Quote(fqName), base::Quote(help), consts, vars);
}

std::shared_ptr<const Desc> NewDesc(std::string fqName, std::string help,
                                    std::vector<std::string> variableLabels,
                                    std::vector<std::pair<std::string, std::string>> constLabels) {
  auto d = std::make_shared<Desc>();
  d->fqName = std::move(fqName);
  d->help = std::move(help);
  d->variableLabels = std::move(variableLabels);
  d->constLabels = std::move(constLabels);
  // Sorting makes the descriptor independent of the order in which the caller listed its constant
  // labels. It has to happen before `seen` takes views of the names, since moving the strings
  // afterwards could leave those views dangling.
  std::stable_sort(d->constLabels.begin(), d->constLabels.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  // Read from the descriptor, because the parameter has already been moved from.
  const std::string quotedName = base::Quote(d->fqName);
  auto invalidLabel = [&](const std::string& label) {
    return base::Error(
        fmt::format("{} is not a valid label name for metric {}", base::Quote(label), quotedName));
  };
  // The checks run in a fixed order and the first failure is the one kept. A failed descriptor is
  // still returned, not null, so that callers can print it with String() next to its error.
  if (d->help.empty()) {
    d->err = base::Error("empty help string");
    return d;
  }
  if (!IsValidMetricName(d->fqName)) {
    d->err = base::Error(fmt::format("{} is not a valid metric name", quotedName));
    return d;
  }
  // The views point into strings owned by the descriptor, so neither label list may change from
  // here on.
  std::set<std::string_view> seen;
  for (const auto& [name, value] : d->constLabels) {
    if (!IsValidLabelName(name)) {
      d->err = invalidLabel(name);
      return d;
    }
    if (!IsValidUtf8(value)) {
      d->err = base::Error(fmt::format("label value {} is not valid UTF-8", base::Quote(value)));
      return d;
    }
    seen.insert(name);
  }
  for (const auto& name : d->variableLabels) {
    if (!IsValidLabelName(name)) {
      d->err = invalidLabel(name);
      return d;
    }
    seen.insert(name);
  }
  // The set holds each name once, so a smaller size means a repeat, within one list or across
  // both. Constant label a with variable labels a and b gives 2 names against 3 labels.
  if (seen.size() != d->constLabels.size() + d->variableLabels.size()) {
    d->err = base::Error(fmt::format(
        "duplicate label names in constant and variable labels for metric {}", quotedName));
  }
  return d;
}

base::Result<Sample> NewConstMetric(std::shared_ptr<const Desc> desc, MetricType type,
                                     double value, std::vector<std::string> labelValues) {
  // The check reads both arguments, so it has to come before they are moved into the sample.
  if (auto err = checkSample(desc, labelValues)) return {{}, err};
  // Those two types need a count, a sum and points, which this function has no parameters for;
  // NewConstSummary and NewConstHistogram take them.
  if (type == MetricType::Summary || type == MetricType::Histogram) {
    return {{}, base::Error("a constant metric is a counter, a gauge or untyped")};
  }
  Sample s;
  s.desc = std::move(desc);
  s.type = type;
  s.value = value;
  s.labelValues = std::move(labelValues);
  return {std::move(s), {}};
}

namespace {

// A summary or histogram sample: count, sum and its sorted points.
base::Result<Sample> newPointSample(std::shared_ptr<const Desc> desc, MetricType type,
                                     uint64_t count, double sum,
                                     std::vector<std::pair<double, double>> points,
                                     std::vector<std::string> labelValues) {
  if (auto err = checkSample(desc, labelValues)) return {{}, err};
  Sample s;
  s.desc = std::move(desc);
  s.type = type;
  s.sampleCount = count;
  s.sampleSum = sum;
  s.points = std::move(points);
  // Callers may pass quantiles or buckets in any order; from here on the sample holds them
  // ascending.
  sortPoints(s.points);
  s.labelValues = std::move(labelValues);
  return {std::move(s), {}};
}

}  // namespace

base::Result<Sample> NewConstSummary(std::shared_ptr<const Desc> desc, uint64_t count, double sum,
                                      std::vector<std::pair<double, double>> quantiles,
                                      std::vector<std::string> labelValues) {
  return newPointSample(std::move(desc), MetricType::Summary, count, sum, std::move(quantiles),
                        std::move(labelValues));
}

base::Result<Sample> NewConstHistogram(std::shared_ptr<const Desc> desc, uint64_t count,
                                        double sum, std::vector<std::pair<double, double>> buckets,
                                        std::vector<std::string> labelValues) {
  return newPointSample(std::move(desc), MetricType::Histogram, count, sum, std::move(buckets),
                        std::move(labelValues));
}

}  // namespace prom

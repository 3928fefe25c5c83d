/*
 * Writes one metric family in the Prometheus text format onto the end of the caller's string.
 * AppendText checks the whole family first, then writes the header lines, then walks the metrics
 * and hands each value to appendSeries, which writes one line. The order matters: as nothing is
 * appended before the checks are done, a refused family leaves the string untouched. Summaries and
 * histograms take several lines per metric, told apart by a name suffix or an extra label.
 */
#include "lib/prom/textformat.h"

#include <fmt/format.h>

#include <cmath>

#include "lib/prom/floatformat.h"

namespace prom {
namespace {

// HELP text escapes backslash and newline; label values also the double quote.
void appendEscaped(std::string& out, const std::string& s, bool quote) {
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '"':
        // Without `quote` the case falls through, and the double quote is copied like an ordinary
        // character.
        if (quote) {
          out += "\\\"";
          break;
        }
        [[fallthrough]];
      default: out += c;
    }
  }
}

// The label that a quantile or bucket line has beyond the metric's own; a null name means there is
// none, and `value` is then ignored.
struct Extra {
  const char* name = nullptr;  // "quantile" or "le"
  double value = 0;
};

void appendSeries(std::string& out, const std::string& name, std::string_view suffix,
                  const dto::Metric& m, Extra extra, double value) {
  out += name;
  out += suffix;
  // With neither labels nor an extra one the braces are left out altogether, so the value follows
  // the bare name.
  if (m.label_size() > 0 || extra.name) {
    out += '{';
    bool first = true;
    for (const auto& lp : m.label()) {
      if (!first) out += ',';
      first = false;
      out += lp.name();
      out += "=\"";
      appendEscaped(out, lp.value(), true);
      out += '"';
    }
    if (extra.name) {
      // The extra label comes last and needs a comma only after a label of the metric itself.
      if (!first) out += ',';
      out += extra.name;
      out += "=\"";
      AppendFloat(out, extra.value);
      out += '"';
    }
    out += '}';
  }
  out += ' ';
  AppendFloat(out, value);
  if (m.has_timestamp_ms()) {
    out += ' ';
    out += std::to_string(m.timestamp_ms());
  }
  out += '\n';
}

const char* typeWord(dto::MetricType t) {
  switch (t) {
    case dto::COUNTER: return "counter";
    case dto::GAUGE: return "gauge";
    case dto::SUMMARY: return "summary";
    case dto::UNTYPED: return "untyped";
    case dto::HISTOGRAM: return "histogram";
    // Null makes AppendText refuse the family.
    default: return nullptr;
  }
}

}  // namespace

base::Error AppendText(std::string& out, const dto::MetricFamily& family) {
  const std::string& name = family.name();
  if (name.empty()) return base::Error("MetricFamily has no name");
  if (family.metric_size() == 0) {
    return base::Error(fmt::format("MetricFamily has no metrics: {}", family.ShortDebugString()));
  }
  const char* type = typeWord(family.type());
  if (!type)
    return base::Error(fmt::format("unknown metric type {}", static_cast<int>(family.type())));
  // This pass is separate from the writing loop because a mismatch in the last metric would
  // otherwise be found with half the family already in `out`.
  for (const auto& m : family.metric()) {
    if (!HasValueOf(m, family.type())) {
      return base::Error(
          fmt::format("expected {} in metric {} {}", type, name, m.ShortDebugString()));
    }
  }

  // Presence is tested, not content: a help text that is set but empty still gets its HELP line.
  if (family.has_help()) {
    out += "# HELP ";
    out += name;
    out += ' ';
    appendEscaped(out, family.help(), false);
    out += '\n';
  }
  out += "# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
  for (const auto& m : family.metric()) {
    switch (family.type()) {
      case dto::COUNTER: appendSeries(out, name, "", m, {}, m.counter().value()); break;
      case dto::GAUGE: appendSeries(out, name, "", m, {}, m.gauge().value()); break;
      case dto::UNTYPED: appendSeries(out, name, "", m, {}, m.untyped().value()); break;
      case dto::SUMMARY: {
        const auto& s = m.summary();
        for (const auto& q : s.quantile()) {
          appendSeries(out, name, "", m, {"quantile", q.quantile()}, q.value());
        }
        appendSeries(out, name, "_sum", m, {}, s.sample_sum());
        // The count is printed through the same double path as other values; a double holds
        // integers exactly up to 2^53.
        appendSeries(out, name, "_count", m, {}, static_cast<double>(s.sample_count()));
        break;
      }
      case dto::HISTOGRAM: {
        const auto& h = m.histogram();
        // A histogram may carry its counts as floats or as integers. An unset float count reads as
        // 0, so the integer is used unless the float is positive; the buckets below follow the
        // same rule.
        double count = h.sample_count_float() > 0 ? h.sample_count_float()
                                                  : static_cast<double>(h.sample_count());
        // Tracks whether the metric brings its own +Inf bucket, so that it is not written twice.
        // With a count of 7 and a single bucket of 4 up to bound 1, a second bucket line for +Inf
        // with 7 is added.
        bool infSeen = false;
        for (const auto& b : h.bucket()) {
          double c = b.cumulative_count_float() > 0 ? b.cumulative_count_float()
                                                    : static_cast<double>(b.cumulative_count());
          appendSeries(out, name, "_bucket", m, {"le", b.upper_bound()}, c);
          if (std::isinf(b.upper_bound()) && b.upper_bound() > 0) infSeen = true;
        }
        // The +Inf bucket is implied by the count when a histogram leaves it out.
        if (!infSeen) appendSeries(out, name, "_bucket", m, {"le", INFINITY}, count);
        appendSeries(out, name, "_sum", m, {}, h.sample_sum());
        appendSeries(out, name, "_count", m, {}, count);
        break;
      }
      // Not reached, since typeWord has already refused other types.
      default: break;
    }
  }
  return {};
}

}  // namespace prom

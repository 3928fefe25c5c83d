/*
 * Tells whether a metric has the value field set that a family type calls for, with unsupported
 * types answering false.
 */
#include "lib/prom/families.h"

namespace prom {

bool HasValueOf(const dto::Metric& m, dto::MetricType type) {
  switch (type) {
    case dto::COUNTER: return m.has_counter();
    case dto::GAUGE: return m.has_gauge();
    case dto::SUMMARY: return m.has_summary();
    case dto::UNTYPED: return m.has_untyped();
    case dto::HISTOGRAM: return m.has_histogram();
    default: return false;
  }
}

}  // namespace prom

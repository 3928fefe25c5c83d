// The Prometheus text exposition format 0.0.4. Private to this library.
#pragma once

#include <string>

#include "lib/prom/families.h"
#include "base/error.h"

namespace prom {

// Appends one family: HELP and TYPE lines, then a line per series. An error
// (and nothing appended) for a family without a name or samples, or whose
// samples do not match its type.
base::Error AppendText(std::string& out, const dto::MetricFamily& family);

}  // namespace prom

// ServeMetrics, the exposition handler with default settings: gathers the
// registry, negotiates format and content coding, streams the families.
#pragma once

#include "lib/http/types.h"
#include "lib/prom/registry.h"

namespace promhttp {

void ServeMetrics(prom::Registry& registry, http::ResponseWriter& w, const http::Request& r);

}  // namespace promhttp

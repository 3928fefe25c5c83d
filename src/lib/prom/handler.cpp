#include "lib/prom/handler.h"

namespace prom {

// Placeholder until the exposition is built.
void ServeMetrics(Registry& registry, http::ResponseWriter& w, const http::Request&) {
  auto g = registry.Gather();
  w.Header().Set("Content-Type", "text/plain; version=0.0.4; charset=utf-8; escaping=underscores");
  w.WriteHeader(200);
}

}  // namespace prom

#include "lib/promhttp/handler.h"

#include <string>

#include "lib/prom/expfmt.h"
#include "lib/promhttp/compress.h"
#include "lib/promhttp/negotiate.h"

namespace promhttp {

void ServeMetrics(prom::Registry& registry, http::ResponseWriter& w, const http::Request& r) {
  auto gathered = registry.Gather();
  if (gathered.err) {
    // Partial results would look like a healthy scrape with missing series.
    w.Header().Del("Content-Encoding");
    http::Error(w, "An error has occurred while serving metrics:\n\n" + gathered.err.message(),
                500);
    return;
  }

  auto choice = NegotiateFormat(r.headers.Joined("Accept"));
  w.Header().Set("Content-Type", ContentType(choice));

  auto sink = [&w](std::string_view piece) { return w.Write(piece); };
  Coding coding = NegotiateEncoding(r.headers.Joined("Accept-Encoding"));
  auto body = NewBodyEncoder(coding, sink);
  if (!body) {
    coding = Coding::Identity;
    body = NewBodyEncoder(coding, sink);
  }
  if (coding != Coding::Identity) w.Header().Set("Content-Encoding", CodingName(coding));

  const prom::Families& families = *gathered.families;
  std::string chunk;
  for (size_t i = 0; i < prom::FamilyCount(families); ++i) {
    chunk.clear();
    if (prom::AppendFamily(chunk, families, i, choice.format)) return;
    if (!body->Write(chunk)) return;
  }
  body->Finish();
}

}  // namespace promhttp

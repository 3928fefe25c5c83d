#include "lib/promhttp/handler.h"

#include <memory>
#include <string>

#include "lib/prom/expfmt.h"
#include "lib/promhttp/compress.h"
#include "lib/promhttp/negotiate.h"

namespace promhttp {
namespace {

// One answer on its way out. The writer is the same at every step; the
// coder's sink reaches it through `w`.
struct Answer {
  prom::Registry::Gathered gathered;
  std::string accept;
  std::string acceptEncoding;
  http::ResponseWriter* w = nullptr;
  prom::Format format = prom::Format::Text;
  std::unique_ptr<BodyEncoder> body;
  size_t next = 0;  // the next family to write
  bool started = false;
  bool ended = false;

  // False when the answer is complete (or ended early).
  bool start() {
    started = true;
    if (gathered.err) {
      // Partial results would look like a healthy scrape with missing series.
      w->Header().Del("Content-Encoding");
      http::Error(*w, "An error has occurred while serving metrics:\n\n" + gathered.err.message(),
                  500);
      return false;
    }
    auto choice = NegotiateFormat(accept);
    format = choice.format;
    w->Header().Set("Content-Type", ContentType(choice));
    auto sink = [this](std::string_view piece) { return w->Write(piece); };
    Coding coding = NegotiateEncoding(acceptEncoding);
    body = NewBodyEncoder(coding, sink);
    if (!body) {
      coding = Coding::Identity;
      body = NewBodyEncoder(coding, sink);
    }
    if (coding != Coding::Identity) w->Header().Set("Content-Encoding", CodingName(coding));
    return true;
  }

  bool step(http::ResponseWriter& writer) {
    if (ended) return false;
    w = &writer;
    ended = true;  // unless more is to come
    if (!started && !start()) return false;
    const prom::Families& families = *gathered.families;
    size_t count = prom::FamilyCount(families);
    std::string chunk;
    while (next < count && chunk.size() < kStepBytes) {
      size_t before = chunk.size();
      if (prom::AppendFamily(chunk, families, next, format)) {
        // A family that cannot be written ends the body after the last one
        // that could.
        chunk.resize(before);
        body->Write(chunk);
        return false;
      }
      ++next;
    }
    if (!body->Write(chunk)) return false;
    if (next < count) {
      ended = false;
      return true;
    }
    body->Finish();
    return false;
  }
};

}  // namespace

http::AnswerStep AnswerScrape(prom::Registry::Gathered gathered, std::string accept,
                              std::string acceptEncoding) {
  auto a = std::make_shared<Answer>();
  a->gathered = std::move(gathered);
  a->accept = std::move(accept);
  a->acceptEncoding = std::move(acceptEncoding);
  return [a](http::ResponseWriter& w) { return a->step(w); };
}

void ServeMetrics(prom::Registry& registry, http::ResponseWriter& w, const http::Request& r) {
  auto step = AnswerScrape(registry.Gather(), r.headers.Joined("Accept"),
                           r.headers.Joined("Accept-Encoding"));
  while (step(w)) {
  }
}

}  // namespace promhttp

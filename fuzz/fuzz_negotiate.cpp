// Fuzzes the choice of exposition format and content coding from a scrape's
// Accept and Accept-Encoding headers: whatever a client sends, nothing
// crashes, the choice is one we can write and one the client asked for, and
// what we announce in Content-Type would choose the same again.
//
// Input: the Accept value, a newline, the Accept-Encoding value. Without a
// newline both headers get the whole input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lib/prom/expfmt.h"
#include "lib/promhttp/negotiate.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// The header's comma-separated elements in reverse order.
std::string reversedElements(std::string_view header) {
  std::vector<std::string_view> parts;
  while (true) {
    size_t comma = header.find(',');
    parts.push_back(header.substr(0, comma));
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  std::string out;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (it != parts.rbegin()) out += ',';
    out += *it;
  }
  return out;
}

bool sameChoice(const promhttp::FormatChoice& a, const promhttp::FormatChoice& b) {
  return a.format == b.format && a.escaping == b.escaping;
}

void checkFormat(std::string_view accept) {
  promhttp::FormatChoice choice = promhttp::NegotiateFormat(accept);
  std::string lowered = lower(accept);

  check(choice.escaping == "allow-utf-8" || choice.escaping == "underscores" ||
        choice.escaping == "dots" || choice.escaping == "values");
  // Any escaping but the default was asked for by name.
  if (choice.escaping != "underscores") {
    check(contains(lowered, "escaping") && contains(accept, choice.escaping));
  }

  switch (choice.format) {
    case prom::Format::Text: break;
    case prom::Format::ProtoDelimited:
    case prom::Format::ProtoText:
    case prom::Format::ProtoCompact:
      // Protobuf goes out only to a client that named it.
      check(contains(lowered, "application") && contains(lowered, "vnd.google.protobuf") &&
            contains(accept, "io.prometheus.client.MetricFamily"));
      if (choice.format == prom::Format::ProtoDelimited) check(contains(accept, "delimited"));
      if (choice.format == prom::Format::ProtoText) check(contains(accept, "text"));
      if (choice.format == prom::Format::ProtoCompact) check(contains(accept, "compact-text"));
      break;
    default: check(false);
  }

  // The Content-Type we announce, read as an Accept header, names the same
  // format and escaping.
  check(sameChoice(promhttp::NegotiateFormat(promhttp::ContentType(choice)), choice));

  // OpenMetrics is passed over wherever it stands and however it is rated.
  std::string withOpenMetrics = "application/openmetrics-text;version=1.0.0;q=1," +
                                std::string(accept) + ",application/openmetrics-text;q=0.5";
  check(sameChoice(promhttp::NegotiateFormat(withOpenMetrics), choice));
}

void checkEncoding(std::string_view acceptEncoding) {
  promhttp::Coding coding = promhttp::NegotiateEncoding(acceptEncoding);
  std::string lowered = lower(acceptEncoding);

  std::string_view name = promhttp::CodingName(coding);
  switch (coding) {
    case promhttp::Coding::Identity: check(name == "identity"); break;
    case promhttp::Coding::Gzip:
      check(name == "gzip" && (contains(lowered, "gzip") || contains(lowered, "*")));
      break;
    case promhttp::Coding::Zstd:
      check(name == "zstd" && (contains(lowered, "zstd") || contains(lowered, "*")));
      break;
    default: check(false);
  }
  if (acceptEncoding.empty()) check(coding == promhttp::Coding::Identity);

  // A client that asks for exactly the coding we chose gets it.
  check(promhttp::NegotiateEncoding(name) == coding);
  // The order of the elements does not matter, only their qualities.
  check(promhttp::NegotiateEncoding(reversedElements(acceptEncoding)) == coding);
  // A coding we do not offer changes nothing.
  check(promhttp::NegotiateEncoding(std::string(acceptEncoding) + ",br;q=1") == coding);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view accept = in;
  std::string_view acceptEncoding = in;
  if (size_t nl = in.find('\n'); nl != std::string_view::npos) {
    accept = in.substr(0, nl);
    acceptEncoding = in.substr(nl + 1);
  }
  checkFormat(accept);
  checkEncoding(acceptEncoding);
  return 0;
}

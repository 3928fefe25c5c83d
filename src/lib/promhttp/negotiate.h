// Choice of exposition format and content coding from a scrape's request
// headers. Pure functions: header text in, choice out.
#pragma once

#include <string>
#include <string_view>

#include "lib/prom/expfmt.h"

namespace promhttp {

struct FormatChoice {
  prom::Format format = prom::Format::Text;
  std::string escaping = "underscores";  // "allow-utf-8", "underscores", "dots" or "values"
};

// Takes the Accept entries by quality (at equal quality concrete types before
// "*"), collecting the escaping parameter, until one names a format that we
// write. OpenMetrics is passed over; with no such entry the text format wins.
FormatChoice NegotiateFormat(std::string_view accept);

// The Content-Type of a choice, ending in "; escaping=" and its value.
std::string ContentType(const FormatChoice& choice);

enum class Coding { Identity, Gzip, Zstd };

// Picks among the offers identity, gzip and zstd (in that order) the one that
// Accept-Encoding rates highest; earlier offers win ties and "*" matches any.
// Identity when nothing acceptable is offered or the header is empty.
Coding NegotiateEncoding(std::string_view acceptEncoding);

// "identity", "gzip" or "zstd".
std::string_view CodingName(Coding coding);

}  // namespace promhttp

// The exposition handler with default settings: the answer to one scrape from
// a gather, in the format and content coding negotiated for that scrape.
#pragma once

#include <string>

#include "lib/http/types.h"
#include "lib/prom/registry.h"

namespace promhttp {

// The answer to a scrape whose request carried these Accept and
// Accept-Encoding values (each header's values joined), from `gathered`:
// the 500 answer on a gather error, else the families streamed in steps of
// about kStepBytes of exposition each.
http::AnswerStep AnswerScrape(prom::Registry::Gathered gathered, std::string accept,
                              std::string acceptEncoding);

inline constexpr size_t kStepBytes = 32 * 1024;

// Gathers the registry on the calling thread and answers with AnswerScrape.
void ServeMetrics(prom::Registry& registry, http::ResponseWriter& w, const http::Request& r);

}  // namespace promhttp

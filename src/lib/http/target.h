// Request-target parsing for the server.
#pragma once

#include "lib/http/types.h"

namespace http {

// Fills path, rawPath and rawQuery of `r` from r.target (origin form or
// absolute form). False for a target that cannot be served (bad escapes,
// no leading slash, "*").
bool ParseTarget(Request& r);

// Decodes %XX escapes; false on a malformed escape.
bool PercentDecode(std::string_view in, std::string& out);

}  // namespace http

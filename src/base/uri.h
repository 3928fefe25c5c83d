// Checks of URIs given by users.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// What a parsed HTTP request target holds.
struct RequestTarget {
  std::string scheme;  // lower case; empty for "/path" and "*"
  std::string host;    // with its port, percent escapes decoded
  std::string opaque;  // the rest after "scheme:" when it does not begin with "/"
  std::string path;
  std::string query;  // without the "?"
};

// Parses a text as an HTTP request target: an absolute URI ("scheme:rest"),
// an absolute path ("/..."), or "*". A fragment is not split off. The error
// names the operation, quotes the text and gives the reason:
// `parse "localhost/x": invalid URI for request`.
Result<RequestTarget> ParseRequestURI(std::string_view text);

// Accepts an http or https URI (the host may be empty). Otherwise
// "invalid URI format: <parse error>" wrapping the parse error, or
// "unsupported scheme: <scheme>".
Error ValidateURI(std::string_view text);

}  // namespace base

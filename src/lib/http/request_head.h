// What the server makes of a request head before it routes the request: the
// request record, or the status that refuses it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/http/types.h"

namespace http {

// A larger header block is answered 431. So is more than this of what has to
// be read in one piece after a head: a chunk's size line or the trailers.
inline constexpr size_t kHeaderLimit = 1 << 20;
// ... and so is one header or trailer field whose name and value together
// are longer than this.
inline constexpr size_t kFieldLimit = 64 << 10;

struct HeadVerdict {
  int status = 0;      // 0: serve the request; otherwise the refusal's status
  std::string detail;  // added to the refusal's text, e.g. "missing required Host header"
};

// Fills the target parts of `r` (see ParseTarget) and checks the head: an
// HTTP/1.1 request names its Host, and the only transfer coding a body may
// carry is chunked.
HeadVerdict CheckRequest(Request& r);

struct ParsedHead {
  bool complete = false;  // a whole head was read
  Request request;        // filled when complete
  HeadVerdict verdict;    // the refusal, when there is one
};

// Parses `bytes` as the server parses a request head off the wire, with the
// same limits and checks. Bytes after the head are ignored.
ParsedHead ParseRequestHead(std::string_view bytes);

}  // namespace http

/*
 * Turns raw bytes into a request record or a refusal status. ParseRequestHead feeds the bytes to
 * the parser until the header ends, then has the result translated; CheckRequest works on a record
 * that already exists and stops at the first rule it breaks.
 */
#include "lib/http/request_head.h"

#include <boost/beast/core/string.hpp>

#include "lib/http/beast_head.h"
#include "lib/http/target.h"

namespace http {

HeadVerdict CheckRequest(Request& r) {
  if (!ParseTarget(r)) return {400, ""};
  if (r.version >= 11 && !r.headers.Has("Host")) return {400, "missing required Host header"};
  if (r.headers.Has("Transfer-Encoding")) {
    // Anything but a single "chunked" leaves the body's length unknown.
    std::string te = r.headers.Joined("Transfer-Encoding");
    if (!boost::beast::iequals(te, "chunked")) return {501, "unsupported transfer encoding"};
  }
  return {};
}

ParsedHead ParseRequestHead(std::string_view bytes) {
  ParsedHead out;
  detail::HeadParser parser;
  boost::beast::error_code ec;
  size_t used = 0;
  while (!parser.is_header_done()) {
    size_t n = parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    used += n;
    // The bytes ended before the head did. Below the limit the verdict's status stays 0, so a
    // caller has to look at `complete` before trusting it.
    if (ec == boost::beast::http::error::need_more) {
      // No end within the limit: the head is longer.
      if (bytes.size() >= kHeaderLimit) out.verdict.status = 431;
      return out;
    }
    if (ec) {
      out.verdict.status = ec == boost::beast::http::error::header_limit ? 431 : 400;
      return out;
    }
    // No error and no progress would repeat forever, for instance on input that is used up.
    if (n == 0) return out;
  }
  if (used > kHeaderLimit) {
    out.verdict.status = 431;
    return out;
  }
  out.complete = true;
  // Must come before the move below, which empties the parser's request.
  out.verdict = detail::translate(parser);
  out.request = std::move(parser.request());
  return out;
}

}  // namespace http

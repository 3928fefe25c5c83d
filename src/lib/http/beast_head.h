// Private to the HTTP library: the Beast request parser as the server sets it
// up, and the translation of its head into a Request. Only the library's own
// .cpp files include this.
#pragma once

#include <boost/beast/http.hpp>

#include "lib/http/request_head.h"

namespace http::detail {

using HeadParser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

inline void configure(HeadParser& parser) {
  parser.header_limit(kHeaderLimit);
  parser.body_limit(boost::none);
}

// The request line and header fields of a parsed head, checked.
inline HeadVerdict translate(const HeadParser& parser, Request& req) {
  const auto& msg = parser.get();
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  req.version = msg.version() == 10 ? 10 : 11;
  for (const auto& f : msg) req.headers.Add(f.name_string(), f.value());
  return CheckRequest(req);
}

}  // namespace http::detail

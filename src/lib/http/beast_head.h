// Private to the HTTP library: the request parser as the server runs it, on
// Beast's basic_parser. Only the library's own .cpp files include this.
//
// The parser keeps what the server needs and nothing else: the request line
// and header fields go straight into a Request, a body is counted and
// dropped (no handler reads one), and chunk trailers are checked and
// dropped. No field is ever copied into a container with limits of its own,
// so nothing a client sends can make it throw.
#pragma once

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include "lib/http/request_head.h"

namespace http::detail {

class HeadParser final : public boost::beast::http::basic_parser<true> {
 public:
  HeadParser() {
    header_limit(kHeaderLimit);
    body_limit(boost::none);
    eager(false);
  }

  // The request line and header fields, once the head is done.
  Request& request() { return req_; }

  // Whether the client waits for "100 Continue" before it sends its body.
  bool expectsContinue() const { return expectContinue_; }

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb, string_view method, string_view target,
                       int version, error_code&) override {
    req_.method.assign(method.data(), method.size());
    req_.target.assign(target.data(), target.size());
    req_.version = version == 10 ? 10 : 11;
  }
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field f, string_view name, string_view value,
                     error_code& ec) override {
    if (name.size() + value.size() > kFieldLimit) {
      ec = boost::beast::http::error::header_limit;
      return;
    }
    // Trailers (fields after a chunked body) are checked like the head's
    // fields and dropped.
    if (is_header_done()) return;
    if (f == boost::beast::http::field::expect && boost::beast::iequals(value, "100-continue")) {
      expectContinue_ = true;
    }
    req_.headers.Add(std::string_view(name.data(), name.size()),
                     std::string_view(value.data(), value.size()));
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code&) override { return body.size(); }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override {
    return body.size();
  }
  void on_finish_impl(error_code&) override {}

  Request req_;
  bool expectContinue_ = false;
};

// The request of a parsed head, checked (see CheckRequest).
inline HeadVerdict translate(HeadParser& parser) { return CheckRequest(parser.request()); }

}  // namespace http::detail

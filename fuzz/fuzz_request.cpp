// Fuzzes what the server makes of a request head off the network: the head
// parse and its checks, path cleaning and routing, and the redirect answer.
// Whatever arrives, nothing crashes and no answer head carries a line that a
// handler did not mean to send.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/http/request_head.h"
#include "lib/http/response.h"
#include "lib/http/router.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

const http::Router& router() {
  static const http::Router* r = [] {
    auto* out = new http::Router;
    auto answer = [](http::ResponseWriter& w, const http::Request& req) {
      w.Header().Set("X-Path", req.path);  // request text straight into a header
      w.Write(req.path);
    };
    (void)out->Handle("/metrics", answer);
    (void)out->Handle("/", answer);
    (void)out->Handle("/favicon.ico", answer);
    (void)out->Handle("/sub/", answer);
    return out;
  }();
  return *r;
}

// Every line of the head is a status line or a "Name: value" field.
void checkHead(std::string_view out) {
  size_t end = out.find("\r\n\r\n");
  check(end != std::string_view::npos);
  std::string_view head = out.substr(0, end + 2);
  check(head.find('\0') == std::string_view::npos);
  bool first = true;
  while (!head.empty()) {
    size_t eol = head.find("\r\n");
    check(eol != std::string_view::npos);
    std::string_view line = head.substr(0, eol);
    check(line.find('\r') == std::string_view::npos && line.find('\n') == std::string_view::npos);
    if (!first) {
      size_t colon = line.find(": ");
      check(colon != std::string_view::npos && colon > 0);
    }
    first = false;
    head.remove_prefix(eol + 2);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  http::ParsedHead parsed = http::ParseRequestHead(bytes);
  if (!parsed.complete || parsed.verdict.status != 0) {
    check(parsed.verdict.status == 0 || parsed.verdict.status == 400 ||
          parsed.verdict.status == 431 || parsed.verdict.status == 501);
    return 0;
  }
  const http::Request& req = parsed.request;
  check(req.version == 10 || req.version == 11);
  http::Router::Route route = router().Match(req);
  // A path that is served is already clean; one that is not is redirected
  // to its clean form.
  if (route.redirect.empty()) check(http::CleanPath(req.path) == req.path);

  std::string out;
  http::BufferedResponse w(http::ResponseOptions{req.method == "HEAD", req.version, true},
                           [&out](std::string_view b) {
                             out.append(b);
                             return true;
                           });
  if (!route.redirect.empty()) {
    // The path goes back escaped; the query goes back as the client sent it,
    // which the head parser has already checked for line breaks.
    check(route.redirect[0] == '/');
    std::string_view path = std::string_view(route.redirect).substr(0, route.redirect.find('?'));
    check(path.find_first_of(std::string_view("\r\n\0 <>\"", 7)) == std::string_view::npos);
    check(route.redirect.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
    http::Redirect(w, req, route.redirect, 301);
  } else if (route.handler) {
    (*route.handler)(w, req);
  } else {
    http::NotFound(w, req);
  }
  check(w.Finish());
  checkHead(out);
  return 0;
}

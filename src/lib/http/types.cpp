/*
 * Implements the case-insensitive header list and the stock plain-text error replies. Lookups scan
 * the fields in arrival order through one shared name comparison. Error changes the header before
 * it sends the status and then the body, and NotFound goes through it.
 */
#include "lib/http/types.h"

#include <strings.h>

namespace http {
namespace {
// The length check comes first because strncasecmp compares at most the given count and the views
// need not end in a NUL.
bool same(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}
}  // namespace

std::string_view Headers::Get(std::string_view name) const {
  for (const auto& f : fields_) {
    // The view points into the stored field, so it lasts only until the fields change.
    if (same(f.name, name)) return f.value;
  }
  return {};
}

bool Headers::Has(std::string_view name) const {
  for (const auto& f : fields_) {
    if (same(f.name, name)) return true;
  }
  return false;
}

std::string Headers::Joined(std::string_view name) const {
  std::string out;
  // A flag, not out.empty(), so an empty first value still gets its separator: "" and "a" give ",
  // a".
  bool first = true;
  for (const auto& f : fields_) {
    if (!same(f.name, name)) continue;
    if (!first) out += ", ";
    out += f.value;
    first = false;
  }
  return out;
}

void Headers::Set(std::string_view name, std::string_view value) {
  // The new field goes to the end, not to the old one's place.
  Del(name);
  Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) {
  fields_.push_back({std::string(name), std::string(value)});
}

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return same(f.name, name); });
}

void Error(ResponseWriter& w, std::string_view text, int status) {
  // A length set earlier for another body would not fit this one.
  w.Header().Del("Content-Length");
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  std::string body(text);
  body.push_back('\n');
  w.Write(body);
}

void NotFound(ResponseWriter& w, const Request&) { Error(w, "404 page not found", 404); }

std::string_view StatusText(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Request Entity Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

}  // namespace http

/*
 * Splits a request target into raw path, decoded path and raw query. An absolute-form target is
 * first reduced to its path and query; only the path is percent-decoded.
 */
#include "lib/http/target.h"

namespace http {
namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool PercentDecode(std::string_view in, std::string& out) {
  // `in` must not view `out`, which is emptied first and keeps a partial result on failure.
  out.clear();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    // Both digits must be present: "%4" fails as 0 + 2 >= 2, while "%41" gives 4 * 16 + 1 = 65.
    if (i + 2 >= in.size()) return false;
    int hi = hexValue(in[i + 1]);
    int lo = hexValue(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

bool ParseTarget(Request& r) {
  std::string_view t = r.target;
  if (t.empty()) return false;
  if (t[0] != '/') {
    // Absolute form: scheme "://" authority path.
    auto scheme = t.find("://");
    if (scheme == std::string_view::npos || scheme == 0) return false;
    auto slash = t.find('/', scheme + 3);
    auto query = t.find('?', scheme + 3);
    if (slash == std::string_view::npos || (query != std::string_view::npos && query < slash)) {
      t = query == std::string_view::npos ? std::string_view("/") : std::string_view();
      if (t.empty()) {
        r.rawPath = "/";
        r.path = "/";
        r.rawQuery = std::string(std::string_view(r.target).substr(query + 1));
        return true;
      }
    } else {
      t = t.substr(slash);
    }
  }
  auto q = t.find('?');
  std::string_view rawPath = t.substr(0, q);
  r.rawQuery = q == std::string_view::npos ? std::string() : std::string(t.substr(q + 1));
  r.rawPath = std::string(rawPath);
  return PercentDecode(rawPath, r.path);
}

}  // namespace http

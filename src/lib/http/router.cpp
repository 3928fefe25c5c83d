/*
 * Maps a request's path to a registered handler or to a redirect. Both registration calls go
 * through add, which keeps patterns non-empty and unique; Match cleans the path, settles redirects
 * first and only then looks for a handler with find. A Route points into `entries_`, and nothing
 * here locks, so registration has to be over before matching starts: a growing vector would leave
 * those pointers dangling.
 */
#include "lib/http/router.h"

#include <vector>

namespace http {
namespace {

// Lexical clean of a slash-rooted path: no "." or ".." elements, no empty
// elements, no trailing slash (except for the root).
std::string cleanRooted(std::string_view p) {
  // For "/a/./b//../c" this holds a, then a and b, then a again after "..", then a and c, giving
  // "/a/c".
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view el = p.substr(i, j - i);
    if (el.empty() || el == ".") {
      // skip
    } else if (el == "..") {
      // At the root there is nothing to pop, so ".." cannot climb above it.
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(el);
    }
    // Steps past the slash, or past the end after the last element, which stops the loop.
    i = j + 1;
  }
  std::string out;
  for (auto el : parts) {
    out.push_back('/');
    out.append(el);
  }
  if (out.empty()) out = "/";
  return out;
}

}  // namespace

std::string EscapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    // Plain char may be signed, and a byte above 127 would then give a negative index into kHex.
    // As unsigned, 0xC3 becomes "%C3".
    auto c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string_view("-._~/!$&'()*+,;=:@").find(ch) != std::string_view::npos;
    if (plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string p(path);
  if (p[0] != '/') p.insert(p.begin(), '/');
  std::string np = cleanRooted(p);
  // cleanRooted dropped the trailing slash. "/a/b/" is one longer than "/a/b" and is kept as it
  // was; "/a//b/" is two longer, so the slash is appended to the cleaned form.
  if (p.back() == '/' && np != "/") {
    // Keep the original when only its trailing slash was added back.
    if (p.size() == np.size() + 1 && p.compare(0, np.size(), np) == 0) {
      np = p;
    } else {
      np.push_back('/');
    }
  }
  return np;
}

base::Error Router::Handle(std::string pattern, Handler handler) {
  return add({std::move(pattern), std::move(handler), nullptr});
}

base::Error Router::HandleAsync(std::string pattern, AsyncHandler handler) {
  return add({std::move(pattern), nullptr, std::move(handler)});
}

base::Error Router::add(Entry entry) {
  // find and Match call back() on each pattern, which needs at least one character.
  if (entry.pattern.empty()) return base::Error("http: invalid pattern");
  for (const auto& e : entries_) {
    if (e.pattern == entry.pattern) {
      return base::Error("http: multiple registrations for " + entry.pattern);
    }
  }
  entries_.push_back(std::move(entry));
  return {};
}

const Router::Entry* Router::find(std::string_view path) const {
  const Entry* best = nullptr;
  for (const auto& e : entries_) {
    // An exact match beats any subtree, so the search can stop here. Otherwise the longest prefix
    // wins: "/a/b" goes to "/a/" rather than "/".
    if (e.pattern == path) return &e;
    if (e.pattern.back() == '/' && path.substr(0, e.pattern.size()) == e.pattern) {
      if (!best || e.pattern.size() > best->pattern.size()) best = &e;
    }
  }
  return best;
}

Router::Route Router::Match(const Request& r) const {
  Route route;
  std::string path = CleanPath(r.path);
  // The cleaned path is decoded text: it goes back on the wire escaped.
  auto withQuery = [&](const std::string& p) {
    std::string url = EscapePath(p);
    if (!r.rawQuery.empty()) url += "?" + r.rawQuery;
    return url;
  };
  // A subtree pattern asked for without its trailing slash.
  bool exact = false;
  bool slashed = false;
  for (const auto& e : entries_) {
    exact = exact || e.pattern == path;
    slashed = slashed || (e.pattern.back() == '/' && e.pattern.size() == path.size() + 1 &&
                          e.pattern.compare(0, path.size(), path) == 0);
  }
  // With only "/docs/" registered, "/docs" is redirected; a pattern "/docs" of its own would be
  // served instead. Testing this before the unclean path saves a round trip: "/x/../docs" goes to
  // "/docs/" at once.
  if (!exact && slashed) {
    route.redirect = withQuery(path + "/");
    return route;
  }
  if (path != r.path) {
    route.redirect = withQuery(path);
    return route;
  }
  // From here the path is clean and the same as the request's. When find returns null the route
  // stays empty.
  if (const Entry* e = find(path)) {
    if (e->async) {
      route.async = &e->async;
    } else {
      route.handler = &e->handler;
    }
  }
  return route;
}

}  // namespace http

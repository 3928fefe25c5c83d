/*
 * Checks how paths are cleaned and escaped, and which pattern a Router picks for a request.
 * makeRouter registers handlers that put their own pattern into an X-Pattern field; outcome calls
 * Match, runs the chosen handler and reads that field back. A table row can therefore name the
 * expected pattern, a redirect or a 404 as plain text. Registration returns an error value that is
 * true when a pattern was refused.
 */
#include "lib/http/router.h"

#include <gtest/gtest.h>

namespace http {
namespace {

// Repeated slashes collapse, dot segments are resolved, and ".." at the root stays there. A
// trailing slash survives, since it decides between exact and subtree patterns: "/a/b/.." gives
// "/a", but "/a/b/../" gives "/a/".
TEST(CleanPath, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},
      {"/", "/"},
      {"metrics", "/metrics"},
      {"/metrics", "/metrics"},
      {"//metrics", "/metrics"},
      {"/a/../metrics", "/metrics"},
      {"/./metrics", "/metrics"},
      {"/metrics/", "/metrics/"},
      {"/metrics//", "/metrics/"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/..", "/"},
      {"/../../x", "/x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

struct MatchCase {
  const char* path;
  const char* query;
  const char* want;  // pattern that answers, "404", or "301 <location>"
};

std::string outcome(const Router& r, const char* path, const char* query) {
  Request req;
  req.path = path;
  req.rawQuery = query;
  auto route = r.Match(req);
  // The redirect is looked at before the handler. An async route has no plain handler, so one that
  // matches directly would read as "404" here.
  if (!route.redirect.empty()) return "301 " + route.redirect;
  if (!route.handler) return "404";
  std::string got;
  Request probe;
  // Keeps the header fields and discards status and body, as only X-Pattern matters.
  struct Null : ResponseWriter {
    Headers h;
    Headers& Header() override { return h; }
    void WriteHeader(int) override {}
    bool Write(std::string_view) override { return true; }
  } w;
  probe.path = path;
  (*route.handler)(w, probe);
  return w.h.Get("X-Pattern").data();
}

Router makeRouter(const std::vector<std::string>& patterns) {
  Router r;
  for (const auto& p : patterns) {
    // The handler copies the pattern, because the caller's list is often a temporary that is gone
    // before the handler runs.
    EXPECT_FALSE(
        r.Handle(p, [p](ResponseWriter& w, const Request&) { w.Header().Set("X-Pattern", p); }));
  }
  return r;
}

TEST(Router, MatchesExactAndSubtreePatterns) {
  Router r = makeRouter({"/metrics", "/", "/favicon.ico", "/sub/"});
  // An unclean path is redirected rather than served, even when its cleaned form has a pattern,
  // and the query goes along unchanged. "/sub" is redirected because only "/sub/" is registered,
  // although "/" would match it too.
  const MatchCase cases[] = {
      {"/metrics", "", "/metrics"},
      {"/metrics", "a=b", "/metrics"},
      {"/metrics/", "", "/"},  // an exact pattern does not match below itself
      {"/metrics/x", "", "/"},
      {"/", "", "/"},
      {"/x", "", "/"},
      {"/favicon.ico", "", "/favicon.ico"},
      {"/favicon.ico/", "", "/"},
      {"/sub/", "", "/sub/"},
      {"/sub/deeper/x", "", "/sub/"},  // the longest subtree wins
      {"/sub", "", "301 /sub/"},
      {"/sub", "q=1", "301 /sub/?q=1"},
      {"//metrics", "", "301 /metrics"},
      {"/a/../metrics", "x=1&y=2", "301 /metrics?x=1&y=2"},
      {"/./metrics", "", "301 /metrics"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(r, c.path, c.query), c.want) << c.path;
}

// What a redirect sends back is the cleaned path as it goes on the wire: a
// decoded CR, LF, NUL, "<" or "%" never reaches the Location header raw.
TEST(Router, RedirectTargetsAreEscaped) {
  Router r = makeRouter({"/metrics", "/"});
  // The paths are already decoded, as a router sees them. Only the path is escaped: "100%" becomes
  // "100%25", while the query "a=%25" is not escaped a second time.
  const MatchCase cases[] = {
      {"//\r\nSet-Cookie: evil=1", "", "301 /%0D%0ASet-Cookie:%20evil=1"},
      {"/x/../\r\nX-Injected: yes\r\n\r\n<html>body", "",
       "301 /%0D%0AX-Injected:%20yes%0D%0A%0D%0A%3Chtml%3Ebody"},
      {"/x/../<script>", "", "301 /%3Cscript%3E"},
      {"/x/../100%", "a=%25", "301 /100%25?a=%25"},
      {"/x/../caf\xc3\xa9", "", "301 /caf%C3%A9"},
      {"/x/../a-b_c.d~e!$&'()*+,;=:@", "", "301 /a-b_c.d~e!$&'()*+,;=:@"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(r, c.path, c.query), c.want) << c.path;
}

TEST(EscapePath, KeepsNulVisible) {
  // The explicit length of 6 keeps the bytes after the NUL in the string.
  EXPECT_EQ(EscapePath(std::string("/a\0b\r\n", 6)), "/a%00b%0D%0A");
}

TEST(Router, NoRootPatternMeansNotFound) {
  Router r = makeRouter({"/metrics"});
  EXPECT_EQ(outcome(r, "/", ""), "404");
  EXPECT_EQ(outcome(r, "/metrics/", ""), "404");
}

TEST(Router, SubtreeMetricsPathRedirectsWithoutSlash) {
  Router r = makeRouter({"/metrics/", "/"});
  // The subtree's redirect takes precedence over the root pattern, which also covers this path.
  EXPECT_EQ(outcome(r, "/metrics", ""), "301 /metrics/");
  EXPECT_EQ(outcome(r, "/metrics/", ""), "/metrics/");
}

TEST(Router, AsyncRoutesMatchByTheSameRules) {
  Router r = makeRouter({"/"});
  ASSERT_FALSE(
      r.HandleAsync("/metrics", [](ResponseWriter&, const Request&, Resume) { return true; }));
  Request req;
  req.path = "/metrics";
  auto route = r.Match(req);
  EXPECT_TRUE(route.async);
  EXPECT_FALSE(route.handler);
  req.path = "/metrics/";
  // The async pattern is exact, so this path falls through to the plain handler for "/".
  EXPECT_FALSE(r.Match(req).async);
  EXPECT_EQ(outcome(r, "//metrics", ""), "301 /metrics");
  // One pattern, one handler, whatever its kind.
  EXPECT_TRUE(r.Handle("/metrics", [](ResponseWriter&, const Request&) {}));
  EXPECT_TRUE(r.HandleAsync("/", [](ResponseWriter&, const Request&, Resume) { return true; }));
}

TEST(Router, RefusesEmptyAndRepeatedPatterns) {
  Router r;
  auto h = [](ResponseWriter&, const Request&) {};
  EXPECT_TRUE(r.Handle("", h));
  EXPECT_FALSE(r.Handle("/", h));
  auto err = r.Handle("/", h);
  // Stops the test here if no error came back, as the message below would mean nothing.
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "http: multiple registrations for /");
}

}  // namespace
}  // namespace http

/*
 * Builds landing pages with NewLandingPage and serves them into a Recorder, then checks the bytes,
 * status and headers that arrive. The whole default page is compared with a golden file, while the
 * other tests look for fragments, so that a failure points at one part of the page. Construction
 * returns a page and an error, and the error is asserted first because the page is dereferenced
 * right after.
 */
#include "server/landpage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "recorder.h"
#include "server/landpage_assets.h"

namespace server {
namespace {

using testing::MakeRequest;
using testing::Recorder;

std::string readFile(const std::string& path) {
  // Binary mode keeps line endings as stored, so the comparison is byte for byte. A file that
  // cannot be opened yields an empty string, which then differs from the page.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string servePage(const LandingPageHandler& h, const http::Request& r, Recorder& w) {
  h.ServeHTTP(w, r);
  return w.body;
}

TEST(LandingPageTest, DefaultPageMatchesGolden) {
  auto [page, err] = NewLandingPage("", "authgauge", {{"/metrics", "Metrics"}}, "1.0.0");
  ASSERT_FALSE(err) << err.message();
  Recorder w;
  std::string body = servePage(*page, MakeRequest("/"), w);
  const std::string golden = std::string(TEST_DATA_DIR) + "/testdata/landing_default.html";
  // With UPDATE_GOLDEN set the page is written before it is read back, so the comparison below
  // holds. The temporary stream closes at the end of this statement, which puts the bytes on disk
  // in time.
  if (std::getenv("UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary) << body;
  EXPECT_EQ(body, readFile(golden));
  EXPECT_EQ(w.status, 200);
  ASSERT_EQ(w.header.All().size(), 1u);
  EXPECT_EQ(w.header.Get("Content-Type"), "text/html; charset=UTF-8");
}

TEST(LandingPageTest, InsertsValuesVerbatim) {
  auto [page, err] = NewLandingPage("h1{color:red}", "<b>a&b</b>",
                                    {{"/scrape?x=1&y=\"2\"", "Metrics"}}, "2.0&beta");
  ASSERT_FALSE(err) << err.message();
  Recorder w;
  std::string body = servePage(*page, MakeRequest("/"), w);
  EXPECT_NE(body.find("<li><a href=\"/scrape?x=1&y=\"2\"\">Metrics</a></li>"), std::string::npos)
      << body;
  EXPECT_NE(body.find("<title><b>a&b</b></title>"), std::string::npos);
  EXPECT_NE(body.find("<h1><b>a&b</b></h1>"), std::string::npos);
  EXPECT_NE(body.find("<p class=\"version\">Version: 2.0&beta</p>"), std::string::npos);
  EXPECT_NE(body.find("<style>\nh1{color:red}\n    </style>"), std::string::npos);
  // A given style sheet replaces the default one instead of being added to it; an empty one, as in
  // the golden test, is the other case.
  EXPECT_EQ(body.find(std::string(defaultLandingPageCSS())), std::string::npos);
}

TEST(LandingPageTest, RepeatsTheListItemPerLink) {
  struct Case {
    std::vector<LandingPageLinks> links;
    std::string wantList;
  };
  // The spaces and line breaks are part of the expectation: no links leave just the indent of the
  // closing tag, with no blank line.
  for (const Case& c : std::vector<Case>{
           {{}, "<ul>\n    </ul>"},
           {{{"/a", "A"}, {"/b", "B"}},
            "<ul>\n        <li><a href=\"/a\">A</a></li>\n        <li><a href=\"/b\">B</a></li>\n"
            "    </ul>"},
       }) {
    auto [page, err] = NewLandingPage("x", "n", c.links, "v");
    ASSERT_FALSE(err) << err.message();
    Recorder w;
    EXPECT_NE(servePage(*page, MakeRequest("/"), w).find(c.wantList), std::string::npos)
        << c.wantList;
  }
}

TEST(LandingPageTest, OnlyTheRootPathGetsThePage) {
  auto [page, err] = NewLandingPage("", "authgauge", {{"/metrics", "Metrics"}}, "1.0.0");
  ASSERT_FALSE(err) << err.message();
  struct Case {
    http::Request req;
    bool page;
  };
  // The method and the query do not matter, but the path must be exactly "/". A doubled slash is
  // not folded into one, and a linked path such as /metrics/ gets no page here.
  for (const Case& c : std::vector<Case>{
           {MakeRequest("/"), true},
           {MakeRequest("/", "POST"), true},
           {MakeRequest("/", "HEAD", "a=1&b"), true},
           {MakeRequest("/x"), false},
           {MakeRequest("/metrics/"), false},
           {MakeRequest("/favicon.ico/"), false},
           {MakeRequest("//"), false},
           {MakeRequest("/index.html"), false},
       }) {
    Recorder w;
    page->ServeHTTP(w, c.req);
    if (c.page) {
      EXPECT_EQ(w.status, 200) << c.req.target;
      EXPECT_TRUE(w.body.starts_with("\n<!DOCTYPE html>")) << c.req.target;
    } else {
      EXPECT_EQ(w.status, 404) << c.req.target;
      EXPECT_EQ(w.body, "404 page not found\n");
      EXPECT_EQ(w.header.Get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(w.header.Get("X-Content-Type-Options"), "nosniff");
    }
  }
}

}  // namespace
}  // namespace server

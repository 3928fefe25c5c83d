/*
 * Checks the exact bytes that BufferedResponse hands to its sink, and the replies that Redirect
 * and NotFound write through it; a last group covers how ParseTarget splits a request target.
 * Capture plays the connection: it collects the output, counts the sends and can refuse them.
 * Tests set fields and status first, then write, then call Finish, which sends what is still held.
 * Comparisons of a whole response go through withoutDate, as the Date line differs from run to
 * run.
 */
#include "lib/http/response.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/http/target.h"

namespace http {
namespace {

// Drops the Date line, which changes every second.
std::string withoutDate(std::string s) {
  auto p = s.find("Date: ");
  // The count covers the line's own CRLF: with the line at 17 and its CRLF at 52, 52 + 2 - 17 = 37
  // bytes go. Text without a Date line comes back unchanged.
  if (p != std::string::npos) s.erase(p, s.find("\r\n", p) + 2 - p);
  return s;
}

// The sink holds a pointer to this object, so a Capture must stay in place and outlive the
// response that uses it.
struct Capture {
  std::string out;
  int calls = 0;
  bool fail = false;
  std::function<bool(std::string_view)> sink() {
    return [this](std::string_view b) {
      ++calls;
      // The bytes are copied and kept even when the send is then reported as failed.
      out.append(b);
      return !fail;
    };
  }
};

TEST(BufferedResponse, SmallBodyGoesOutWithLengthInOneWrite) {
  Capture c;
  BufferedResponse w({}, c.sink());
  w.Header().Set("Content-Type", "text/plain");
  w.Write("hello ");
  w.Write("world");
  // Nothing may leave before Finish, because the length in the head is known only then.
  EXPECT_EQ(c.calls, 0);
  EXPECT_TRUE(w.Finish());
  EXPECT_EQ(c.calls, 1);
  EXPECT_EQ(withoutDate(c.out),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n\r\nhello world");
  EXPECT_TRUE(w.KeepAlive());
}

TEST(BufferedResponse, LargeBodyIsStreamedChunked) {
  Capture c;
  BufferedResponse w({}, c.sink(), /*flushThreshold=*/4);
  w.WriteHeader(500);
  // Three bytes stay under the threshold of 4. The next write makes 8, and all of them leave as
  // one chunk; "ij" then becomes a chunk of its own, and Finish adds the closing zero chunk.
  w.Write("abc");
  w.Write("defgh");
  w.Write("ij");
  EXPECT_TRUE(w.Finish());
  EXPECT_EQ(withoutDate(c.out),
            "HTTP/1.1 500 Internal Server Error\r\nTransfer-Encoding: chunked\r\n\r\n"
            "8\r\nabcdefgh\r\n2\r\nij\r\n0\r\n\r\n");
  EXPECT_TRUE(w.KeepAlive());
}

TEST(BufferedResponse, Http10StreamsUntilClose) {
  Capture c;
  // HTTP/1.0 has no chunked coding, so a streamed body can only end with the connection. That is
  // why the head says close and KeepAlive turns false.
  BufferedResponse w({.version = 10}, c.sink(), 2);
  w.Write("abc");
  w.Write("d");
  EXPECT_TRUE(w.Finish());
  EXPECT_EQ(withoutDate(c.out), "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nabcd");
  EXPECT_FALSE(w.KeepAlive());
}

TEST(BufferedResponse, Http10KeepAliveIsAnnounced) {
  Capture c;
  // HTTP/1.0 closes by default, so staying open has to be stated in the head, and the length tells
  // the client where the body ends.
  BufferedResponse w({.version = 10, .keepAlive = true}, c.sink());
  w.Write("x");
  w.Finish();
  EXPECT_EQ(withoutDate(c.out),
            "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nConnection: keep-alive\r\n\r\nx");
}

TEST(BufferedResponse, HeadSendsLengthButNoBody) {
  Capture c;
  BufferedResponse w({.head = true}, c.sink(), 2);
  // Six bytes exceed the threshold of 2, yet no streaming starts: for HEAD the bytes are counted
  // for Content-Length and not sent.
  w.Write("abcdef");
  EXPECT_TRUE(w.Finish());
  EXPECT_EQ(withoutDate(c.out), "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n");
}

TEST(BufferedResponse, FailedSendIsReportedAndEndsKeepAlive) {
  Capture c;
  c.fail = true;
  BufferedResponse w({}, c.sink(), 1);
  EXPECT_FALSE(w.Write("abc"));
  // After a failed send, later writes fail without reaching the sink again, so the call count
  // stays at 1.
  EXPECT_FALSE(w.Write("more"));
  EXPECT_EQ(c.calls, 1);
  EXPECT_FALSE(w.Finish());
  EXPECT_FALSE(w.KeepAlive());
}

TEST(BufferedResponse, FirstStatusWins) {
  Capture c;
  BufferedResponse w({}, c.sink());
  w.WriteHeader(429);
  w.WriteHeader(200);
  w.Finish();
  EXPECT_EQ(w.Status(), 429);
  // rfind from position 0 is a prefix test, which leaves the Date line out of the comparison.
  EXPECT_EQ(c.out.rfind("HTTP/1.1 429 Too Many Requests\r\n", 0), 0u);
}

// Whatever a handler puts in a header, the head keeps one field per line.
TEST(BufferedResponse, HeaderFieldsCannotBreakTheHead) {
  Capture c;
  BufferedResponse w({}, c.sink());
  // The length of 23 is given explicitly because a plain C string would end at the NUL. CR, LF and
  // NUL each turn into one space, hence the two double spaces in the expected head.
  w.Header().Set("Location", std::string("/\r\nSet-Cookie: evil=1\0\n", 23));
  // A bad name is not repaired like a bad value: both of these fields vanish from the head
  // entirely.
  w.Header().Set("Bad\r\nName", "x");
  w.Header().Set("Bad: Name", "x");
  w.WriteHeader(301);
  w.Finish();
  EXPECT_EQ(withoutDate(c.out),
            "HTTP/1.1 301 Moved Permanently\r\nLocation: /  Set-Cookie: evil=1  \r\n"
            "Content-Length: 0\r\n\r\n");
}

TEST(Redirect, EscapesTheTargetInTheBody) {
  Capture c;
  BufferedResponse w({}, c.sink());
  Request r;
  r.method = "GET";
  // Location carries the target as given, while the HTML body escapes it. The length of 78 counts
  // the escaped text.
  Redirect(w, r, "/%3Cscript%3E?a=<b>&c=\"d\"", 301);
  w.Finish();
  EXPECT_EQ(withoutDate(c.out),
            "HTTP/1.1 301 Moved Permanently\r\nLocation: /%3Cscript%3E?a=<b>&c=\"d\"\r\n"
            "Content-Type: text/html; charset=utf-8\r\nContent-Length: 78\r\n\r\n"
            "<a href=\"/%3Cscript%3E?a=&lt;b&gt;&amp;c=&#34;d&#34;\">Moved Permanently</a>.\n\n");
}

TEST(Error, WritesThePlainTextReply) {
  Capture c;
  BufferedResponse w({}, c.sink());
  Request r;
  NotFound(w, r);
  w.Finish();
  EXPECT_EQ(withoutDate(c.out),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "X-Content-Type-Options: nosniff\r\nContent-Length: 19\r\n\r\n404 page not found\n");
}

// Only the path is percent-decoded, so %2F becomes a real slash, while the query stays as sent. An
// absolute URL loses its scheme and host, and an empty path becomes "/".
TEST(ParseTarget, Table) {
  struct Case {
    const char* target;
    bool ok;
    const char* path;
    const char* query;
  };
  const Case cases[] = {
      {"/metrics", true, "/metrics", ""},
      {"/metrics?a=b&c", true, "/metrics", "a=b&c"},
      {"/a%20b", true, "/a b", ""},
      {"/a%2Fb", true, "/a/b", ""},
      {"http://host:9/x/y?q", true, "/x/y", "q"},
      {"http://host", true, "/", ""},
      {"http://host?q=1", true, "/", "q=1"},
      {"/bad%zz", false, "", ""},
      {"/bad%2", false, "", ""},
      {"*", false, "", ""},
      {"metrics", false, "", ""},
  };
  for (const auto& c : cases) {
    Request r;
    r.target = c.target;
    ASSERT_EQ(ParseTarget(r), c.ok) << c.target;
    // A refused target promises nothing about path and query, so those columns are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(r.path, c.path) << c.target;
    EXPECT_EQ(r.rawQuery, c.query) << c.target;
  }
}

// Up to the threshold a body is held and goes out whole with its length;
// beyond it the same body is streamed. Either way the handler's fields and
// every byte go out once, in order.
TEST(BufferedResponse, WholeOrStreamedAtTheThreshold) {
  struct Case {
    const char* name;
    ResponseOptions opts;
    std::vector<std::string> writes;
    std::string want;  // after the status line and Content-Type
    bool keepAlive;
  };
  // With a threshold of 4, "ab" and "cd" are still held; "e" makes 5, and all five go out as the
  // first chunk. An empty write must produce no chunk, since a chunk of size zero is what ends a
  // chunked body. The same HTTP/1.0 options keep the connection open for a whole body but close it
  // for a streamed one.
  const Case cases[] = {
      {"no body", {}, {}, "Content-Length: 0\r\n\r\n", true},
      {"only empty writes", {}, {"", ""}, "Content-Length: 0\r\n\r\n", true},
      {"at the threshold", {}, {"ab", "cd"}, "Content-Length: 4\r\n\r\nabcd", true},
      {"one byte over",
       {},
       {"abcde"},
       "Transfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n0\r\n\r\n",
       true},
      {"held pieces make the first chunk",
       {},
       {"ab", "cd", "e", "fg"},
       "Transfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n2\r\nfg\r\n0\r\n\r\n",
       true},
      {"an empty write ends no stream",
       {},
       {"abcde", "", "f", ""},
       "Transfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n1\r\nf\r\n0\r\n\r\n",
       true},
      {"closing, streamed",
       {.keepAlive = false},
       {"abcde"},
       "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n5\r\nabcde\r\n0\r\n\r\n",
       false},
      {"closing, whole",
       {.keepAlive = false},
       {"abcd"},
       "Content-Length: 4\r\nConnection: close\r\n\r\nabcd",
       false},
      {"HTTP/1.0 at the threshold",
       {.version = 10},
       {"abcd"},
       "Content-Length: 4\r\nConnection: keep-alive\r\n\r\nabcd",
       true},
      {"HTTP/1.0 one byte over",
       {.version = 10},
       {"abcd", "e", "", "f"},
       "Connection: close\r\n\r\nabcdef",
       false},
      {"HEAD beyond the threshold",
       {.head = true},
       {"abcde", "fg"},
       "Content-Length: 7\r\n\r\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Capture out;
    // Declared after the Capture it writes to, so it is destroyed first and its sink never points
    // at a dead object.
    BufferedResponse w(c.opts, out.sink(), /*flushThreshold=*/4);
    w.Header().Set("Content-Type", "text/plain");
    for (const std::string& piece : c.writes) EXPECT_TRUE(w.Write(piece));
    EXPECT_TRUE(w.Finish());
    // The handler's own field comes before the framing fields, so each row lists only what follows
    // it.
    EXPECT_EQ(withoutDate(out.out), "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n" + c.want);
    EXPECT_EQ(w.KeepAlive(), c.keepAlive);
  }
}

}  // namespace
}  // namespace http

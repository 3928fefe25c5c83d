/*
 * Runs raw request heads through ParseRequestHead and checks what comes back: whether the head was
 * complete, which status and detail refuse it, and what the request was filled with. Most inputs
 * sit in tables, with a loop that prints the offending head, or its size, when a row fails. The
 * size tests build their text from the limits the library exports, so they follow those limits if
 * they change.
 */
#include "lib/http/request_head.h"

#include <gtest/gtest.h>

namespace http {
namespace {

// Completeness and status are separate answers. A head without Host is complete yet refused with
// 400, GARBAGE is refused without ever being complete, and an unfinished head is incomplete with
// status 0, meaning more bytes are needed.
TEST(ParseRequestHead, Verdicts) {
  struct Case {
    const char* head;
    bool complete;
    int status;
    const char* detail;
  };
  const Case cases[] = {
      {"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", true, 0, ""},
      {"GET /metrics HTTP/1.0\r\n\r\n", true, 0, ""},  // HTTP/1.0 needs no Host
      {"GET /metrics HTTP/1.1\r\n\r\n", true, 400, "missing required Host header"},
      {"GET /metrics HTTP/1.1\r\nhOsT: \r\n\r\n", true, 0, ""},  // an empty Host is a Host
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", true, 0, ""},
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: CHUNKED\r\n\r\n", true, 0, ""},
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", true, 501,
       "unsupported transfer encoding"},
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", true, 501,
       "unsupported transfer encoding"},
      // The parser itself refuses a repeated coding.
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: "
       "chunked\r\n\r\n",
       false, 400, ""},
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n\r\n", true, 501,
       "unsupported transfer encoding"},
      {"GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", true, 400, ""},
      {"GET * HTTP/1.1\r\nHost: x\r\n\r\n", true, 400, ""},
      {"GET /metrics HTTP/1.1\r\nHost: x\r\n", false, 0, ""},  // not over yet
      {"GARBAGE\r\n\r\n", false, 400, ""},
  };
  for (const auto& c : cases) {
    ParsedHead got = ParseRequestHead(c.head);
    EXPECT_EQ(got.complete, c.complete) << c.head;
    EXPECT_EQ(got.verdict.status, c.status) << c.head;
    EXPECT_EQ(got.verdict.detail, c.detail) << c.head;
  }
}

TEST(ParseRequestHead, FillsTheRequest) {
  // The path comes out percent-decoded while the query stays raw, and "body" after the empty line
  // does not keep the head from being complete.
  ParsedHead got = ParseRequestHead("GET /a%20b?x=1 HTTP/1.0\r\nAccept: text/plain\r\n\r\nbody");
  ASSERT_TRUE(got.complete);
  EXPECT_EQ(got.request.method, "GET");
  EXPECT_EQ(got.request.version, 10u);
  EXPECT_EQ(got.request.path, "/a b");
  EXPECT_EQ(got.request.rawQuery, "x=1");
  EXPECT_EQ(got.request.headers.Get("accept"), "text/plain");
}

TEST(ParseRequestHead, OversizedHeaderIs431) {
  std::string big = "GET / HTTP/1.1\r\nX-Big: " + std::string(kHeaderLimit, 'a') + "\r\n\r\n";
  EXPECT_EQ(ParseRequestHead(big).verdict.status, 431);
}

// The limits of a head and of one field, at the limit and one past.
TEST(ParseRequestHead, Limits) {
  const std::string line = "GET / HTTP/1.1\r\nHost: x\r\n";
  // The field limit counts name plus value, not the colon, space or line end: 1 + (kFieldLimit -
  // 1) passes, 1 + kFieldLimit does not.
  auto field = [&](size_t name, size_t value) {
    return line + std::string(name, 'N') + ": " + std::string(value, 'v') + "\r\n\r\n";
  };
  // A head of exactly `size` bytes: fields of 60,000 bytes, then the rest.
  auto head = [&](size_t size) {
    std::string h = line;
    // Each round adds 4 + 60000 + 2 = 60006 bytes; i % 10 keeps the name at two characters. The
    // loop stops with at least 60021 - 60006 = 15 bytes to go, so the unsigned subtraction below
    // cannot wrap.
    for (int i = 0; size - h.size() > 60020; ++i) {
      h += "X" + std::to_string(i % 10) + ": " + std::string(60000, 'v') + "\r\n";
    }
    // The 7 is "X: " plus the two line ends.
    return h + "X: " + std::string(size - h.size() - 7, 'v') + "\r\n\r\n";
  };
  // Checks the builder first, since an error of one byte there would shift both boundary rows.
  ASSERT_EQ(head(kHeaderLimit).size(), kHeaderLimit);
  const std::pair<std::string, int> cases[] = {
      {field(1, kFieldLimit - 1), 0},
      {field(1, kFieldLimit), 431},
      {field(3, 65534), 431},  // more than Beast's own containers could hold
      {field(kFieldLimit, 0), 0},
      {field(70000, 1), 431},
      {head(kHeaderLimit), 0},
      {head(kHeaderLimit + 1), 431},
      {head(kHeaderLimit + 1).substr(0, kHeaderLimit), 431},  // unfinished, as long as the limit
  };
  for (const auto& [text, status] : cases) {
    ParsedHead got = ParseRequestHead(text);
    EXPECT_EQ(got.verdict.status, status) << text.size();
    EXPECT_EQ(got.complete, status == 0) << text.size();
  }
}

}  // namespace
}  // namespace http

#include "base/uri.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(ValidateURI, Table) {
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  } cases[] = {
      {"http://localhost:9100/metrics", ""},
      {"https://user:p%40ss@example.com/x?y=1#frag", ""},
      {"HTTP://host/", ""},
      {"hTTpS://host", ""},
      {"http://", ""},
      {"http:///metrics", ""},
      {"http:opaque", ""},
      {"http://[::1]:9100/", ""},
      {"http://[fe80::1%25eth0]/", ""},
      {"http://h\xc3\xa9st/", ""},
      {"http://host:/", ""},
      {"ftp://host/", "unsupported scheme: ftp"},
      {"FTP://host/", "unsupported scheme: ftp"},
      {"/metrics", "unsupported scheme: "},
      {"*", "unsupported scheme: "},
      {"host:9100", "unsupported scheme: host"},
      {"mailto:a@b", "unsupported scheme: mailto"},
      {"localhost/x", "invalid URI format: parse \"localhost/x\": invalid URI for request"},
      {"", "invalid URI format: parse \"\": empty url"},
      {":9100", "invalid URI format: parse \":9100\": missing protocol scheme"},
      {"1http://h/", "invalid URI format: parse \"1http://h/\": invalid URI for request"},
      {"http://h/\n",
       "invalid URI format: parse \"http://h/\\n\": net/url: invalid control character in URL"},
      {"http://h\x7f/",
       "invalid URI format: parse \"http://h\\x7f/\": net/url: invalid control character in URL"},
      {"http://host:abc/",
       "invalid URI format: parse \"http://host:abc/\": invalid port \":abc\" after host"},
      {"http://[::1/", "invalid URI format: parse \"http://[::1/\": missing ']' in host"},
      {"http://[::1]x/",
       "invalid URI format: parse \"http://[::1]x/\": invalid port \"x\" after host"},
      {"http://a b/",
       "invalid URI format: parse \"http://a b/\": invalid character \" \" in host name"},
      {"http://a%41/", "invalid URI format: parse \"http://a%41/\": invalid URL escape \"%41\""},
      {"http://h/%zz", "invalid URI format: parse \"http://h/%zz\": invalid URL escape \"%zz\""},
      {"http://h/%4", "invalid URI format: parse \"http://h/%4\": invalid URL escape \"%4\""},
      {"http://a{b@h/", "invalid URI format: parse \"http://a{b@h/\": net/url: invalid userinfo"},
  };
  for (const Case& c : cases) {
    Error err = ValidateURI(c.text);
    EXPECT_EQ(err.message(), c.error) << c.text;
  }
}

TEST(ValidateURI, KeepsTheParseErrorAsCause) {
  Error err = ValidateURI("localhost/x");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.cause().message(), "parse \"localhost/x\": invalid URI for request");
  EXPECT_FALSE(ValidateURI("ftp://h/").cause());
}

TEST(ParseRequestURI, Parts) {
  Result<RequestTarget> r = ParseRequestURI("HTTP://u@Host:80/a%20b?q=1#f");
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.value.scheme, "http");
  EXPECT_EQ(r.value.host, "Host:80");
  EXPECT_EQ(r.value.path, "/a b");
  EXPECT_EQ(r.value.query, "q=1#f");
  EXPECT_EQ(ParseRequestURI("/p#frag").value.path, "/p#frag");
  EXPECT_EQ(ParseRequestURI("*").value.path, "*");
  EXPECT_EQ(ParseRequestURI("host:9100").value.opaque, "9100");
}

}  // namespace
}  // namespace base

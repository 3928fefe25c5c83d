/*
 * Checks splitting a listen address into host and port, and joining the two again. Accepted
 * addresses are compared part by part, refused ones by their exact message, which repeats the
 * whole address before the reason. Joining puts back the brackets that splitting takes off an IPv6
 * host.
 */
#include "lib/http/listen_address.h"

#include <gtest/gtest.h>

#include <string>

namespace http {
namespace {

TEST(ParseListenAddress, SplitsHostAndPort) {
  struct Case {
    std::string addr;
    std::string host;
    // The port as written, leading zeros included: "0080" stays "0080" here while the number is
    // 80.
    std::string portText;
    unsigned short port;
  };
  const Case cases[] = {
      {"127.0.0.1:8080", "127.0.0.1", "8080", 8080},
      {":8080", "", "8080", 8080},  // all addresses
      {"localhost:0", "localhost", "0", 0},
      {"host.example:65535", "host.example", "65535", 65535},
      {"127.0.0.1:0080", "127.0.0.1", "0080", 80},
      // An IPv6 address goes in brackets, which are not part of the host.
      {"[::1]:8080", "::1", "8080", 8080},
      {"[::]:0", "::", "0", 0},
      {"[2001:db8::1]:65535", "2001:db8::1", "65535", 65535},
      {"[fe80::1%lo]:9100", "fe80::1%lo", "9100", 9100},
      {"[127.0.0.1]:80", "127.0.0.1", "80", 80},
      {"[]:8080", "", "8080", 8080},
  };
  for (const Case& c : cases) {
    auto [got, err] = ParseListenAddress(c.addr);
    // Ends the test at a refused address, since its parts would have nothing to say.
    ASSERT_FALSE(err) << c.addr << ": " << err.message();
    EXPECT_EQ(got.host, c.host) << c.addr;
    EXPECT_EQ(got.portText, c.portText) << c.addr;
    EXPECT_EQ(got.port, c.port) << c.addr;
  }
}

// Many of these addresses have more than one fault, so the table also fixes which is reported.
// "a:b:x" has a bad port too, yet the colons are named. The advice on brackets comes only with
// text like "::1:8080", where the part before the last colon can be put in brackets; "a:b:x" and
// "::1]:8080" go without it.
TEST(ParseListenAddress, RefusesWithTheFirstFault) {
  struct Case {
    std::string addr;
    std::string want;
  };
  // Port limits are tried from both sides: 65535 passes in the table above, 65536 fails here, and
  // a twenty-digit number, too big even for 64 bits, must fail rather than wrap round to some
  // valid port.
  const Case cases[] = {
      {"", "listen tcp: address : missing port in address"},
      {"127.0.0.1", "listen tcp: address 127.0.0.1: missing port in address"},
      {"[::1]", "listen tcp: address [::1]: missing port in address"},
      {"[::1]8080", "listen tcp: address [::1]8080: missing port in address"},
      {"[::1]x:8080", "listen tcp: address [::1]x:8080: missing port in address"},
      {"[::1:8080", "listen tcp: address [::1:8080: missing ']' in address"},
      {"[::1]:80:80", "listen tcp: address [::1]:80:80: too many colons in address"},
      {"[[::1]]:8080", "listen tcp: address [[::1]]:8080: missing port in address"},
      {"[a[b]:8080", "listen tcp: address [a[b]:8080: unexpected '[' in address"},
      {"[::1]:80]", "listen tcp: address [::1]:80]: unexpected ']' in address"},
      {"a[b:8080", "listen tcp: address a[b:8080: unexpected '[' in address"},
      {"a]b:8080", "listen tcp: address a]b:8080: unexpected ']' in address"},
      // An IPv6 address without brackets: the last colon would cut it.
      {"::1:8080",
       "listen tcp: address ::1:8080: too many colons in address (an IPv6 address goes in "
       "brackets: [::1]:8080)"},
      {"2001:db8::1:0",
       "listen tcp: address 2001:db8::1:0: too many colons in address (an IPv6 address goes in "
       "brackets: [2001:db8::1]:0)"},
      {"::1]:8080", "listen tcp: address ::1]:8080: too many colons in address"},
      // The host is checked before the port.
      {"a:b:x", "listen tcp: address a:b:x: too many colons in address"},
      {"127.0.0.1:", "listen tcp: address 127.0.0.1:: invalid port"},
      {"[::1]:", "listen tcp: address [::1]:: invalid port"},
      {"127.0.0.1:http", "listen tcp: address 127.0.0.1:http: invalid port"},
      {"127.0.0.1:80x", "listen tcp: address 127.0.0.1:80x: invalid port"},
      {"127.0.0.1: 80", "listen tcp: address 127.0.0.1: 80: invalid port"},
      {"127.0.0.1:+80", "listen tcp: address 127.0.0.1:+80: invalid port"},
      {"127.0.0.1:-1", "listen tcp: address 127.0.0.1:-1: invalid port"},
      {"127.0.0.1:65536", "listen tcp: address 127.0.0.1:65536: invalid port"},
      {"[::1]:65536", "listen tcp: address [::1]:65536: invalid port"},
      {"127.0.0.1:99999999999999999999",
       "listen tcp: address 127.0.0.1:99999999999999999999: invalid port"},
  };
  for (const Case& c : cases) {
    auto [got, err] = ParseListenAddress(c.addr);
    EXPECT_EQ(err.message(), c.want) << c.addr;
    EXPECT_EQ(got.host, "") << c.addr;
  }
}

// A colon in the host calls for brackets, but a host that already has them gets no second pair:
// "::1" and "[::1]" both give "[::1]:8080". An empty host leaves just ":8080".
TEST(JoinHostPort, BracketsAHostWithColons) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1", "127.0.0.1:8080"},
      {"", ":8080"},
      {"host1.example.com", "host1.example.com:8080"},
      {"::1", "[::1]:8080"},
      {"[::1]", "[::1]:8080"},
      {"fe80::1%lo", "[fe80::1%lo]:8080"},
      {"::", "[::]:8080"},
  };
  for (const auto& [host, want] : cases) EXPECT_EQ(JoinHostPort(host, 8080), want) << host;
  // Port 0 is written out like any other, not dropped.
  EXPECT_EQ(JoinHostPort("::1", 0), "[::1]:0");
}

}  // namespace
}  // namespace http

#include "server/web_layer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace server {
namespace {

// Password checks are shared out per client as connections are: by address,
// an IPv6 /64 as one, whatever the port.
TEST(ClientOf, OneClientPerAddressAndPerIpv6Network) {
  struct Case {
    std::string a, b;
    bool same;
  };
  std::vector<Case> cases{
      {"127.0.0.1:40000", "127.0.0.1:50000", true},
      {"127.0.0.1:40000", "127.0.0.2:40000", false},
      {"[2001:db8::1]:40000", "[2001:db8::ffff:1]:50000", true},
      {"[2001:db8::1]:40000", "[2001:db8:0:1::1]:40000", false},
      {"[::ffff:127.0.0.1]:1", "127.0.0.1:2", true},
      {"[::ffff:127.0.0.1]:1", "127.0.0.2:1", false},
      {"[::1]:1", "[::2]:1", true},
      {"10.0.0.1:1", "[::a00:1]:1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " " + c.b);
    EXPECT_EQ(ClientOf(c.a) == ClientOf(c.b), c.same);
    EXPECT_EQ(ClientOf(c.a).size(), 16u);
  }
}

}  // namespace
}  // namespace server

// Listen-address parsing: "host:port" or "[host]:port" into its halves, with
// the error texts that a failed listen reports.
#include "lib/http/listen_address.h"

#include <arpa/inet.h>

namespace http {

namespace {

// Takes a bare address without brackets; the result only chooses between two error texts.
bool isIPv6(const std::string& host) {
  in6_addr ignored{};
  return inet_pton(AF_INET6, host.c_str(), &ignored) == 1;
}

}  // namespace

base::Result<ListenAddress> ParseListenAddress(std::string_view addrView) {
  const std::string addr(addrView);
  auto fail = [&addr](std::string_view what) {
    return base::Result<ListenAddress>{
        {}, base::Error("listen tcp: address " + addr + ": " + std::string(what))};
  };
  // The port follows the last colon.
  auto colon = addr.rfind(':');
  if (colon == std::string::npos) return fail("missing port in address");
  ListenAddress out;
  // A colon was found, so the text is not empty and has a first character.
  if (addr[0] == '[') {
    auto close = addr.find(']');
    if (close == std::string::npos) return fail("missing ']' in address");
    // In "[::1]:8080" the bracket closes at 4 and the last colon is at 5. In "[::1]" the last
    // colon is at 2, inside the brackets, so the port is missing.
    if (close + 1 != colon) {
      // "[::1]", "[::1]x:80", or a colon after "]" that is not the last one.
      if (close + 1 < addr.size() && addr[close + 1] == ':') {
        return fail("too many colons in address");
      }
      return fail("missing port in address");
    }
    out.host = addr.substr(1, close - 1);
    // Both searches cover the port text too, so a stray bracket is reported before the port is
    // checked.
    if (addr.find('[', 1) != std::string::npos) return fail("unexpected '[' in address");
    if (addr.find(']', close + 1) != std::string::npos) return fail("unexpected ']' in address");
  } else {
    out.host = addr.substr(0, colon);
    if (out.host.find(':') != std::string::npos) {
      // For "::1:8080" the last colon leaves "::1" as host, a valid address, so the error suggests
      // "[::1]:8080".
      if (isIPv6(out.host)) {
        return fail("too many colons in address (an IPv6 address goes in brackets: [" + out.host +
                    "]" + addr.substr(colon) + ")");
      }
      return fail("too many colons in address");
    }
    if (addr.find('[') != std::string::npos) return fail("unexpected '[' in address");
    if (addr.find(']') != std::string::npos) return fail("unexpected ']' in address");
  }
  out.portText = addr.substr(colon + 1);
  // Digits only: no sign, no blanks, no service name.
  unsigned long port = 0;
  for (char c : out.portText) {
    if (c < '0' || c > '9') return fail("invalid port");
    port = port * 10 + static_cast<unsigned long>(c - '0');
    // Checking after each digit keeps the value below 655360, so a long run of digits can't
    // overflow.
    if (port > 65535) return fail("invalid port");
  }
  // "host:" gets through the loop with port 0, so it needs its own check; a written "0" is
  // accepted.
  if (out.portText.empty()) return fail("invalid port");
  out.port = static_cast<unsigned short>(port);
  return {std::move(out), {}};
}

std::string JoinHostPort(std::string_view host, int port) {
  std::string out(host);
  // An empty host gives ":8080", which ParseListenAddress() splits back into an empty host and
  // port 8080.
  if (out.find(':') != std::string::npos && !out.starts_with('[')) out = "[" + out + "]";
  return out + ":" + std::to_string(port);
}

}  // namespace http

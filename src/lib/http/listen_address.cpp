// Listen-address parsing: "host:port" into its halves, with the error texts
// that a failed listen reports.
#include "lib/http/listen_address.h"

#include <cerrno>
#include <cstdlib>

namespace http {

base::Result<ListenAddress> ParseListenAddress(std::string_view addrView) {
  const std::string addr(addrView);
  auto fail = [&addr](std::string_view what) {
    return base::Result<ListenAddress>{
        {}, base::Error("listen tcp: address " + addr + ": " + std::string(what))};
  };
  auto colon = addr.rfind(':');
  if (colon == std::string::npos) return fail("missing port in address");
  ListenAddress out;
  out.host = addr.substr(0, colon);
  out.portText = addr.substr(colon + 1);
  if (out.host.find(':') != std::string::npos) return fail("too many colons in address");
  char* end = nullptr;
  errno = 0;
  long port = std::strtol(out.portText.c_str(), &end, 10);
  if (out.portText.empty() || *end != '\0' || errno != 0 || port < 0 || port > 65535) {
    return fail("invalid port");
  }
  out.port = static_cast<unsigned short>(port);
  return {std::move(out), {}};
}

}  // namespace http

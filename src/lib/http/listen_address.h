// The server's listen address as written ("host:port"), split and checked
// before any socket is made.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace http {

struct ListenAddress {
  std::string host;      // empty: all addresses
  std::string portText;  // the port as written, for a host name lookup
  unsigned short port = 0;
};

// Splits `addr` at its last colon and checks the halves, in this order: a
// port is there, the host has no colon of its own (so no IPv6 literal), the
// port is a number from 0 to 65535. Errors read "listen tcp: address <addr>:
// <what>".
base::Result<ListenAddress> ParseListenAddress(std::string_view addr);

}  // namespace http

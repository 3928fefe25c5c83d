// The server's listen address as written ("host:port"), split and checked
// before any socket is made.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace http {

struct ListenAddress {
  std::string host;      // without brackets; empty: all addresses
  std::string portText;  // the port as written, for a host name lookup
  unsigned short port = 0;
};

// Splits `addr` into host and port: "host:port", or "[host]:port" for a host
// that holds colons of its own (an IPv6 address, "[::1]:8080"). The checks,
// in this order: a port is there, the brackets close (and are nowhere else),
// the host has no colon outside brackets, the port is a number from 0 to
// 65535. Errors read "listen tcp: address <addr>: <what>"; an IPv6 address
// without brackets is told how to write it.
base::Result<ListenAddress> ParseListenAddress(std::string_view addr);

// The listen address of a host and a port: "host:port", with the host put in
// brackets when it holds a colon and has none ("::1" and "[::1]" both give
// "[::1]:8080"), so that an IPv6 address can be written either way.
std::string JoinHostPort(std::string_view host, int port);

}  // namespace http

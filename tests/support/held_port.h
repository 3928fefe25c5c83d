// A port of 127.0.0.1 for a test server, held so that no other process is
// handed it meanwhile. Finding a free port by binding and closing a socket
// races: another process may take the number before the server binds it.
// Held, the port is bound with SO_REUSEADDR and never listens: the kernel
// gives it to no other bind to port 0 and to no outgoing connection, while
// the server under test, which sets SO_REUSEADDR as well, can still bind it
// and listen. Released when the holder goes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace support {

class HeldPort {
 public:
  HeldPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port_ = ntohs(a.sin_port);
    }
  }
  ~HeldPort() { ::close(fd_); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  // 0 if no port could be had.
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

}  // namespace support

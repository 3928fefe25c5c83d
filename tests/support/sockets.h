// A client's side of a TCP connection to a test server on loopback, for the
// HTTP unit tests: connect (from a chosen 127.0.0.x), send, read until the
// end or a marker, and tell whether the server closed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

namespace support {

// A connection from 127.0.0.`from` to 127.0.0.1:`port`, with a receive
// buffer of `rcvbuf` bytes unless 0; -1 when the server never answers.
inline int Dial(int port, uint8_t from = 1, int rcvbuf = 0) {
  for (int i = 0; i < 200; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (rcvbuf) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    src.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + from);
    ::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    ::close(fd);
    // The server may not listen yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

inline void SendAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

inline size_t Count(const std::string& s, std::string_view what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

// Reads until the peer closes (or `until` has been seen `times` times).
inline std::string ReadAll(int fd, std::string_view until = {}, size_t times = 1) {
  std::string out;
  char buf[65536];
  for (;;) {
    if (!until.empty() && Count(out, until) >= times) return out;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

// Whether the peer has closed the connection: a read sees its end within
// `within`. What came before the end is added to `got`.
inline bool ClosedWithin(int fd, std::chrono::milliseconds within, std::string* got = nullptr) {
  timeval tv{};
  tv.tv_sec = within.count() / 1000;
  tv.tv_usec = (within.count() % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
    if (got) got->append(buf, static_cast<size_t>(n));
  }
}

}  // namespace support

// A client's end of a TCP connection to this machine's 127.0.0.1, for the
// tests of the window's loopback endpoint and for tools/endpoint_crowd.cpp.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace hesto {

// The address 127.0.0.1:`port`.
inline sockaddr_in loopback_address(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

// Connects `fd` (a TCP socket of the caller's, its options set) to
// 127.0.0.1:`port`, waiting for the connect: whether it connected (errno
// says why not).
inline bool connect_loopback(int fd, int port) {
  const sockaddr_in address = loopback_address(port);
  return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// A blocking TCP socket connected to 127.0.0.1:`port`; -1 when none could be
// made (errno says why).
inline int connect_to_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect_loopback(fd, port)) return fd;
  const int error = errno;
  ::close(fd);
  errno = error;
  return -1;
}

}  // namespace hesto

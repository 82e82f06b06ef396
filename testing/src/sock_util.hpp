/*
 * Turns address text into socket addresses and opens bound sockets, throwing std::runtime_error on
 * failure. The text form splits off the port and uses the ip-and-port form, as `bound_socket`
 * does; `local_port` then tells which port a socket really got.
 */
#pragma once
// Small socket helpers shared by the fake servers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

namespace mavu_testing::detail {

// Tries IPv4 first, then IPv6. `len` gets the size of the matching structure, which bind needs in
// place of the larger storage size.
inline sockaddr_storage socket_address(const std::string& ip, uint16_t port, socklen_t& len) {
  sockaddr_storage ss{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (::inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    len = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    len = sizeof(sockaddr_in6);
  } else {
    throw std::runtime_error("not an address: " + ip);
  }
  return ss;
}

// "203.0.113.80:80", "[2001:db8::1]:80".
inline sockaddr_storage socket_address(const std::string& text, socklen_t& len) {
  // The last colon separates the port, as an IPv6 host has colons of its own; its brackets are
  // removed below because inet_pton rejects them.
  auto colon = text.rfind(':');
  if (colon == std::string::npos) throw std::runtime_error("no port: " + text);
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  return socket_address(host, static_cast<uint16_t>(std::stoi(text.substr(colon + 1))), len);
}

// Reads errno, so call it before anything else can change it.
[[noreturn]] inline void sys_fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::system_category().message(errno));
}

inline int bound_socket(const std::string& ip, uint16_t port, int type) {
  socklen_t len = 0;
  auto ss = socket_address(ip, port, len);
  int fd = ::socket(ss.ss_family, type | SOCK_CLOEXEC, 0);
  if (fd < 0) sys_fail("socket");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    // Closing may overwrite errno, so the bind error is kept and restored for the message.
    int e = errno;
    ::close(fd);
    errno = e;
    sys_fail("bind " + ip + ":" + std::to_string(port));
  }
  return fd;
}

// Needed after binding to port 0, where the system picks the port.
inline uint16_t local_port(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
}

}  // namespace mavu_testing::detail

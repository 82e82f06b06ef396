/*
 * Opens TCP listening sockets and answers a small HTTP query for the device list. serve() accepts
 * connections, drops those that loopback_peer() does not find local, and gives each remaining
 * socket to its own detached thread. There request() reads the head, lets wants_devices() judge it
 * and writes one response before closing. The threads share the Daemon, which the shared_ptr
 * copied into each of them keeps alive.
 */
#include "mavu_usbd/info.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "mavu_base/json.hpp"
#include "mavu_base/log.hpp"
#include "mavu_base/utf8.hpp"

namespace mavu_usbd::mac {

std::string address_text(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(a->sin_port));
  }
  if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    ::inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    std::string out = "[";
    out += host;
    out += "]:";
    out += std::to_string(ntohs(a->sin6_port));
    return out;
  }
  return "?";
}

// Returns the peer's address as text if it is local, and nullopt if it is not or cannot be read.
// The descriptor stays open in both cases; closing it is up to the caller.
std::optional<std::string> loopback_peer(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
  bool ok = false;
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    ok = (ntohl(a->sin_addr.s_addr) >> 24) == 127;
  } else if (ss.ss_family == AF_INET6) {
    // Only ::1; an IPv4-mapped loopback is refused like any other address.
    ok = IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_addr);
  }
  std::string text = address_text(ss);
  if (!ok) {
    MAVU_WARN("mavu_usbd::mac", "refused non-local peer", {{"p", text}});
    return std::nullopt;
  }
  return text;
}

// Splits at the last colon, so "[::1]:8080" gives the host ::1, once the brackets are off, and the
// port 8080. An empty host listens on the wildcard address. The caller owns the returned
// descriptor; failures are thrown as Error.
int tcp_listen(const std::string& addr) {
  auto colon = addr.rfind(':');
  if (colon == std::string::npos) throw mavu_base::Error("invalid socket address");
  std::string host = addr.substr(0, colon), port = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  int g = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
  if (g != 0) throw mavu_base::Error(::gai_strerror(g));
  int last = EADDRNOTAVAIL;
  int fd = -1;
  // The first address that can be both bound and listened on wins. If none can, the error of the
  // last attempt is reported.
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      last = errno;
      continue;
    }
    // Lets a restarted program bind again while connections of the previous run are still in
    // TIME_WAIT.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) break;
    // Saved before close(), which may change errno.
    last = errno;
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(res);
  if (fd < 0) throw mavu_base::Error(std::strerror(last));
  return fd;
}

}  // namespace mavu_usbd::mac

namespace mavu_usbd::info {

// Judges the first line alone, split at white space. The HTTP version is not required, so "GET
// /devices" is enough, but the method and path must match exactly: "GET /devices?x=1" is not
// accepted.
bool wants_devices(std::string_view buf) {
  std::string text = mavu_base::utf8::lossy(buf);
  std::string_view line = text;
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    std::size_t j = i;
    while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j]))) ++j;
    if (j > i) words.push_back(line.substr(i, j - i));
    i = j;
  }
  return words.size() >= 2 && words[0] == "GET" && (words[1] == "/devices" || words[1] == "/devices/");
}

// The length must be the body's size in bytes, because the client uses it to know where the body
// ends.
std::string head_of(std::string_view status, std::size_t length) {
  return "HTTP/1.0 " + std::string(status) + "\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}

void request(mavu_usbip::conn::Conn conn, usb::Daemon& daemon) {
  conn.set_read_timeout(daemon.context().timings.info_read);
  std::string buf;
  uint8_t chunk[1024];
  for (;;) {
    if (buf.find("\r\n\r\n") != std::string::npos || buf.find("\n\n") != std::string::npos) break;
    // Taken before the read, so once the buffer has passed 8192 bytes one more read is made and
    // its data dropped. The buffer thus stays within 8192 + 1024 = 9216 bytes. An overlong or
    // cut-off head is still answered, from what has arrived.
    const bool full = buf.size() > 8192;
    std::size_t n = conn.read_some(chunk);
    if (n == 0 || full) break;
    buf.append(reinterpret_cast<const char*>(chunk), n);
  }
  std::string status = "404 Not Found", body = "{\"error\":\"not found\"}";
  if (wants_devices(buf)) {
    status = "200 OK";
    try {
      body = mavu_base::json::write(mavu_usbip::client::to_json(daemon.info()));
    } catch (const std::exception&) {
      body = "[]";
    }
  }
  conn.write_all(head_of(status, body.size()) + body);
  conn.close();
}

// Loops for the life of the process. An accepted descriptor is closed here if the peer is refused
// or no thread can be started; otherwise it passes to the connection object in the new thread.
void serve(int listener, std::shared_ptr<usb::Daemon> daemon) {
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (!mac::loopback_peer(fd)) {
      ::close(fd);
      continue;
    }
    try {
      std::thread([fd, daemon] {
        ::pthread_setname_np(::pthread_self(), "info-req");
        // An exception leaving a thread's function would end the whole process, so a client that
        // breaks off is caught and logged here.
        try {
          request(mavu_usbip::conn::Conn::tcp(fd), *daemon);
        } catch (const mavu_base::Error& e) {
          MAVU_DEBUG("mavu_usbd::info", "info request: " + std::string(e.what()));
        }
      }).detach();
    } catch (const std::system_error&) {
      ::close(fd);
    }
  }
}

}  // namespace mavu_usbd::info

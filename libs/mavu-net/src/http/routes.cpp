// The routes of the HTTPS client: vias_for decides the path, and the raced
// path's connector is connect_any_blocking with a finishing step that turns
// away the routes to avoid (TLS failed there) and sets TCP no-delay; curl's
// TLS runs on the winner afterwards.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include <algorithm>

#include "mavu_net/http.hpp"
#include "mavu_net/route.hpp"

namespace mavu_net::http {

std::string route_end(int fd) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return "?";
  char ip[INET6_ADDRSTRLEN] = {0};
  std::string out;
  if (peer.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(peer);
    ::inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    out = fmt::format("{}:{}", ip, ntohs(a.sin_port));
  } else if (peer.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(peer);
    ::inet_ntop(AF_INET6, &a.sin6_addr, ip, sizeof ip);
    out = fmt::format("[{}]:{}", ip, ntohs(a.sin6_port));
  } else {
    return "?";
  }
  char dev[IFNAMSIZ + 1] = {0};
  socklen_t dev_len = IFNAMSIZ;
  if (::getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, dev, &dev_len) == 0 && dev[0] != '\0')
    out += fmt::format(" dev {}", dev);
  return out;
}

Routes Routes::over(const route::RouteSettings& settings) {
  auto s = std::make_shared<const route::RouteSettings>(settings);
  Routes r;
  r.raced = [s](const std::string& host) { return route::vias_for(host, *s).size() > 1; };
  r.connect = [s](const std::string& host, uint16_t port, bool ipv4_only, std::chrono::milliseconds limit,
                  const std::vector<std::string>& avoid) -> int {
    auto finish = std::make_shared<const std::function<route::TcpStream(route::TcpStream, route::Deadline)>>(
        [avoid](route::TcpStream stream, route::Deadline) {
          // Failing the attempt lets the race go on to the other routes.
          if (std::find(avoid.begin(), avoid.end(), route_end(stream.fd())) != avoid.end())
            throw route::IoError(route::IoKind::other, "turned away: TLS failed on this route");
          int one = 1;
          (void)::setsockopt(stream.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // a failure is ignored
          return stream;
        });
    auto start = s->clock->now();
    try {
      auto [stream, via] = route::connect_any_blocking<route::TcpStream>(host, port, ipv4_only, limit, finish, *s);
      return stream.release();
    } catch (const route::IoError& e) {
      if (e.kind() == route::IoKind::timed_out) throw RaceTimedOut(e.to_string());
      // The race hands back its last failure also when its limit ran out;
      // for the client that is a connect time-out all the same.
      if (s->clock->now() - start >= limit) throw RaceTimedOut(host + ": connect timeout");
      throw;
    }
  };
  return r;
}

Routes Routes::system() { return over(route::RouteSettings::process()); }

}  // namespace mavu_net::http

// The routes of the HTTPS client: vias_for decides the path, and the raced
// path's connector is connect_any_blocking with a finishing step that only
// sets TCP no-delay; curl's TLS runs on the winner afterwards.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "mavu_net/http.hpp"
#include "mavu_net/route.hpp"

namespace mavu_net::http {

Routes Routes::over(const route::RouteSettings& settings) {
  auto s = std::make_shared<const route::RouteSettings>(settings);
  Routes r;
  r.raced = [s](const std::string& host) { return route::vias_for(host, *s).size() > 1; };
  r.connect = [s](const std::string& host, uint16_t port, bool ipv4_only, std::chrono::milliseconds limit) -> int {
    auto finish = std::make_shared<const std::function<route::TcpStream(route::TcpStream, route::Deadline)>>(
        [](route::TcpStream stream, route::Deadline) {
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

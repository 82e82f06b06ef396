#pragma once
// The agent's blocking HTTPS client (account service, update manifests and
// packages, crash reports, wallpaper upload): libcurl with a shared
// connection pool, whose connections follow the routes past a local VPN or
// proxy tunnel.
//
// Ordinary path: when the destination has a single route, curl resolves,
// connects and runs TLS by itself. Raced path: when the destination has more
// than one route (a bypass interface, MAVU_HTTP_PROXY, or both), a host name
// is pinned to the raced-path marker 0.0.0.0 so curl resolves nothing, and
// when curl asks for a new socket the routes are raced; the winning TCP
// stream (past the CONNECT exchange on a proxy route) is joined to curl's
// socket through a loopback relay (curl 7.88 cannot take a socket that is
// already connected) and curl's TLS runs over it with tls_config's settings.
// The TLS handshake therefore follows the race instead of running in each
// attempt, and the still-open test and socket time limits are curl's.
// A route can connect and then fail or stall in TLS (a captive portal, a
// broken middlebox): when that happens before the request left, the request
// races again without that route, within the same limits, so nothing is
// ever sent twice.
//
// Requests block their thread: call them from a blocking job of the runtime
// or from a plain thread. An Agent may be used by several threads at once.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mavu_base/clock.hpp"
#include "mavu_base/error.hpp"
#include "mavu_net/tls_config.hpp"

namespace mavu_net::route {
struct RouteSettings;
}

namespace mavu_net::http {

enum class IpFamily { Any, Ipv4Only };

// A complete client configuration, taken unchanged by agent().
struct Config {
  // Whole request, connect included; none: unlimited.
  std::optional<std::chrono::milliseconds> timeout{};
  // TCP connect; none: curl's own limit on the ordinary path, 30 s on the
  // raced path (see raced_connect_limit).
  std::optional<std::chrono::milliseconds> connect_timeout{};
  // A transfer that moves no byte for this long fails with a time-out.
  std::optional<std::chrono::milliseconds> idle_timeout{};
  std::string user_agent = "mavu-agent";
  // "http://host:port" of an HTTP proxy for every request; none: no proxy at
  // all (the environment's proxy variables are never read).
  std::optional<std::string> proxy{};
  IpFamily ip_family = IpFamily::Any;
  // curl's receive and upload buffers; both must be above zero.
  std::size_t input_buffer_size = 64 * 1024;
  std::size_t output_buffer_size = 64 * 1024;
  // Measures the raced path's handshake stall bound (raced_handshake_limit).
  std::shared_ptr<mavu_base::Clock> clock = mavu_base::Clock::system();
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;  // sent when not empty, or always for POST and PUT
};

// Receives the response body as it arrives; returning false aborts the
// transfer (an Io error).
using Sink = std::function<bool(std::span<const uint8_t>)>;
// The same, told the status of the response each block belongs to (a body
// that must not land where an error page would).
using StatusSink = std::function<bool(int status, std::span<const uint8_t>)>;

struct Response {
  int status = 0;
  Headers headers;   // of the final response, in order; names as sent
  std::string body;  // empty when a sink took the body
  // The first header of that name, compared without case.
  std::optional<std::string> header(std::string_view name) const;
};

// A request that got no response. Statuses of 400 and above are responses,
// not errors.
class HttpError : public mavu_base::Error {
 public:
  enum class Kind {
    TimedOut,      // the client's time-out: connect, overall or idle
    HostNotFound,  // the name did not resolve, or the URL has no host
    Io,            // refused or failed connects, TLS failures, broken transfers
    BadRequest,    // a malformed URL or an unsupported scheme
  };
  HttpError(Kind kind, std::string message) : Error(std::move(message)), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

const char* kind_name(HttpError::Kind kind);

// How requests find their routes. The default asks mavu_net::route; tests
// give their own.
struct Routes {
  // More than one route for this host (brackets already removed)?
  std::function<bool(const std::string& host)> raced;
  // Races the routes to host:port within `limit` and returns the connected
  // TCP socket (past the CONNECT exchange on a proxy route), TCP_NODELAY set,
  // in blocking mode; the caller owns it. A connection whose route_end is in
  // `avoid` counts as a failed attempt. Throws mavu_base::Error; a time-out
  // throws RaceTimedOut.
  std::function<int(const std::string& host, uint16_t port, bool ipv4_only, std::chrono::milliseconds limit,
                    const std::vector<std::string>& avoid)>
      connect;
  // vias_for and connect_any_blocking on these settings (copied).
  static Routes over(const route::RouteSettings& settings);
  // The same on RouteSettings::process().
  static Routes system();
};

// The failure of a race that ran out of time (as opposed to one whose
// attempts all failed).
class RaceTimedOut : public mavu_base::Error {
 public:
  using Error::Error;
};

// The connect time limit of the raced path: none → 30 s, otherwise the
// client's limit raised to at least 8 s (zero → 8 s).
std::chrono::milliseconds raced_connect_limit(std::optional<std::chrono::milliseconds> client);

// Names a connected socket's route by its far end: "address:port" of the
// peer (the proxy's on a proxy route), plus " dev <name>" when the socket is
// bound to a device; "?" when the socket has no peer.
std::string route_end(int fd);

// The longest a raced winner may take from being handed to curl until curl
// is ready to send the request (the TLS handshake, mostly); past it the
// route counts as failed in TLS.
inline constexpr std::chrono::milliseconds raced_handshake_limit{5000};

// What the resolver decides for one request.
enum class Path { Ordinary, Raced };
// BypassResolver: a configured proxy, a scheme other than http/https or a URL
// without host take the ordinary path; otherwise the raced path when the
// routes offer more than one way to the host.
Path choose_path(const Config& config, std::string_view url, const Routes& routes);

class Agent {
 public:
  // A buffered body.
  Response request(const Request& request) const;
  // The body goes to `sink`; the response's body stays empty.
  Response request(const Request& request, const Sink& sink) const;
  Response request_with_status(const Request& request, const StatusSink& sink) const;

  Response get(const std::string& url, Headers headers = {}) const {
    return request(Request{"GET", url, std::move(headers), {}});
  }

  const Config& config() const;

  // Raced connects made so far (tests).
  uint64_t raced_connects() const;

  struct State;

 private:
  friend Agent agent(Config config);
  friend Agent agent(Config config, Routes routes, std::shared_ptr<const TlsConfig> tls);
  explicit Agent(std::shared_ptr<State> state) : state_(std::move(state)) {}
  Response run(const Request& request, const Sink* sink, const StatusSink* status_sink) const;
  std::shared_ptr<State> state_;  // shared by copies: one pool
};

// A new agent with its own pool, on the system's routes and tls_config().
// Throws mavu_base::Error when the TLS configuration cannot be built or the
// buffer sizes are zero.
Agent agent(Config config);
// The same with given routes and TLS configuration.
Agent agent(Config config, Routes routes, std::shared_ptr<const TlsConfig> tls);

// Splits "scheme://[user@]host[:port]/..." into its parts (host without
// brackets, lower-case scheme); nullopt when there is no "://".
struct UrlParts {
  std::string scheme;
  std::string host;
  std::optional<uint16_t> port;
};
std::optional<UrlParts> parse_url(std::string_view url);

}  // namespace mavu_net::http

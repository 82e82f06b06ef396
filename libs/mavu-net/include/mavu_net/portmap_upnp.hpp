#pragma once
// Router port mapping by UPnP IGD (SSDP search, device description over
// HTTP, SOAP actions of the WAN connection services), and the front end that
// races every route (PCP/NAT-PMP per gateway, UPnP per network) and renews
// and removes mappings. Reduced forms: IPv4 and UDP only, IP address literals
// only, one HTTP exchange per TCP connection read to its end.
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mavu_rt/common.hpp"
#include "mavu_net/portmap.hpp"

namespace mavu_net::portmap {

// ---------------------------------------------------------------- UPnP IGD

struct UpnpTimings {
  std::chrono::milliseconds connect{2000};      // TCP connect of one HTTP exchange
  std::chrono::milliseconds read{3000};         // all of the reading of one answer
  std::chrono::milliseconds search_wait{1200};  // listening after each search datagram
  unsigned search_sends = 2;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Where an "http://" URL points: the host part as written, the address it
// names (IP literals only, port 80 by default) and the path. Throws "not
// http: {url}" or an address parse error.
struct HttpTarget {
  std::string host;  // as written in the URL
  boost::asio::ip::address address;
  uint16_t port = 80;
  std::string path;
};
HttpTarget http_target(std::string_view url);

// The request text http sends.
std::string http_request(std::string_view method, const HttpTarget& target, const Headers& headers,
                         std::string_view body);

// One HTTP/1.1 exchange on a new connection: the body of a "200" answer;
// otherwise "HTTP {status}: {errorCode}".
mavu_rt::awaitable<std::string> http(std::string url, std::string method, Headers headers, std::string body,
                                           UpnpTimings timings = {});

// The SOAP 1.1 envelope and the headers of one action.
std::string soap_envelope(std::string_view service, std::string_view action, std::string_view args);
Headers soap_headers(std::string_view service, std::string_view action);
mavu_rt::awaitable<std::string> soap(std::string control_url, std::string service, std::string action,
                                           std::string args, UpnpTimings timings = {});

struct SsdpAnswer {
  Ip4 gateway{};  // the device that answered
  std::string location;
};
// Searches from a socket bound to `local` (its multicast leaves by that
// address's interface); "UPnP: no gateway answered on {local}".
mavu_rt::awaitable<SsdpAnswer> ssdp_search(Ip4 local, UpnpTimings timings = {});

std::string add_port_mapping_args(uint16_t external_port, uint16_t internal_port, const Ip4& local,
                                  std::chrono::seconds lease);
std::string delete_port_mapping_args(uint16_t external_port);

// AddPortMapping; the lease granted (the one asked, or 0 after fault 725,
// which routers send when they accept permanent leases only).
mavu_rt::awaitable<std::chrono::seconds> upnp_add(std::string control_url, std::string service, Ip4 local,
                                                        uint16_t internal_port, uint16_t external_port,
                                                        std::chrono::seconds lease, UpnpTimings timings = {});

// The whole procedure for one local address: search, description, external
// address, AddPortMapping. The description and the control URL are fetched
// only from the device that answered the search.
mavu_rt::awaitable<Mapping> upnp_map(Ip4 local, uint16_t port, std::chrono::seconds lease,
                                           UpnpTimings timings = {});

// DeletePortMapping of a UPnP mapping ("no control URL" without its upnp part).
mavu_rt::awaitable<void> upnp_delete(Mapping mapping, UpnpTimings timings = {});

// ---------------------------------------------------------------- front end

struct PortmapTimings {
  Timings pcp;
  UpnpTimings upnp;
  std::chrono::milliseconds remove_limit{2000};
};

inline constexpr std::chrono::seconds kLease{1800};

// Finds the local networks and races every route for `internal_port`.
mavu_rt::awaitable<std::optional<Mapping>> map(uint16_t internal_port, PortmapTimings timings = {});
// Races one PCP/NAT-PMP task per gateway and one UPnP task per network; the
// first mapping wins and the rest are cancelled.
mavu_rt::awaitable<std::optional<Mapping>> map_with(std::vector<LocalNetwork> networks,
                                                          uint16_t internal_port, std::chrono::seconds lease,
                                                          PortmapTimings timings = {});
mavu_rt::awaitable<Mapping> renew(Mapping mapping, PortmapTimings timings = {});
// Never fails; logs "port mapping removed" with ok false on an error or
// after remove_limit.
mavu_rt::awaitable<void> remove(Mapping mapping, PortmapTimings timings = {});

// The race behind map_with, for any routes: each racer is started as its own
// task. A racer that still brings a mapping after the race was decided (or
// after the caller gave up) hands it to `late`, in a task of its own.
using Racer = std::function<mavu_rt::awaitable<Mapping>()>;
using LateMapping = std::function<mavu_rt::awaitable<void>(Mapping)>;
mavu_rt::awaitable<std::optional<Mapping>> race(std::vector<Racer> racers, LateMapping late);

}  // namespace mavu_net::portmap

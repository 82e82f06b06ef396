#pragma once
// What the host learns about its NAT from STUN answers: the mapping
// behaviour and, for a symmetric NAT, how it hands out public ports. The
// arithmetic and the record are here; the exchanges that feed them run over
// the node's shared socket.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mavu_rt/common.hpp"
#include "mavu_net/addr.hpp"
#include "mavu_net/node.hpp"
#include "mavu_net/route.hpp"
#include "mavu_net/stun.hpp"
#include "mavu_proto/signal.hpp"

namespace mavu_net::turn {

struct NatDetails {
  // Public ports per second handed out between two fresh sockets, not counting
  // the second socket's own; only when in_order is true.
  std::optional<uint32_t> port_rate;
  // A second fresh socket got a public port 1 to 3000 above the first one's.
  std::optional<bool> in_order;
  std::optional<mavu_proto::NatMapping> mapping;
  friend bool operator==(const NatDetails&, const NatDetails&) = default;
};

// The last details a probe found. Absent until a probe with at least two
// answers has finished; never cleared.
class DetailsRecord {
 public:
  // A copy, or the empty record while nothing was stored.
  NatDetails get() const;
  std::optional<NatDetails> stored() const;
  void store(const NatDetails& d);

 private:
  mutable std::mutex mu_;
  std::optional<NatDetails> value_;
};

// The process-wide record.
DetailsRecord& DETAILS();
// DETAILS().get().
NatDetails nat_details();

// ---- the pure steps of the probe

// The verdict from the answers of up to three servers (canonical form):
// unknown with fewer than two, false when all are equal, else true.
std::optional<bool> symmetric_from(std::span<const SocketAddr> answers);

// The second server of the mapping test: the first server's host, a colon and
// its port plus one (16-bit, wrapping), without a scheme. nullopt when the
// first text does not parse.
std::optional<std::string> next_port_server(std::string_view first);

// The mapping test's result from the answers of the first server and of the
// same host on the next port: address when equal (canonical form), port when not.
mavu_proto::NatMapping mapping_from(const SocketAddr& first, const SocketAddr& next_port);

struct PortAllocation {
  bool in_order = false;
  std::optional<uint32_t> port_rate;
  friend bool operator==(const PortAllocation&, const PortAllocation&) = default;
};
// Two fresh sockets' public ports, `elapsed_s` apart: in order when the second
// lies 1 to 3000 above the first (16-bit difference); then the rate is
// (delta - 1) / max(elapsed, 0.05 s), rounded half away from zero.
PortAllocation port_allocation(uint16_t first, uint16_t second, double elapsed_s);

// The details from the tests' outcomes; a missing answer leaves its fields absent.
NatDetails details_from(const std::optional<SocketAddr>& mapping_first,
                        const std::optional<SocketAddr>& mapping_next,
                        const std::optional<SocketAddr>& fresh_first,
                        const std::optional<SocketAddr>& fresh_second, double elapsed_s);

// ---- settings

// The STUN servers used when the signalling server names none: an IPv4
// literal first, then three names; the third on another port than 3478.
std::vector<std::string> default_stun_servers();

// What discovery reads besides the node: the server list in force when a
// list is empty, the system resolver, the direct resolvers and the tunnel
// probe past a local VPN or proxy, and the physical interface's re-check.
struct TurnSettings {
  std::vector<std::string> builtin_servers = default_stun_servers();
  // The system resolver (null: getaddrinfo); tests give a table.
  std::function<std::vector<SocketAddr>(const std::string& host, uint16_t port)> system_lookup;
  // resolve_direct's resolvers and timings, and the tunnel probe.
  route::RouteSettings route = route::RouteSettings::process();
  // probe_physical: rounds, the wait of each, the whole limit.
  int physical_rounds = 3;
  std::chrono::milliseconds physical_wait{600};
  std::chrono::milliseconds physical_limit{5000};
  // A given-up bypass is tried again after this long.
  std::chrono::seconds recheck{300};
  // reflexive's limit per server.
  std::chrono::milliseconds per_server{4000};
};

// The process's settings (a copy); replaced as a whole.
TurnSettings turn_settings();
void set_turn_settings(TurnSettings settings);

// A copy of `servers`, or the built-in list when it is empty.
std::vector<std::string> stun_or_default(const std::vector<std::string>& servers);
std::vector<std::string> stun_or_default(const std::vector<std::string>& servers, const TurnSettings& settings);

// ---- Binding transactions from the node's shared socket

// The address of a STUN server: the system resolver's first IPv4 answer,
// else its first answer. Errors: "resolve {host}" around the resolver's
// failure, "{host}: no address".
mavu_rt::awaitable<SocketAddr> resolve(std::string host, uint16_t port);
// The same; while the node's socket is bound past a tunnel and every answer
// is a fake address of a local proxy's DNS, the host is resolved again by
// our own DNS over that interface, and its first address wins.
mavu_rt::awaitable<SocketAddr> resolve(std::shared_ptr<node::Node> node, std::string host, uint16_t port);
// The rule with the bypass interface given (0: none) and the settings' resolvers.
mavu_rt::awaitable<SocketAddr> resolve_past(std::string host, uint16_t port, uint32_t bypass,
                                                  TurnSettings settings);

// The retransmission schedule of one transaction: first wait, cap, sends.
struct TransactTimings {
  std::chrono::milliseconds first_wait{200};
  std::chrono::milliseconds max_wait{1600};
  int sends = 6;
};

// The waits after each send: the first wait, doubled each time up to the cap.
std::vector<std::chrono::milliseconds> transact_waits(const TransactTimings& t);

// One Binding request to `server` (already resolved) from the node's socket,
// sent again on the schedule until a response from that address with the
// request's transaction id arrives. Timers run on the runtime's clock.
// Errors: the send's error, a closed datagram stream, "{server}: no STUN response".
mavu_rt::awaitable<stun::Message> transact(std::shared_ptr<node::Node> node, SocketAddr server,
                                                 stun::Message request, TransactTimings timings = {});

// One Binding transaction with the server a text names; the mapped address as
// read. An error response is a failure of that server. Errors: "bad STUN
// server {text}", the resolver's, transact's, "STUN error response from {server}",
// "STUN response without address".
mavu_rt::awaitable<SocketAddr> stun_binding(std::shared_ptr<node::Node> node, std::string server);

// ---- discovery and the mapping probe

// The node socket's public address (canonical) from the first of the servers
// to answer, each given `per_server`; nullopt when none does.
mavu_rt::awaitable<std::optional<SocketAddr>> reflexive(
    std::shared_ptr<node::Node> node, std::vector<std::string> servers,
    std::chrono::milliseconds per_server = std::chrono::seconds(4));

// The public address (canonical) of a fresh IPv4 socket, which leaves the
// way the node's socket does; nullopt when nothing answers within `limit`.
// The answer's source is not checked.
mavu_rt::awaitable<std::optional<SocketAddr>> fresh_reflexive(std::shared_ptr<node::Node> node,
                                                                    std::vector<std::string> servers,
                                                                    std::chrono::milliseconds limit);

// Whether a STUN answer arrives through a socket bound to `interface`
// (any answer counts, an error response too); servers are resolved by our
// own DNS over that interface only. Logs the result.
mavu_rt::awaitable<bool> probe_physical(uint32_t interface, std::vector<std::string> servers,
                                              TurnSettings settings = turn_settings());

// The steps discover_reflexive takes, as seams.
struct DiscoverSteps {
  std::function<mavu_rt::awaitable<std::optional<SocketAddr>>()> reflexive;
  std::function<mavu_rt::awaitable<bool>(uint32_t interface)> probe_physical;
  std::function<route::TunnelState()> tunnel_state;
  std::chrono::seconds recheck{300};
};

// The node socket's public address, deciding on the way whether peer
// traffic stays bound to the physical interface past a tunnel: the bypass
// is given up when STUN answers only come the other way, and tried again at
// most once per `recheck` when a given-up interface answers again.
mavu_rt::awaitable<std::optional<SocketAddr>> discover_reflexive(std::shared_ptr<node::Node> node,
                                                                       std::vector<std::string> servers,
                                                                       TurnSettings settings = turn_settings());
mavu_rt::awaitable<std::optional<SocketAddr>> discover_on(mux::MuxSocket& socket, bool no_servers,
                                                                DiscoverSteps steps);

// The host's candidates: the node's host candidates, then the reflexive
// address and the address the router mapped for the node's socket (each as
// server-reflexive, unless an equal address is already there).
std::vector<mavu_proto::Candidate> gathered(std::vector<mavu_proto::Candidate> host,
                                            const std::optional<SocketAddr>& srflx,
                                            const std::optional<SocketAddr>& mapped);
mavu_rt::awaitable<std::vector<mavu_proto::Candidate>> gather_candidates(
    std::shared_ptr<node::Node> node, std::vector<std::string> servers, std::function<std::optional<SocketAddr>()> mapped,
    TurnSettings settings = turn_settings());

// Logs an error when a fresh socket's public IP is not the node socket's.
// True when it logged.
bool check_fresh_ip(const SocketAddr& fresh, const std::optional<SocketAddr>& known);

// The timings of the probe's steps.
struct ProbeTimings {
  std::chrono::milliseconds mapping_limit{1500};
  std::chrono::milliseconds fresh_limit{800};
  std::chrono::milliseconds fresh_gap{500};
};

// The details of a symmetric NAT: the mapping test (the first server and
// the same host on the next port), then the port allocation test (two fresh
// sockets `fresh_gap` apart).
mavu_rt::awaitable<NatDetails> symmetric_details(std::shared_ptr<node::Node> node,
                                                       std::vector<std::string> servers,
                                                       std::optional<SocketAddr> known_ip,
                                                       ProbeTimings timings = {});

// Whether the NAT maps the node socket to different public addresses for
// different servers (the first three), within `limit`; unknown with fewer
// than two answers. With two or more, the details go into `record`.
mavu_rt::awaitable<std::optional<bool>> probe_mapping(std::shared_ptr<node::Node> node,
                                                            std::vector<std::string> servers,
                                                            std::chrono::milliseconds limit,
                                                            DetailsRecord& record = DETAILS(),
                                                            ProbeTimings timings = {});

// ---- the NATs in front of us

// What a datagram with one TTL met on its way to a STUN server: nothing
// (no answer, or an ICMP error we cannot place), a router of ours (a
// private, shared-address-space or link-local address sent the time-exceeded
// error), a public router, or the server itself.
enum class Hop { Silent, Ours, Public, Reached };
// The class of a router by the address its time-exceeded error came from.
Hop hop_of(const SocketAddr& router);
// The TTL of an opener from what TTL 1, 2, ... met (by_ttl[0] is TTL 1):
// the first that met a public router or the server, so an opener passes
// every router of ours and dies at the first public one; at most
// raw::kMaxOpenerHops. nullopt when neither was met.
std::optional<uint8_t> opener_hops_from(std::span<const Hop> by_ttl);

// Sends Binding requests with TTL 1 to raw::kMaxOpenerHops to the first of
// the servers that resolves to IPv4, each from a fresh socket that leaves
// the way the node's socket does, and reads the ICMP time-exceeded errors
// and answers until `limit`. A result is stored in the node's socket
// (MuxSocket::set_opener_hops) and logged; with none the socket keeps what
// it had.
mavu_rt::awaitable<std::optional<uint8_t>> learn_opener_hops(std::shared_ptr<node::Node> node,
                                                             std::vector<std::string> servers,
                                                             std::chrono::milliseconds limit);

// ---- keep-alive

struct KeepaliveTimings {
  std::chrono::milliseconds tick{15'000};
  std::chrono::milliseconds refresh{600'000};  // targets older than this are resolved again
  std::chrono::milliseconds resolve_limit{3'000};
};

// Keeps the node socket's NAT mapping open: one Binding indication, sent at
// every tick (the first at once) to at most two IPv4 addresses of the
// servers. Runs until its task is stopped; never fails.
mavu_rt::awaitable<void> nat_keepalive(std::vector<std::string> servers, std::shared_ptr<node::Node> node,
                                             KeepaliveTimings timings = {});

}  // namespace mavu_net::turn

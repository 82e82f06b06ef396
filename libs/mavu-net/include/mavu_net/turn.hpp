#pragma once
// What the host learns about its NAT from STUN answers: the mapping
// behaviour and, for a symmetric NAT, how it hands out public ports. The
// arithmetic and the record are here; the exchanges that feed them run over
// the node's shared socket.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mavu_base/rt/common.hpp"
#include "mavu_net/addr.hpp"
#include "mavu_net/node.hpp"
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

// ---- Binding transactions from the node's shared socket

// The address of a STUN server: the system resolver's first IPv4 answer,
// else its first answer. Errors: "resolve {host}" around the resolver's
// failure, "{host}: no address".
mavu_base::rt::awaitable<SocketAddr> resolve(std::string host, uint16_t port);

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
mavu_base::rt::awaitable<stun::Message> transact(std::shared_ptr<node::Node> node, SocketAddr server,
                                                 stun::Message request, TransactTimings timings = {});

// One Binding transaction with the server a text names; the mapped address as
// read. An error response is a failure of that server. Errors: "bad STUN
// server {text}", the resolver's, transact's, "STUN error response from {server}",
// "STUN response without address".
mavu_base::rt::awaitable<SocketAddr> stun_binding(std::shared_ptr<node::Node> node, std::string server);

// ---- discovery and the mapping probe

// The node socket's public address (canonical) from the first of the servers
// to answer, each given `per_server`; nullopt when none does.
mavu_base::rt::awaitable<std::optional<SocketAddr>> reflexive(
    std::shared_ptr<node::Node> node, std::vector<std::string> servers,
    std::chrono::milliseconds per_server = std::chrono::seconds(4));

// The public address (canonical) of a fresh IPv4 socket, which leaves the
// way the node's socket does; nullopt when nothing answers within `limit`.
// The answer's source is not checked.
mavu_base::rt::awaitable<std::optional<SocketAddr>> fresh_reflexive(std::shared_ptr<node::Node> node,
                                                                    std::vector<std::string> servers,
                                                                    std::chrono::milliseconds limit);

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
mavu_base::rt::awaitable<NatDetails> symmetric_details(std::shared_ptr<node::Node> node,
                                                       std::vector<std::string> servers,
                                                       std::optional<SocketAddr> known_ip,
                                                       ProbeTimings timings = {});

// Whether the NAT maps the node socket to different public addresses for
// different servers (the first three), within `limit`; unknown with fewer
// than two answers. With two or more, the details go into `record`.
mavu_base::rt::awaitable<std::optional<bool>> probe_mapping(std::shared_ptr<node::Node> node,
                                                            std::vector<std::string> servers,
                                                            std::chrono::milliseconds limit,
                                                            DetailsRecord& record = DETAILS(),
                                                            ProbeTimings timings = {});

// ---- keep-alive

struct KeepaliveTimings {
  std::chrono::milliseconds tick{15'000};
  std::chrono::milliseconds refresh{600'000};  // targets older than this are resolved again
  std::chrono::milliseconds resolve_limit{3'000};
};

// Keeps the node socket's NAT mapping open: one Binding indication, sent at
// every tick (the first at once) to at most two IPv4 addresses of the
// servers. Runs until its task is stopped; never fails.
mavu_base::rt::awaitable<void> nat_keepalive(std::vector<std::string> servers, std::shared_ptr<node::Node> node,
                                             KeepaliveTimings timings = {});

}  // namespace mavu_net::turn

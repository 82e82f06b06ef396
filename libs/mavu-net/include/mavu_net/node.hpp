#pragma once
// A QUIC node: the shared UDP socket, the QUIC endpoint on it with the
// node's transport settings and server identity, and the broadcast of the
// non-QUIC datagrams the socket receives. Also the environment switches that
// choose the congestion controller and restrict the addresses we offer.
//
// Environment: every switch is read through an Env, so tests pass a table
// instead of changing the process environment. MAVU_CC and MAVU_CC_LOSS are
// read once, when a node is made; MAVU_ONLY and MAVU_NO_IPV6 at each call.
//
// Congestion control: our QUIC stack (ngtcp2 0.12.1) runs only its own BBR,
// CUBIC and NewReno and has no initial-window setting. MAVU_CC is parsed in
// full; "cubic-loss" runs CUBIC, "bbr-loss" and every "fixed" form run BBR
// (our LossAware and Fixed exist as tested logic in cc.hpp), and every kind
// runs with ngtcp2's initial window. A node says so in one warning at start.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mavu_base/env.hpp"
#include "mavu_rt/broadcast.hpp"
#include "mavu_rt/task.hpp"
#include "mavu_crypto/identity.hpp"
#include "mavu_net/addr.hpp"
#include "mavu_net/mux.hpp"
#include "mavu_net/quic.hpp"
#include "mavu_proto/candidate.hpp"

namespace mavu_net::node {

// The environment seam; node code reads MAVU_CC and friends through it.
using mavu_base::Env;

// ---------------------------------------------------------------- congestion control

// The controller kinds, numbered as the transport settings number them.
enum class CcKind : uint8_t { Bbr = 0, Cubic = 1, NewReno = 2, CubicLoss = 3, BbrLoss = 4, Fixed = 5 };

inline constexpr uint64_t kDefaultFixedRate = 2'000'000;  // bytes per second
inline constexpr uint64_t kBbrInitialWindow = 2'097'152;
inline constexpr uint64_t kCubicInitialWindow = 12'000;
inline constexpr uint64_t kNewRenoInitialWindow = 12'000;
inline constexpr double kDefaultLossThresh = 0.08;

struct CcChoice {
  CcKind kind = CcKind::Bbr;
  uint64_t rate = kDefaultFixedRate;  // used by Fixed only
  friend bool operator==(const CcChoice&, const CcChoice&) = default;
};

// "bbr", "cubic", "newreno", "cubic-loss", "bbr-loss", "fixed".
std::string_view cc_name(CcKind kind);

// MAVU_CC's value (nullopt = unset), compared exactly.
CcChoice cc_from(const std::optional<std::string>& value);
CcChoice cc_choice(const Env& env = Env::process());

// MAVU_CC_LOSS's value: percent, as a fraction; 0.08 when unset or unparsable.
double loss_thresh_from(const std::optional<std::string>& value);
double loss_thresh(const Env& env = Env::process());

// The node's transport settings for one controller choice: what was asked
// and what the endpoint really runs.
struct TransportConfig {
  CcChoice asked;
  double loss_thresh = kDefaultLossThresh;  // for the LossAware kinds
  uint64_t asked_initial_window = 0;
  // What the endpoint runs: `settings.congestion` is the controller that is
  // active; `settings.initial_window` holds the window asked for, which
  // ngtcp2 does not apply (see quic::not_applied).
  quic::TransportSettings settings;

  // The controller that runs ("bbr", "cubic", "newreno").
  std::string_view running_name() const;
  // The initial window ngtcp2 starts every connection with.
  uint64_t running_initial_window() const;
  // "congestion controller: asked ..., runs ..." when the kind or the initial
  // window asked for is not what runs; nullopt when both are.
  std::optional<std::string> cc_warning() const;
};

// The shared transport settings with the given controller. The loss threshold
// comes from MAVU_CC_LOSS in `env`.
std::shared_ptr<const TransportConfig> transport_config_with(CcKind kind, uint64_t rate,
                                                             const Env& env = Env::process());

// ---------------------------------------------------------------- address kinds

enum class Only { Any, Lan, Ipv6, Srflx, Relay };
// MAVU_ONLY's value: "lan", "ipv6", "srflx", "relay"; anything else is Any.
Only only_from(const std::optional<std::string>& value);

// Whether MAVU_ONLY allows a candidate of this kind and address.
bool kind_allowed(mavu_proto::CandidateKind kind, const SocketAddr& addr, const Env& env = Env::process());
bool kind_allowed(mavu_proto::CandidateKind kind, const mavu_proto::SocketAddr& addr,
                  const Env& env = Env::process());
// MAVU_NO_IPV6 is exactly "1".
bool no_ipv6(const Env& env = Env::process());

// One address of a system network interface.
struct InterfaceAddr {
  std::string name;
  uint32_t index = 0;
  SocketAddr addr;  // port 0
};
// The system's interface addresses, in the system's order; empty on failure.
std::vector<InterfaceAddr> interface_addrs();

// The host candidates for a socket on `port`: the rules of local_candidates
// applied to a given interface list (dual_stack and bound_if as the socket has them).
std::vector<mavu_proto::Candidate> host_candidates(std::span<const InterfaceAddr> addrs, uint16_t port,
                                                   bool dual_stack, uint64_t bound_if, const Env& env);

mavu_proto::SocketAddr to_proto(const SocketAddr& a);

// ---------------------------------------------------------------- the node

using RawSubscriber = mavu_rt::broadcast::Receiver<mux::RawDatagram>;
inline constexpr size_t kRawCapacity = 256;

class Node {
 public:
  // Binds the shared socket on `port` and starts the endpoint and the raw
  // forwarder on the calling thread's runtime (the process-wide one when
  // called from elsewhere). With a protocol list the node
  // accepts connections with `identity` as its certificate; without one it
  // only connects out. Throws the first error of binding, TLS configuration
  // and endpoint creation, leaving nothing running.
  static std::shared_ptr<Node> create(std::shared_ptr<const mavu_crypto::Identity> identity, uint16_t port,
                                      std::optional<std::vector<mavu_crypto::Bytes>> protocols,
                                      Env env = Env::process());
  // Destroying a node without shutdown is safe: its tasks end in the background.
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  const std::shared_ptr<quic::Endpoint>& endpoint() const { return endpoint_; }
  const std::shared_ptr<mux::MuxSocket>& mux() const { return mux_; }
  const std::shared_ptr<const mavu_crypto::Identity>& identity() const { return identity_; }
  // The settings of accepted connections; null without a protocol list.
  const std::shared_ptr<const TransportConfig>& transport() const { return transport_; }

  // A receiver of the non-QUIC datagrams that arrive from now on.
  RawSubscriber subscribe_raw() const { return raw_.subscribe(); }
  // The host candidates: IPv6 first, then IPv4, each in the system's order.
  std::vector<mavu_proto::Candidate> local_candidates() const;
  // The socket's local port; 0 when it cannot be read.
  uint16_t port() const;
  // Closes the endpoint's connections, then waits until the node's tasks (the
  // endpoint's receive loop and writers, the raw forwarder) have ended.
  mavu_rt::awaitable<void> shutdown();

 private:
  Node(std::shared_ptr<const mavu_crypto::Identity> identity, Env env);

  std::shared_ptr<const mavu_crypto::Identity> identity_;
  Env env_;
  std::shared_ptr<mux::MuxSocket> mux_;
  std::shared_ptr<const TransportConfig> transport_;
  std::shared_ptr<quic::Endpoint> endpoint_;
  mavu_rt::broadcast::Sender<mux::RawDatagram> raw_{kRawCapacity};
  mavu_rt::TaskGuard forwarder_;
};

}  // namespace mavu_net::node

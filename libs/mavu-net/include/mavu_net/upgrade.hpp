#pragma once
// The path upgrade: moves a running QUIC connection onto a direct UDP path
// below QUIC. Both ends talk over one unidirectional stream each, probe
// candidate socket pairs with authenticated raw datagrams (type 4) from the
// shared socket and from side sockets, and once a pair answers reliably the
// shared socket's alias sends the peer's QUIC datagrams there; QUIC keeps
// its peer address and never learns of the change. The controller decides;
// the host (the agent) answers probes and follows.
//
// The Engine is the decision logic of one upgrade, driven by the driver's
// events. It reaches the network only through the Net seam (probes, side
// sockets, aliases, messages to the peer), so tests wire two Engines back
// to back in memory and drive them on a manual clock.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "mavu_base/clock.hpp"
#include "mavu_base/env.hpp"
#include "mavu_rt/mpsc.hpp"
#include "mavu_rt/task.hpp"
#include "mavu_rt/watch.hpp"
#include "mavu_net/addr.hpp"
#include "mavu_net/mux.hpp"
#include "mavu_net/pace.hpp"
#include "mavu_net/raw.hpp"
#include "mavu_net/upgrade_msg.hpp"

namespace mavu_net::node {
class Node;
}
namespace mavu_net::quic {
class Connection;
}

namespace mavu_net::upgrade {

using raw::Role;
using Instant = mavu_base::Clock::Instant;
using Bytes = std::vector<uint8_t>;
using Key = std::array<uint8_t, 32>;

inline constexpr std::string_view kKeyLabel = "mavu path upgrade v1";
inline constexpr uint16_t kNoSide = 0xFFFF;  // echo of a request; Pair back to the relay
inline constexpr size_t kPadded = 1200;
inline constexpr size_t kBig = 1000;
// At most this many punching targets per upgrade, and this many more that
// the peer's probes taught us (a router that rebinds moves the peer's public
// port), the oldest learnt one giving way.
inline constexpr size_t kMaxTargets = 16;
inline constexpr size_t kLearntTargets = 4;

struct Params {
  Role role = Role::Host;
  std::optional<bool> me_symmetric;
  std::optional<SocketAddr> public_addr;
  std::vector<std::string> stun_servers;
  std::vector<SocketAddr> peer_addrs;
  // Addresses the connection may be relayed through besides its initial
  // address (a relay, the peer's relayed candidates): never a direct path.
  std::vector<SocketAddr> relays;
};

struct State {
  std::optional<SocketAddr> direct;
  std::optional<std::string> step;  // "punch" or "birthday"
  uint32_t probes = 0;
  uint32_t side_packets = 0;
  friend bool operator==(const State&, const State&) = default;
};

// HMAC-SHA1 over "mavu probe", attempt, side, echo (little-endian), the
// answer flag and the role byte; the first 8 bytes of the MAC as a
// little-endian u64.
uint64_t tag(const Key& key, uint32_t attempt, uint16_t side, uint16_t echo, bool answer, uint8_t role);

// MAVU_ONLY = "srflx": only public IPv4 addresses.
bool only_allows(const SocketAddr& addr, const mavu_base::Env& env = mavu_base::Env::process());

// 0.0.0.0/8-style unusable destinations: unspecified, multicast, broadcast.
bool punchable(const SocketAddr& addr);

// The peer's public address: its Hello's, when that is IPv4 and one of the
// candidate IPs; else the first public IPv4 candidate.
std::optional<SocketAddr> resolve_peer_public(const std::optional<SocketAddr>& hello_public,
                                              std::span<const SocketAddr> peer_addrs);
// The punching targets: candidates (canonical; IPv6 left out with no_ipv6;
// only what only_allows takes; never unspecified, multicast or broadcast),
// then the peer's public address unless already there; at most kMaxTargets.
std::vector<SocketAddr> punch_targets(std::span<const SocketAddr> peer_addrs,
                                      const std::optional<SocketAddr>& peer_public, bool no_ipv6,
                                      const mavu_base::Env& env);

struct Seen {
  SocketAddr addr;
  Instant since;
  Instant last;
};

struct DirectPair {
  SocketAddr addr;
  uint16_t ctrl_k = 0;
  uint16_t host_k = 0;
};

// (my_k, peer_k, address): the key of the pair maps.
struct PairKey {
  uint16_t my_k = 0;
  uint16_t peer_k = 0;
  SocketAddr addr;
  friend bool operator==(const PairKey&, const PairKey&) = default;
};
bool operator<(const PairKey& a, const PairKey& b);
struct RepliedKey {
  uint16_t my_k = 0;
  SocketAddr addr;
  bool big = false;
  friend bool operator==(const RepliedKey&, const RepliedKey&) = default;
};
bool operator<(const RepliedKey& a, const RepliedKey& b);

// One side socket of a birthday round: its socket and its reader. Dropping
// it gives its place in the open count back and stops the reader.
struct Side {
  uint16_t id = 0;
  std::shared_ptr<mux::AuxSocket> aux;  // null in in-memory tests
  mavu_rt::TaskGuard reader;
  std::atomic<uint32_t>* open = nullptr;
  Side() = default;
  Side(uint16_t id, std::shared_ptr<mux::AuxSocket> aux, mavu_rt::TaskGuard reader,
       std::atomic<uint32_t>* open);
  Side(Side&&) noexcept;
  Side& operator=(Side&&) = delete;
  ~Side();
};

struct Birthday {
  std::vector<uint16_t> ports;
  size_t next = 0;
  Instant start;
  Instant deadline;
  std::optional<Instant> hit;
  SocketAddr target;
  uint32_t attempt = 0;
  uint32_t probes = 0;
  uint32_t side_packets = 0;
  uint16_t cursor = 0;
  bool me_side = false;
  bool counter_used = false;
};

using ProbeQueue = mavu_rt::mpsc::UnboundedSender<std::pair<SocketAddr, Bytes>>;
using ProbeQueueRx = mavu_rt::mpsc::Receiver<std::pair<SocketAddr, Bytes>>;

// What the Engine does to the world.
class Net {
 public:
  virtual ~Net() = default;
  // One datagram beside QUIC from the shared socket; errors ignored. `hops`
  // limits this datagram's TTL (an opener).
  virtual void send_raw(const SocketAddr& to, std::span<const uint8_t> bytes, std::optional<uint8_t> hops) = 0;
  // One datagram from a side socket without waiting; errors ignored.
  virtual void send_side(const Side& side, const SocketAddr& to, std::span<const uint8_t> bytes,
                         std::optional<uint8_t> hops) = 0;
  virtual void set_alias(const SocketAddr& peer, const Side* side, const SocketAddr& target) = 0;
  virtual void clear_alias(const SocketAddr& peer) = 0;
  virtual bool alias_taken(const SocketAddr& addr, const SocketAddr& peer) const = 0;
  virtual void send_msg(Msg m) = 0;
  // Opens a side socket towards `peer` with its reader; throws on failure.
  virtual Side open_side(const SocketAddr& peer, uint16_t id) = 0;
  // Starts the paced sender on the queue (it decrements `queued` per send).
  virtual void start_prober(ProbeQueueRx rx, std::shared_ptr<std::atomic<uint64_t>> queued) = 0;
  // Starts the birthday round's port-counter task for `attempt`.
  virtual void start_port_counter(uint32_t attempt) = 0;
  // The TTL of an opener: enough to pass every NAT of ours and no further.
  virtual uint8_t opener_hops() const { return raw::kOpenerHops; }
};

// Clears the alias of `addr` when dropped.
struct AliasGuard {
  SocketAddr addr;
  Net* net = nullptr;
  AliasGuard(SocketAddr a, Net* n) : addr(a), net(n) {}
  AliasGuard(const AliasGuard&) = delete;
  AliasGuard& operator=(const AliasGuard&) = delete;
  ~AliasGuard() {
    if (net) net->clear_alias(addr);
  }
};

// The process-wide count of side sockets reserved or open, of both kinds.
inline constexpr uint32_t kMaxSideSockets = 128;
inline constexpr uint32_t kMaxSidePerCall = 64;
// Reserves up to min(128 - open, 64) places; returns how many.
uint32_t reserve_sides(std::atomic<uint32_t>& open);

struct EngineInit {
  Role role = Role::Host;
  std::vector<std::string> stun_servers;
  std::vector<SocketAddr> targets;
  SocketAddr alias_key;
  SocketAddr initial_addr;
  // Besides initial_addr, the addresses the connection is relayed through.
  std::vector<SocketAddr> relays;
  std::optional<SocketAddr> peer_public;
  Key key{};
  std::optional<bool> me_symmetric;
  std::optional<bool> peer_symmetric;
  std::shared_ptr<mavu_base::Clock> clock;  // null: the system clock
  mavu_base::Env env = mavu_base::Env::process();
  pace::Budget* budget = nullptr;          // null: the process-wide one
  std::atomic<uint32_t>* open = nullptr;   // null: side::OPEN
};

class Engine {
 public:
  Engine(EngineInit init, Net& net, mavu_rt::watch::Sender<State> state_tx);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  void on_msg(const Msg& m);
  void on_raw(uint16_t my_k, const SocketAddr& source, std::span<const uint8_t> datagram);
  void on_fresh(uint32_t attempt, std::optional<uint16_t> port, bool mine);
  void on_tick();
  void start_punch(uint32_t attempt);
  void switch_to(const DirectPair& pair);
  void send_probe(uint16_t my_k, const SocketAddr& to, bool answer, uint16_t echo, bool pad,
                  std::optional<uint8_t> hops = std::nullopt);
  void start_birthday(uint32_t attempt, bool birthday);
  void end_birthday(std::string_view why);
  std::vector<uint16_t> side_to_keep(size_t n) const;

  // For tests and the driver.
  Role role() const { return role_; }
  uint32_t attempt() const { return attempt_; }
  uint32_t probes() const { return probes_; }
  uint32_t side_packets() const { return side_packets_; }
  uint32_t birthdays() const { return birthdays_; }
  const std::optional<SocketAddr>& in_use() const { return in_use_; }
  std::pair<uint16_t, uint16_t> in_use_k() const { return in_use_k_; }
  const std::optional<Birthday>& birthday() const { return birthday_; }
  bool punching() const { return punch_.has_value(); }
  bool pending() const { return pending_.has_value(); }
  const std::map<PairKey, Seen>& heard() const { return heard_; }
  const std::map<PairKey, Seen>& answered() const { return answered_; }
  const std::map<PairKey, uint32_t>& unanswered() const { return unanswered_; }
  const std::map<PairKey, Instant>& probed() const { return probed_; }
  const std::map<uint16_t, Side>& sides() const { return sides_; }
  const std::vector<SocketAddr>& targets() const { return targets_; }
  const SocketAddr& alias_key() const { return alias_key_; }
  std::shared_ptr<std::atomic<uint64_t>> prober_queued() const { return prober_ ? prober_->second : nullptr; }

 private:
  struct Punch {
    Instant until;
    uint32_t attempt;
    Instant last_round;
  };
  Instant now() const { return clock_->now(); }
  uint64_t ms() const;
  bool fresh_answer(const PairKey& k, Instant now) const;
  void use_pair(uint16_t ctrl_k, uint16_t host_k);
  void birthday_step(bool found);
  void tick_probe_pairs(Instant now);
  void controller_tick(Instant now);
  void publish(const std::function<void(State&)>& f);
  // The initial address or one the connection is relayed through: what
  // arrives from there crossed the relay, so it is never a direct pair.
  bool relayed(const SocketAddr& a) const;
  void answer_request(uint16_t my_k, const SocketAddr& source, uint16_t side, bool big, Instant t);
  // A probe from the peer's shared socket at an address we did not punch.
  void learn_target(const SocketAddr& a);
  // The host's watch of the pair in use (the controller probes it every
  // 300 ms): silence moves the host back to its initial path and starts a
  // punch from wherever our NAT maps us now.
  void host_watch(Instant now);
  // Leaves the direct path: the alias goes, the state says so.
  void back_to_initial();
  void went_silent();
  // Something of the peer arrived on socket my_k from `from` (exactly, or
  // from its IP with any_port).
  bool heard_from(uint16_t my_k, const SocketAddr& from, bool any_port) const;

  Net& net_;
  std::shared_ptr<mavu_base::Clock> clock_;
  mavu_base::Env env_;
  pace::Budget* budget_;
  std::atomic<uint32_t>* open_;
  std::mt19937_64 rng_;

  std::vector<std::string> stun_servers_;
  std::vector<SocketAddr> targets_;
  std::vector<SocketAddr> learnt_;
  std::vector<SocketAddr> relays_;
  std::optional<Birthday> birthday_;
  Instant next_attempt_;
  Instant last_keepalive_;
  Instant started_;
  std::optional<Punch> punch_;
  std::optional<Instant> last_punch_;
  std::optional<Instant> last_birthday_;
  std::optional<Instant> sides_trimmed_at_;
  std::optional<std::pair<DirectPair, Instant>> pending_;
  SocketAddr alias_key_;
  SocketAddr initial_addr_;
  std::optional<SocketAddr> peer_public_;
  std::map<uint16_t, Side> sides_;
  std::map<PairKey, Seen> heard_;
  std::map<PairKey, Seen> answered_;
  std::map<RepliedKey, Instant> replied_;
  std::map<PairKey, Instant> probed_;
  std::map<PairKey, uint32_t> unanswered_;
  mavu_rt::watch::Sender<State> state_tx_;
  Key key_;
  std::optional<std::pair<ProbeQueue, std::shared_ptr<std::atomic<uint64_t>>>> prober_;
  std::optional<SocketAddr> in_use_;
  std::pair<uint16_t, uint16_t> in_use_k_{0, 0};
  uint32_t attempt_ = 0;
  uint32_t probes_ = 0;
  uint32_t side_packets_ = 0;
  uint32_t birthdays_ = 0;
  Role role_;
  std::optional<bool> me_symmetric_;
  std::optional<bool> peer_symmetric_;
  AliasGuard alias_;  // last: clears the alias before the sides go
};

// ---------------------------------------------------------------- driver

// Timings of the driver (10 s limits; the 50 ms tick).
struct DriverTimings {
  std::chrono::milliseconds first_message{10'000};
  std::chrono::milliseconds host_stream{10'000};
  std::chrono::milliseconds tick{50};
  // How long learning the hops in front of us may take.
  std::chrono::milliseconds hops_limit{1'000};
};

// What the driver reads from outside; the defaults are the process's.
struct DriverOptions {
  mavu_base::Env env = mavu_base::Env::process();
  std::shared_ptr<mavu_base::Clock> clock;  // null: the runtime's clock
  DriverTimings timings;
  // The controller's NAT mapping probe (null: turn::probe_mapping) and the
  // birthday round's fresh reflexive address (null: turn::fresh_reflexive).
  std::function<mavu_rt::awaitable<std::optional<bool>>(std::shared_ptr<node::Node>,
                                                              std::vector<std::string>)>
      probe_mapping;
  std::function<mavu_rt::awaitable<std::optional<SocketAddr>>(std::shared_ptr<node::Node>,
                                                                    std::vector<std::string>, uint64_t)>
      fresh_reflexive;
};

// Starts the upgrade task; dropping the receiver or the handle stops nothing
// (abort the handle, or keep it in a TaskGuard, to stop it). The task ends
// silently when the connection closes.
std::pair<mavu_rt::watch::Receiver<State>, mavu_rt::JoinHandle<void>> spawn(
    std::shared_ptr<node::Node> node, quic::Connection conn, Params params, DriverOptions options = {});

// The driver; throws on the failures of its opening steps.
mavu_rt::awaitable<void> run(std::shared_ptr<node::Node> node, quic::Connection conn, Params params,
                                   mavu_rt::watch::Sender<State> state_tx, DriverOptions options = {});

// A side socket of a birthday round: IPv4, bound like the shared socket
// (its interface, else the local address the route to `peer` picks).
std::shared_ptr<mux::AuxSocket> side_socket(const std::shared_ptr<node::Node>& node, const SocketAddr& peer,
                                            uint16_t id);

using SideDatagram = std::tuple<uint16_t, SocketAddr, Bytes>;
// Reads one side socket: raw datagrams to the driver, the rest injected.
mavu_rt::awaitable<void> reader(std::shared_ptr<mux::AuxSocket> aux,
                                      mavu_rt::mpsc::UnboundedSender<SideDatagram> tx,
                                      std::shared_ptr<node::Node> node);
// Sends queued probes within the punching budget.
mavu_rt::awaitable<void> paced_sender(ProbeQueueRx rx, std::shared_ptr<node::Node> node,
                                            std::shared_ptr<std::atomic<uint64_t>> queued,
                                            pace::Budget* budget = nullptr);

}  // namespace mavu_net::upgrade

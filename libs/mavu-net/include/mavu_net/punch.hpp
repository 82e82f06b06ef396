#pragma once
// The host's side of hole punching for one connection request: punching
// datagrams from the node's shared socket towards every candidate of the
// controller, the predicted-port prober for a controller behind a symmetric
// NAT, and the HostPunch that holds both (dropping it stops everything).
// host_answer is the host side of answering a request: it starts the punch
// and decides the candidates to offer.
//
// Timers run on the runtime's clock, so tests drive the schedules with a
// manual clock; timings and switches come in option structs with the
// product's values as defaults.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mavu_base/env.hpp"
#include "mavu_rt/common.hpp"
#include "mavu_rt/task.hpp"
#include "mavu_net/addr.hpp"
#include "mavu_net/pace.hpp"
#include "mavu_net/side.hpp"
#include "mavu_net/signal.hpp"
#include "mavu_proto/candidate.hpp"
#include "mavu_proto/signal.hpp"

namespace mavu_net::node {
class Node;
}
namespace mavu_net::mux {
class MuxSocket;
}

namespace mavu_net::p2p {

// Owns one spawned traversal task; dropping it cancels the task.
using TaskGuard = mavu_rt::TaskGuard;

// The role byte every caller passes: the host.
inline constexpr uint8_t kHostRole = 2;
// At most this many candidates of one request are punched towards.
inline constexpr size_t kMaxTargets = 16;
// One prober sends at most this many probes.
inline constexpr uint32_t kProbeCap = 3000;

// The transport's address of a signalled address.
SocketAddr from_proto(const mavu_proto::SocketAddr& a);

// The session packet (raw type 1) and the token packet (raw type 2).
std::vector<uint8_t> session_packet(uint64_t session, uint8_t role);
std::vector<uint8_t> token_packet(const mavu_proto::Key32& relay_token, uint8_t role);

// The addresses a punch goes to: the request's candidates in order
// (canonical), IPv6 left out when `no_ipv6`; never a multicast, broadcast or
// unspecified address, and at most kMaxTargets of them.
std::vector<SocketAddr> punch_targets(const mavu_proto::PeerInfo& request, bool no_ipv6);

// Where a punching datagram goes out; null: the node socket's send_raw
// (errors ignored). `hops` is an opener's short TTL. Tests count the sends
// through it.
using SendHook =
    std::function<void(const SocketAddr& to, std::span<const uint8_t> bytes, std::optional<uint8_t> hops)>;

struct TraversalOptions {
  // MAVU_NO_IPV6 is read from here.
  mavu_base::Env env = mavu_base::Env::process();
  std::chrono::milliseconds tick{50};
  std::chrono::milliseconds opener_phase{2000};
  SendHook send;
};

// Spawns the punching task: the session packet to every target on ticks 0 to
// 19 and then on every fifth tick, the token packet to the request's relay on
// every fourth tick, one tick per `tick`, while less than `duration` has
// passed since the start. Send errors are ignored. The host punches before
// the controller knows where to send, so its session packets are openers
// (the socket's opener_hops) to a target until a datagram from that target's
// IP arrives or `opener_phase` has passed.
TaskGuard start_traversal(std::shared_ptr<node::Node> node, const mavu_proto::PeerInfo& request, uint8_t role,
                          std::chrono::milliseconds duration, TraversalOptions options = {});

struct ProberOptions {
  pace::Budget* budget = nullptr;  // null: the process-wide one
  std::chrono::milliseconds second_round{1000};
  uint32_t cap = kProbeCap;
  SendHook send;
};

// Spawns the predicted-port prober: two rounds over `ports` (the second one
// `second_round` after the first ends), the session packet with role 2 to
// `ip` at each port, each probe after a slot of the punching budget and
// counted in `counter`; stops once the counter stood at the cap. Only the IP
// of `ip` is used. Logs "predicted-port probes sent" however it ends.
TaskGuard prediction_as(std::shared_ptr<mux::MuxSocket> socket, uint64_t session, const SocketAddr& ip,
                        std::vector<uint16_t> ports, std::shared_ptr<std::atomic<uint32_t>> counter,
                        ProberOptions options = {});

struct MirrorOptions {
  // MAVU_BIRTHDAY is read from here.
  mavu_base::Env env = mavu_base::Env::process();
  ProberOptions prober;
  // How long expect_counter keeps the signalling link attentive.
  std::chrono::milliseconds attentive_for{16'000};
};

// One request's hole punching. Not movable: the agent keeps it behind a pointer.
class HostPunch {
 public:
  // From the punching task's guard and the shared `connected` flag (null: a new one).
  explicit HostPunch(TaskGuard punch, std::shared_ptr<std::atomic<bool>> connected = nullptr,
                     MirrorOptions options = {});
  // A punch whose task does nothing (requests that arrive over the LAN).
  static std::unique_ptr<HostPunch> none(MirrorOptions options = {});
  // Performs connected(), then cancels the punching task.
  ~HostPunch();
  HostPunch(const HostPunch&) = delete;
  HostPunch& operator=(const HostPunch&) = delete;

  // Keeps the signalling link attentive while the controller's port counter
  // is awaited; a guard kept before is dropped first.
  void expect_counter(const signal::Signal& signal);
  // A late server-reflexive candidate of the controller (`counter`): when it
  // comes from the request's reflexive address, probes the ports around it.
  void mirror(const std::shared_ptr<node::Node>& node, const mavu_proto::PeerInfo& request,
              const SocketAddr& counter);
  void mirror(const std::shared_ptr<node::Node>& node, const mavu_proto::PeerInfo& request,
              const mavu_proto::SocketAddr& counter);
  // The request's QUIC connection arrived: drops the attentive guard, sets
  // the shared flag, cancels the prober.
  void connected();

  // The shared flag (also the side sockets' stop flag).
  const std::shared_ptr<std::atomic<bool>>& shared() const { return connected_; }
  bool is_connected() const { return connected_->load(); }
  // A prober was started and has not ended.
  bool probing() const;
  bool attentive() const;
  // The prober's probe counter; null before the first mirror.
  std::shared_ptr<std::atomic<uint32_t>> probe_counter() const;

 private:
  MirrorOptions options_;
  TaskGuard punch_;
  std::shared_ptr<std::atomic<bool>> connected_;
  mutable std::mutex prober_mu_;  // taken before attentive_mu_, never after it
  std::optional<TaskGuard> prober_;
  std::shared_ptr<std::atomic<uint32_t>> counter_;
  mutable std::mutex attentive_mu_;
  std::optional<signal::Attentive> attentive_;
};

struct AnswerOptions {
  // MAVU_ONLY, MAVU_BIRTHDAY and MAVU_NO_IPV6 are read from here.
  mavu_base::Env env = mavu_base::Env::process();
  std::chrono::milliseconds warm_duration{3'000};
  std::chrono::milliseconds cold_duration{30'000};
  // The fresh public port's two tries.
  std::chrono::milliseconds fresh_first{600};
  std::chrono::milliseconds fresh_second{900};
  TraversalOptions traversal;  // its env is replaced by `env`
  side::Options side;
  side::Hooks side_hooks;
};

struct HostAnswer {
  std::vector<mavu_proto::Candidate> offer;
  TaskGuard punch;
  std::shared_ptr<std::atomic<bool>> shared;
};

// The host side of answering a request: starts the punch (warm: towards the
// controller's host candidates for 3 s, without its relay; cold: towards all
// of them for 30 s) and, for a cold request while our own NAT is symmetric,
// offers a fresh public port in place of the reflexive IPv4 candidates,
// filters the offer by MAVU_ONLY and opens side sockets. Never fails.
mavu_rt::awaitable<HostAnswer> host_answer(std::shared_ptr<node::Node> node, mavu_proto::PeerInfo peer,
                                                 bool warm, std::optional<bool> nat_symmetric,
                                                 std::vector<std::string> servers,
                                                 std::vector<mavu_proto::Candidate> offer,
                                                 AnswerOptions options = {});

}  // namespace mavu_net::p2p

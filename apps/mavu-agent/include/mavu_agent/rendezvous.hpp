#pragma once
// Staying signed in at the signalling server, and what the host does with
// connection requests: the rendezvous loop and its two waits, candidate
// gathering and the NAT probe, the answers to requests and late candidates,
// the spare endpoints that back up an unanswered request, the direct-path
// upgrade of accepted connections and the LAN discovery responder.
//
//   auto pending = std::make_shared<PendingRequests>();
//   rt::spawn(rendezvous_loop(state, node, pending));
//   rt::spawn(lan_requests(node, state, pending));
//   rt::spawn(reap_spares());
//
// The hole punching of a request and the router port mapping come through
// the hooks of RendezvousOptions, so that the loop runs (and is tested)
// without them.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mavu_agent/pending.hpp"
#include "mavu_agent/punch.hpp"
#include "mavu_agent/state.hpp"
#include "mavu_base/clock.hpp"
#include "mavu_base/env.hpp"
#include "mavu_rt/common.hpp"
#include "mavu_rt/mpsc.hpp"
#include "mavu_rt/notify.hpp"
#include "mavu_rt/oneshot.hpp"
#include "mavu_rt/task.hpp"
#include "mavu_rt/watch.hpp"
#include "mavu_net/addr.hpp"
#include "mavu_net/signal.hpp"
#include "mavu_net/turn.hpp"
#include "mavu_proto/candidate.hpp"
#include "mavu_proto/signal.hpp"

namespace mavu_net::node {
class Node;
}
namespace mavu_net::quic {
class Connection;
}

namespace mavu_agent {

namespace rt = mavu_rt;
using Candidates = std::vector<mavu_proto::Candidate>;
using Instant = mavu_base::Clock::Instant;
using Millis = std::chrono::milliseconds;

// ------------------------------------------------------- host network facts

struct HostNet {
  std::vector<std::string> stun;
  std::optional<mavu_net::SocketAddr> srflx;
  std::optional<bool> symmetric;
};

// The process's summary, absent until the first change.
struct HostNetCell {
  std::mutex mu;
  std::optional<HostNet> value;  // guarded by mu
};
extern HostNetCell HOST_NET;

// Applies `change` to the summary (made empty first when absent).
void set_host_net(const std::function<void(HostNet&)>& change);
// A copy; the empty summary when none was written yet.
HostNet host_net();
#ifdef MAVU_TEST_HOOKS
namespace testing {
void reset_host_net();
}  // namespace testing
#endif

// ------------------------------------------------------- candidate rules

// The address of the first server-reflexive IPv4 candidate.
std::optional<mavu_net::SocketAddr> first_srflx_v4(const Candidates& list);
// The earlier gathering may be reused: it holds a server-reflexive candidate
// and its host addresses are the fresh ones (as sets).
bool still_good(const Candidates& previous, const Candidates& fresh);
// Equal in length and, element by element, in address and kind.
bool same_candidates(const Candidates& a, const Candidates& b);
// Whether `remote` is a relayed candidate of a pending request.
bool turn_peer(const PendingRequests& pending, const mavu_net::SocketAddr& remote);

// ------------------------------------------------------- back-off

// (pid * 2654435769) as a 64-bit product, xor the wall clock's sub-second nanoseconds.
uint64_t backoff_seed(uint32_t pid, uint64_t subsec_nanos);
// Base at most 1 s: seed mod 1000 ms; else base + seed mod (base/4 + 1) ms.
Millis backoff_delay(Millis base, uint64_t seed);

enum class BackoffWake { Elapsed, HostingChanged, Reconnect };
// The base after a back-off wait.
Millis next_base(Millis base, BackoffWake wake, bool update_refused);

// ------------------------------------------------------- the two waits

// A periodic deadline whose first tick was taken when it started; ticks that
// fell due while nobody waited are delivered one after another.
class Interval {
 public:
  Interval(std::shared_ptr<mavu_base::Clock> clock, std::chrono::nanoseconds period)
      : clock_(std::move(clock)), period_(period), next_(clock_->now() + period) {}
  Instant due() const { return next_; }
  void ticked() { next_ += period_; }
  // The next tick falls due at once.
  void fire_now() { next_ = clock_->now(); }
  const std::shared_ptr<mavu_base::Clock>& clock() const { return clock_; }

 private:
  std::shared_ptr<mavu_base::Clock> clock_;
  std::chrono::nanoseconds period_;
  Instant next_;
};

struct RendezvousEvent {
  enum class Kind { Server, QueueClosed, SignOff, HostingChanged, ServerCheck, MappingChanged, Regather, Gathered };
  Kind kind = Kind::QueueClosed;
  std::optional<mavu_proto::ServerMsg> msg;  // Server
  Instant tick{};                            // ServerCheck, Regather
  std::optional<Candidates> gathered;        // Gathered: none when it timed out
};

// A background gathering: its task and the slot its list arrives in.
struct Regathering {
  rt::TaskGuard task;
  rt::oneshot::Receiver<std::optional<Candidates>> done;
};

// What the event wait polls; the loop owns all of it across waits.
struct EventSources {
  rt::mpsc::Receiver<mavu_proto::ServerMsg>* messages = nullptr;
  rt::Notify* sign_off = nullptr;
  // The hosting switch's epoch, kept by the loop so that a change made while
  // it was busy is still seen by the next wait.
  rt::watch::Receiver<uint64_t>* hosting = nullptr;
  Interval* server_check = nullptr;
  rt::Notify* mapping_changed = nullptr;
  Interval* regather = nullptr;
  std::optional<Regathering>* running = nullptr;  // occupied while a re-gathering runs
};

// One fair seven-way wait (random start branch). A tick's interval is
// advanced; a finished re-gathering leaves its slot empty.
rt::awaitable<RendezvousEvent> wait_event(EventSources& src);
// The back-off wait: the timer, the hosting switch (latched), reconnect
// (current waiters only).
rt::awaitable<BackoffWake> wait_backoff(std::shared_ptr<mavu_base::Clock> clock, std::chrono::nanoseconds wait,
                                        rt::watch::Receiver<uint64_t>& hosting, rt::Notify& reconnect);

// ------------------------------------------------------- hole punching hooks

// A request's punch as the loop drives it beyond what the accept path needs.
class SignalledPunch : public HostPunch {
 public:
  // Makes the link attentive while the controller's port counter is awaited.
  virtual void expect_counter(const mavu_net::signal::Signal& /*signal*/) {}
  // The controller's current public port arrived in late candidates.
  virtual void mirror(const std::shared_ptr<mavu_net::node::Node>& /*node*/, const mavu_proto::PeerInfo& /*peer*/,
                      const mavu_proto::Candidate& /*counter*/) {}
};

// What answering a request yields: the offer and the request's punch.
struct AnswerPunch {
  Candidates offer;
  std::unique_ptr<SignalledPunch> punch;  // null: one that mirrors nothing
};

struct PunchHooks {
  // The host side of an answer (warm: a short punch towards the controller's
  // host candidates; cold: a long one, and for a symmetric host the fresh
  // port, the kind filter and the side sockets). Empty: p2p::host_answer.
  std::function<rt::awaitable<AnswerPunch>(std::shared_ptr<mavu_net::node::Node> node, mavu_proto::PeerInfo peer,
                                           bool warm, std::optional<bool> symmetric, std::vector<std::string> stun,
                                           Candidates offer)>
      host_answer;
  // Punching from `node` towards `peer` (`rounds`, for at most `limit`).
  // Empty: p2p::start_traversal.
  std::function<rt::TaskGuard(std::shared_ptr<mavu_net::node::Node> node, mavu_proto::PeerInfo peer, uint32_t rounds,
                              std::chrono::milliseconds limit)>
      start_traversal;
};

// The router port mapping as the loop reads it.
struct PortmapHooks {
  // Fired when the mapping changed; keeps one wake-up. Null: never.
  std::shared_ptr<rt::Notify> changed;
  // The mapping's public address, when one is active. Empty: none.
  std::function<std::optional<mavu_net::SocketAddr>()> public_addr;
};

// ------------------------------------------------------- the loop

struct RendezvousOptions {
  // The signalling host when `server` is not set.
  std::string default_server = std::string(config::kBuiltinServer);
  // STUN discovery's settings, its built-in servers (used when the server
  // names none) among them. Null: the process's.
  std::shared_ptr<const mavu_net::turn::TurnSettings> turn;
  mavu_net::signal::SignalTimings timings = mavu_net::signal::SignalTimings::agent();
  // Null: the process's settings.
  std::shared_ptr<const mavu_net::signal::SignalSettings> signal;
  // Null: the agent state's clock.
  std::shared_ptr<mavu_base::Clock> clock;
  mavu_base::Env env = mavu_base::Env::process();  // agent.json, MAVU_RESCUE
  // The process id of the back-off seed; 0: the process's.
  uint32_t pid = 0;

  std::chrono::milliseconds gather_limit{15'000};
  std::chrono::milliseconds probe_limit{2'000};
  std::chrono::milliseconds probe_every{600'000};
  std::chrono::milliseconds rescue_after{2'500};
  bool keepalive = true;  // the NAT keep-alive task

  PunchHooks punch;
  PortmapHooks portmap;
  // Checks the account binding; empty: account::verify_binding.
  std::function<rt::awaitable<void>(std::shared_ptr<state::AgentState>)> verify_binding;
  // The update after a version refusal (auto: true for a run, false for a
  // check); empty: update::run / update::check.
  std::function<rt::awaitable<void>(std::shared_ptr<state::AgentState>, bool automatic)> update_task;
  // A nudge from the account: empty: the connection log's upload flag and wake.
  std::function<void()> nudge;
  // Serves a spare endpoint; empty: the accept path's serve.
  std::function<rt::awaitable<void>(std::shared_ptr<mavu_net::node::Node>, std::shared_ptr<state::AgentState>,
                                    PendingMap)>
      serve;
};

// Keeps the host signed in; returns only when it finds the agent restarting
// for an update at the start of a cycle.
rt::awaitable<void> rendezvous_loop(std::shared_ptr<state::AgentState> state,
                                    std::shared_ptr<mavu_net::node::Node> node, PendingMap pending,
                                    RendezvousOptions options = {});

// ------------------------------------------------------- answering requests

// What a request's handling works on: the cycle's state.
struct Cycle {
  std::shared_ptr<state::AgentState> state;
  std::shared_ptr<mavu_net::node::Node> node;
  PendingMap pending;
  const RendezvousOptions* options = nullptr;
  std::shared_ptr<mavu_base::Clock> clock;
  std::optional<mavu_net::signal::Signal> signal;
  Candidates candidates;
  std::vector<std::string> stun;
  std::shared_ptr<std::mutex> nat_mu = std::make_shared<std::mutex>();
  std::shared_ptr<std::optional<bool>> nat = std::make_shared<std::optional<bool>>();  // guarded by *nat_mu
  // Queues a message for the server (the signalling handle's send).
  std::function<void(mavu_proto::ClientMsg)> send;
};

// Records the request, punches, answers (or repeats the saved answer).
rt::awaitable<void> handle_incoming(Cycle& cycle, mavu_proto::server_msg::Incoming incoming);
// Late candidates of a controller.
void handle_trickle(Cycle& cycle, const mavu_proto::server_msg::Trickle& trickle);

// ------------------------------------------------------- gathering, NAT probe

// Host candidates plus the reflexive address and the router mapping's;
// none when it did not finish within the limit.
rt::awaitable<std::optional<Candidates>> gather(std::shared_ptr<mavu_net::node::Node> node,
                                                std::vector<std::string> stun, const RendezvousOptions& options);
// The NAT probe, for ever: writes the verdict into `nat` and HOST_NET.
rt::awaitable<void> nat_probe(std::shared_ptr<mavu_net::node::Node> node, std::vector<std::string> stun,
                              std::shared_ptr<std::mutex> nat_mu, std::shared_ptr<std::optional<bool>> nat,
                              std::chrono::milliseconds limit, std::chrono::milliseconds every);

// ------------------------------------------------------- spare endpoints

inline constexpr size_t kMaxSpares = 4;
inline constexpr std::chrono::seconds kSpareMinAge{90};

struct Spare {
  uint64_t id = 0;                             // names the slot of one rescue
  std::shared_ptr<mavu_net::node::Node> node;  // null while its slot is reserved
  Instant created{};
  // Whether its endpoint still carries connections; empty: the endpoint's count.
  std::function<bool()> busy;
};
struct SpareList {
  std::mutex mu;
  std::vector<Spare> list;  // guarded by mu
};
extern SpareList SPARES;

// Removes the spares at least 90 s old without open connections (a future
// creation counts as young) and returns them for closing.
std::vector<Spare> reap_spares_locked(std::vector<Spare>& list, Instant now);
// The reaper: every 30 s for the life of the process.
rt::awaitable<void> reap_spares(std::shared_ptr<mavu_base::Clock> clock = nullptr);
// After 2.5 s without a connection, answers the request from a spare endpoint too.
rt::awaitable<void> rescue(std::shared_ptr<mavu_net::node::Node> node, std::shared_ptr<state::AgentState> state,
                           PendingMap pending, uint64_t session, const RendezvousOptions& options);

// ------------------------------------------------------- path upgrade

// Starts the direct-path upgrade of an accepted connection whose controller
// has a pending request (the newest of its key); none otherwise or when
// MAVU_UPGRADE is "0". Dropping the guard stops it.
std::optional<rt::TaskGuard> host_upgrade(std::shared_ptr<mavu_net::node::Node> node, const PendingMap& pending,
                                          const mavu_net::quic::Connection& conn,
                                          const mavu_base::Env& env = mavu_base::Env::process());
// The pending request host_upgrade picks for a key: the newest, the later
// one met on equal instants.
std::optional<mavu_proto::PeerInfo> upgrade_peer(const PendingMap& pending, const state::Key32& key);

// ------------------------------------------------------- LAN responder

struct LanOptions {
  uint16_t port = 21119;
  std::chrono::seconds first_retry{5};
  std::chrono::seconds max_retry{300};
  std::shared_ptr<mavu_base::Clock> clock;  // null: the agent state's
  mavu_base::Env env = mavu_base::Env::process();
};

// Answers LAN discovery queries and records their requests; returns at once
// when MAVU_LAN is "0".
rt::awaitable<void> lan_requests(std::shared_ptr<mavu_net::node::Node> node, std::shared_ptr<state::AgentState> state,
                                 PendingMap pending, LanOptions options = {});

// The retry delays of the responder: 5, 10, ... at most 300 s, never reset.
std::chrono::seconds next_lan_retry(std::chrono::seconds current, std::chrono::seconds max);

}  // namespace mavu_agent

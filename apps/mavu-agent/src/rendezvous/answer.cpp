// Answering connection requests and late candidates, the spare endpoints
// that back up an unanswered request, and the path upgrade of accepted
// connections.
#include "mavu_base/gcc_warnings.hpp"
// g++ 12 pairs the operator delete of Asio's coroutine frames with the
// aligned_alloc it inlines from their operator new, a false positive; the
// region starts before the includes, whose coroutines it covers too.
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")

#include <algorithm>
#include <atomic>

#include "mavu_agent/accept.hpp"
#include "mavu_agent/p2p_punch.hpp"
#include "mavu_agent/rendezvous.hpp"
#include "mavu_agent/update.hpp"
#include "mavu_base/log.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_net/node.hpp"
#include "mavu_net/p2p.hpp"
#include "mavu_net/peer.hpp"
#include "mavu_net/punch.hpp"
#include "mavu_net/turn.hpp"
#include "mavu_net/upgrade.hpp"
#include "mavu_proto/auth.hpp"
#include "mavu_proto/device_id.hpp"

namespace mavu_agent {

namespace {

// Each request runs through the shared pending map: handle_incoming makes the punch, records the
// entry, stores the answer in it and then sends it, so a repeat can be met with the same answer.
// Later steps find the entry by session: handle_trickle adds late candidates to it, and rescue
// reads it after a delay to decide whether a spare endpoint is needed. Spares live in the global
// SPARES list under its own mutex, filled by rescue and emptied by reap_spares. Host_upgrade works
// from the connection instead, looking up its peer by public key.
constexpr std::string_view kTarget = "mavu_agent";
using mavu_proto::CandidateKind;

// A punch made of one punching task's guard.
class GuardPunch final : public SignalledPunch {
 public:
  explicit GuardPunch(rt::TaskGuard guard) : guard_(std::move(guard)) {}
  void connected() override {}

 private:
  rt::TaskGuard guard_;
};

// The hook in the options, when set, replaces the real traversal and is passed the same limit.
// Both ways return a guard which the caller has to keep, as handle_trickle and rescue do by moving
// it into the pending entry.
rt::TaskGuard traverse(const RendezvousOptions& o, std::shared_ptr<mavu_net::node::Node> node,
                       mavu_proto::PeerInfo peer, std::chrono::milliseconds limit) {
  if (o.punch.start_traversal) return o.punch.start_traversal(std::move(node), std::move(peer), 2, limit);
  return mavu_net::p2p::start_traversal(std::move(node), peer, mavu_net::p2p::kHostRole, limit);
}

// Takes its arguments by value, since a coroutine's reference parameters could dangle once it is
// suspended. It repacks the network layer's result into the AnswerPunch that the options' hook
// also yields, so handle_incoming treats both alike from there on.
rt::awaitable<AnswerPunch> p2p_host_answer(std::shared_ptr<mavu_net::node::Node> node, mavu_proto::PeerInfo peer,
                                           bool warm, std::optional<bool> symmetric, std::vector<std::string> stun,
                                           Candidates offer) {
  auto answering = mavu_net::p2p::host_answer(std::move(node), std::move(peer), warm, symmetric, std::move(stun),
                                              std::move(offer));
  mavu_net::p2p::HostAnswer made = co_await std::move(answering);
  AnswerPunch out;
  out.offer = std::move(made.offer);
  out.punch = std::make_unique<P2pPunch>(std::make_unique<mavu_net::p2p::HostPunch>(std::move(made.punch), made.shared));
  co_return out;
}

// Returns a copy made under the map's lock. The result is empty both for an unknown session and
// for an entry whose answer is not stored yet, and in either case handle_incoming goes on as for a
// new request.
std::optional<mavu_proto::ClientMsg> saved_answer(PendingRequests& pending, uint64_t session) {
  return pending.with([&](PendingRequests::Map& map) -> std::optional<mavu_proto::ClientMsg> {
    auto it = map.find(session);
    if (it == map.end()) return std::nullopt;
    return it->second.answer;
  });
}

// Numbers the slots in SPARES, so that a rescue task finds its own slot again after the list has
// changed while the lock was released.
std::atomic<uint64_t> next_spare_id{1};

// For the log alone. The switch has no default, which lets the compiler point out a mode added
// later; a value outside the enum gives "?".
const char* mode_name(mavu_proto::AuthMode m) {
  switch (m) {
    case mavu_proto::AuthMode::Password:
      return "Password";
    case mavu_proto::AuthMode::Approval:
      return "Approval";
    case mavu_proto::AuthMode::Resume:
      return "Resume";
    case mavu_proto::AuthMode::Account:
      return "Account";
  }
  return "?";
}

}  // namespace

SpareList SPARES;

rt::awaitable<void> handle_incoming(Cycle& cycle, mavu_proto::server_msg::Incoming incoming) {
  const auto& peer = incoming.peer;
  MAVU_INFO(kTarget, "incoming connection request",
            {{"from", mavu_proto::format_device_id(peer.device_id)},
             {"name", peer.name},
             {"mode", mode_name(incoming.mode)},
             {"candidates", peer.candidates.size()},
             {"warm", incoming.warm}});
  // Checked before the restart test, so a session that was already accepted is answered as before
  // even while an update is under way. Nothing is punched or inserted a second time.
  if (auto again = saved_answer(*cycle.pending, peer.session)) {
    MAVU_INFO(kTarget, "request repeated by the server: answering again", {{"session", peer.session}});
    cycle.send(std::move(*again));
    co_return;
  }
  if (update::RESTARTING.load()) {
    MAVU_INFO(kTarget, "restarting for an update: turned away");
    // The refusal carries the session with false and no candidates, and leaves no pending entry
    // behind.
    cycle.send(mavu_proto::client_msg::Answer{peer.session, false, {}, std::nullopt});
    co_return;
  }
  // Copied under the lock because nat_probe writes the verdict from its own task. It stays empty
  // while no verdict is known, and the same value serves both the punch and the summary in the
  // answer.
  std::optional<bool> symmetric;
  {
    std::lock_guard lk(*cycle.nat_mu);
    symmetric = *cycle.nat;
  }
  const RendezvousOptions& o = *cycle.options;
  AnswerPunch made;
  if (o.punch.host_answer) {
    auto answering = o.punch.host_answer(cycle.node, peer, incoming.warm, symmetric, cycle.stun, cycle.candidates);
    made = co_await std::move(answering);
  } else {
    auto answering = p2p_host_answer(cycle.node, peer, incoming.warm, symmetric, cycle.stun, cycle.candidates);
    made = co_await std::move(answering);
  }
  // A hook may return no punch; an empty guard stands in, so the call on the next line and the
  // entry have an object to work with.
  if (!made.punch) made.punch = std::make_unique<GuardPunch>(rt::TaskGuard{});
  if (!incoming.warm && cycle.signal) made.punch->expect_counter(*cycle.signal);

  Pending entry(peer, incoming.mode, std::move(made.punch));
  // The entry goes in before the answer goes out, because the controller may connect as soon as it
  // has the answer and has to be found in the map by then.
  cycle.pending->insert(std::move(entry));

  mavu_proto::client_msg::Answer answer{peer.session, true, made.offer,
                                        mavu_net::p2p::net_summary(*cycle.node, made.offer, symmetric)};
  mavu_proto::ClientMsg msg = answer;
  // Stored before sending, so that a repeat of the request finds it through saved_answer. The
  // entry is looked up again because the lock was released after the insert and it may be gone;
  // the answer is then sent without being stored.
  cycle.pending->with([&](PendingRequests::Map& map) {
    if (auto it = map.find(peer.session); it != map.end()) it->second.answer = msg;
  });
  cycle.send(std::move(msg));

  // Cold requests get a rescue task unless MAVU_RESCUE is exactly "0"; unset or any other value
  // leaves it on. The task runs detached, so it looks its session up again after the wait.
  if (!incoming.warm && o.env.get("MAVU_RESCUE") != std::optional<std::string>("0")) {
    rt::spawn(rescue(cycle.node, cycle.state, cycle.pending, peer.session, o));
  }
}

// Runs entirely under the pending map's lock, and candidates for an unknown session are dropped.
// Server-reflexive candidates go to the existing punch, while relayed ones are recorded and may
// get a traversal of their own.
void handle_trickle(Cycle& cycle, const mavu_proto::server_msg::Trickle& trickle) {
  const RendezvousOptions& o = *cycle.options;
  cycle.pending->with([&](PendingRequests::Map& map) {
    auto it = map.find(trickle.session);
    if (it == map.end()) return;
    Pending& e = it->second;
    MAVU_INFO(kTarget, "late candidates", {{"session", trickle.session}, {"candidates", trickle.candidates.size()}});
    for (const auto& c : trickle.candidates) {
      // Picks the first IPv4 server-reflexive candidate and then stops, also when the peer is
      // already connected and nothing is mirrored. The cast skips punches that take no signalled
      // candidates.
      if (c.kind != CandidateKind::ServerReflexive || !c.addr.is_v4()) continue;
      if (!e.connected) {
        if (auto* p = dynamic_cast<SignalledPunch*>(e.punch.get())) p->mirror(cycle.node, e.peer, c);
      }
      break;
    }
    Candidates fresh;
    // Counts the relayed candidates looked at, known ones included. With five in the message and
    // the first already known, the next three are added and the fifth is not read.
    size_t relayed = 0;
    for (const auto& c : trickle.candidates) {
      if (c.kind != CandidateKind::Relayed) continue;
      if (++relayed > 4) break;
      const bool known = std::any_of(e.peer.candidates.begin(), e.peer.candidates.end(), [&](const auto& k) {
        return k.kind == CandidateKind::Relayed && k.addr == c.addr;
      });
      if (known) continue;
      // Kept in the entry's peer even if no traversal follows, so that a rescue starting later
      // copies them along with the first ones. It also makes a repeat within the same message
      // count as known.
      e.peer.candidates.push_back(c);
      fresh.push_back(c);
    }
    // Further traversals start while at most one guard is held, so this path brings the entry to
    // two at the most. Guards added by rescue count as well. The traversal is aimed at the new
    // candidates alone, as the earlier ones were already part of the peer.
    if (!fresh.empty() && e.guards.size() <= 1) {
      mavu_proto::PeerInfo towards = e.peer;
      towards.candidates = fresh;
      e.guards.push_back(traverse(o, cycle.node, std::move(towards), std::chrono::seconds(20)));
    }
  });
}

rt::awaitable<void> rescue(std::shared_ptr<mavu_net::node::Node> node, std::shared_ptr<state::AgentState> state,
                           PendingMap pending, uint64_t session, const RendezvousOptions& options) {
  // The options outlive a cycle's handlers but not necessarily this task.
  const RendezvousOptions o = options;
  auto clock = o.clock ? o.clock : state->clock();
  co_await rt::sleep(clock, o.rescue_after);
  // The peer is copied after the wait, so it includes candidates that trickled in meanwhile. A
  // session that is gone or connected needs no spare and ends the task here.
  auto peer = pending->with([&](PendingRequests::Map& map) -> std::optional<mavu_proto::PeerInfo> {
    auto it = map.find(session);
    if (it == map.end() || it->second.connected) return std::nullopt;
    return it->second.peer;
  });
  if (!peer) co_return;
  const uint64_t slot = next_spare_id.fetch_add(1);
  {
    std::lock_guard lk(SPARES.mu);
    if (SPARES.list.size() >= kMaxSpares) {
      MAVU_INFO(kTarget, "no connection yet; spare sockets all in use", {{"session", session}});
      co_return;
    }
    // Takes the slot with a null node before the socket exists, so that several rescues running at
    // once cannot pass the limit between the check and the creation. Code walking the list has to
    // allow for the null node.
    SPARES.list.push_back(Spare{slot, nullptr, clock->now(), {}});
  }
  std::shared_ptr<mavu_net::node::Node> spare;
  try {
    std::vector<mavu_crypto::Bytes> protocols;
    for (const auto& p : mavu_proto::protocol_ids()) protocols.emplace_back(p.begin(), p.end());
    // The spare uses the main node's identity, so a controller that checks the host's key sees the
    // same host on either socket.
    spare = mavu_net::node::Node::create(node->identity(), 0, std::move(protocols), o.env);
  } catch (const std::exception& e) {
    {
      std::lock_guard lk(SPARES.mu);
      // Gives the reserved slot back, otherwise a failed creation would go on counting against
      // kMaxSpares.
      std::erase_if(SPARES.list, [&](const Spare& s) { return s.id == slot; });
    }
    const auto* err = dynamic_cast<const mavu_base::Error*>(&e);
    MAVU_WARN(kTarget, std::string("spare peer socket: ") + (err ? err->to_string() : std::string(e.what())));
    co_return;
  }
  MAVU_INFO(kTarget, "no connection yet: answering from a fresh socket too",
            {{"session", session}, {"port", spare->port()}});
  {
    std::lock_guard lk(SPARES.mu);
    for (auto& s : SPARES.list)
      if (s.id == slot) {
        s.node = spare;
        // The age starts anew once the socket is there, so the time spent creating it is not
        // counted.
        s.created = clock->now();
      }
  }
  // Serving starts before the traversal does, so that a connection arriving through it finds
  // someone accepting.
  if (o.serve)
    rt::spawn(o.serve(spare, state, pending));
  else
    rt::spawn(serve(spare, state, pending));
  rt::TaskGuard guard = traverse(o, spare, *peer, std::chrono::seconds(10));
  // The session may have gone while the socket was made. The guard then stays in this coroutine
  // and is dropped when it ends, instead of being kept in an entry.
  pending->with([&](PendingRequests::Map& map) {
    if (auto it = map.find(session); it != map.end()) it->second.guards.push_back(std::move(guard));
  });
}

rt::awaitable<void> reap_spares(std::shared_ptr<mavu_base::Clock> clock) {
  if (!clock) clock = rt::current_clock();
  for (;;) {
    co_await rt::sleep(clock, std::chrono::seconds(30));
    // Expired spares are moved out under the lock and closed after it is released, so closing does
    // not hold up a rescue waiting for a slot. A slot without a node or endpoint has nothing to
    // close.
    std::vector<Spare> gone;
    {
      std::lock_guard lk(SPARES.mu);
      gone = reap_spares_locked(SPARES.list, clock->now());
    }
    for (auto& s : gone)
      if (s.node && s.node->endpoint()) s.node->endpoint()->close();
  }
}

// Returns no guard when upgrades are turned off, the connection shows no peer key or no peer is
// found for that key. Otherwise the caller owns the upgrade task through the guard.
std::optional<rt::TaskGuard> host_upgrade(std::shared_ptr<mavu_net::node::Node> node, const PendingMap& pending,
                                          const mavu_net::quic::Connection& conn, const mavu_base::Env& env) {
  if (env.get("MAVU_UPGRADE") == std::optional<std::string>("0")) return std::nullopt;
  const auto key = mavu_net::peer_pubkey(conn);
  if (!key) return std::nullopt;
  auto peer = upgrade_peer(pending, *key);
  if (!peer) return std::nullopt;
  // A snapshot of what the rendezvous cycle last published: the STUN servers, our public address
  // and the NAT verdict. Later changes do not reach an upgrade already started.
  const HostNet net = host_net();
  mavu_net::upgrade::Params params;
  params.role = mavu_net::upgrade::Role::Host;
  params.stun_servers = net.stun;
  params.public_addr = net.srflx;
  params.me_symmetric = net.symmetric;
  // Relayed addresses are kept apart from the direct ones; host, server-reflexive and other kinds
  // all count as direct. The peer's own relay, if named, is added after those from its candidates.
  for (const auto& c : peer->candidates)
    (c.kind != CandidateKind::Relayed ? params.peer_addrs : params.relays).push_back(to_net(c.addr));
  if (peer->relay) params.relays.push_back(to_net(*peer->relay));
  auto [state_rx, handle] = mavu_net::upgrade::spawn(std::move(node), conn, std::move(params));
  (void)state_rx;  // nobody watches the upgrade's progress
  return rt::TaskGuard(std::move(handle));
}

}  // namespace mavu_agent

MAVU_GCC_IGNORE_END

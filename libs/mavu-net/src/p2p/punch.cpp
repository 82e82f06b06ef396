/*
 * Opens a path through NATs between two peers with small raw packets, and builds the host's answer
 * to a controller's request. host_answer starts the punching task before anything else; if the
 * host's own NAT is symmetric, it then looks for a fresh public port to offer. start_traversal
 * turns a request into targets and packets and spawns the timed loop that sends them. HostPunch
 * owns that task and, once a port counter is mirrored to it, a prober that tries predicted ports.
 * The shared connected flag stops a prober from starting late; connected() ends probing, while
 * punching goes on until it finishes or the HostPunch is destroyed.
 */
#include "mavu_net/punch.hpp"

#include <algorithm>
#include <exception>

#include "mavu_base/gcc_warnings.hpp"
#include "mavu_base/log.hpp"
#include "mavu_rt/select.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_net/mux.hpp"
#include "mavu_net/node.hpp"
#include "mavu_net/p2p.hpp"
#include "mavu_net/raw.hpp"
#include "mavu_net/turn.hpp"
#include "mavu_net/upgrade.hpp"

// g++ 12 pairs the coroutine frames' own operator delete with the wrong
// allocation function; a false positive of its coroutine lowering.
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")

namespace mavu_net::p2p {

namespace rt = mavu_rt;
using mavu_proto::CandidateKind;

namespace {

constexpr std::string_view kTarget = "mavu_net::p2p";

std::string ip_text(const SocketAddr& a) {
  std::string s = a.to_string();
  // "1.2.3.4:5" -> "1.2.3.4", "[::1]:5" -> "::1"
  auto colon = s.rfind(':');
  // The cut is at the last colon because a v6 address has colons of its own: "[::1]:5" loses only
  // ":5" here and its brackets below.
  if (colon != std::string::npos) s.resize(colon);
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
  return s;
}

// Ports are left out on purpose, since a NAT may send from another port than the one announced.
// Both sides are made canonical first so that the family check compares like with like.
bool same_ip(const SocketAddr& a, const SocketAddr& b) {
  const SocketAddr x = mux::canonical(a);
  const SocketAddr y = mux::canonical(b);
  if (x.is_v4() != y.is_v4()) return false;
  return x.is_v4() ? x.ip4() == y.ip4() : x.ip6() == y.ip6();
}

// A hook, when set, takes the packet in place of the socket. Without a value in hops the packet
// goes out with no limit asked for here.
void send_quietly(mux::MuxSocket& socket, const SendHook& hook, const SocketAddr& to,
                  std::span<const uint8_t> bytes, std::optional<uint8_t> hops = std::nullopt) {
  if (hook) {
    hook(to, bytes, hops);
    return;
  }
  try {
    socket.send_raw(to, bytes, hops);
  } catch (const std::exception&) {
    // A punch that cannot leave changes nothing: the next tick tries again.
  }
}

// The parameters are taken by value because the task outlives the caller's locals; the coroutine
// frame owns them. Ticks 0 to 19 each send to every target, later ones only when n is a multiple
// of 5 (20, 25, 30). The relay gets its token on ticks 0, 4, 8 and so on, for the whole duration.
rt::awaitable<void> punching(std::shared_ptr<mux::MuxSocket> socket, node::RawSubscriber heard,
                             std::vector<SocketAddr> targets, std::vector<uint8_t> session,
                             std::optional<SocketAddr> relay, std::vector<uint8_t> token,
                             std::chrono::milliseconds duration, TraversalOptions options) {
  auto clock = rt::current_clock();
  const auto start = clock->now();
  // A full session packet that reaches the controller's NAT before the
  // controller has written to us leaves a conntrack entry there that moves
  // its mapping towards us: until the controller is heard (it then has
  // written), ours only open our own NAT.
  std::vector<bool> spoke(targets.size(), false);
  for (uint64_t n = 0; clock->now() - start < duration; ++n) {
    // Empties the queue without waiting, so the pace of the loop comes from the sleep at its end
    // alone.
    while (auto got = heard.try_recv()) {
      // The node is gone with its socket: nothing left to punch for.
      if (std::holds_alternative<rt::broadcast::Closed>(*got)) co_return;
      if (got->index() != 0) continue;  // fallen behind: the next ones tell
      const auto& d = std::get<0>(*got);
      // Once set, an entry stays set. One packet marks every target with the sender's address,
      // whatever port it came from.
      for (size_t i = 0; i < targets.size(); ++i) spoke[i] = spoke[i] || same_ip(d.from, targets[i]);
    }
    // After the opener phase every target gets the packet without the hop limit, heard or not, so
    // a controller that stays silent is still tried in full.
    const bool early = clock->now() - start < options.opener_phase;
    if (n < 20 || n % 5 == 0) {
      for (size_t i = 0; i < targets.size(); ++i)
        send_quietly(*socket, options.send, targets[i], session,
                     early && !spoke[i] ? std::optional<uint8_t>(socket->opener_hops()) : std::nullopt);
    }
    if (relay && n % 4 == 0) send_quietly(*socket, options.send, *relay, token);
    co_await rt::sleep(clock, options.tick);
  }
}

// Logs the prober's count however the prober ends, cancelled included.
struct ProbeReport {
  // The report shares ownership of the clock because its destructor reads it, possibly while a
  // cancelled coroutine frame is being torn down.
  std::shared_ptr<mavu_base::Clock> clock;
  mavu_base::Clock::Instant start;
  std::string peer;
  uint64_t probes = 0;
  ~ProbeReport() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - start).count();
    MAVU_INFO(kTarget, "predicted-port probes sent",
              {{"probes", probes}, {"peer", peer}, {"ms", static_cast<int64_t>(ms)}});
  }
};

// Goes through the ports twice, with a pause between the rounds, and takes a slot from the budget
// before each packet. It ends early when the shared counter reaches the cap.
rt::awaitable<void> probing(std::shared_ptr<mux::MuxSocket> socket, uint64_t session, SocketAddr ip,
                            std::vector<uint16_t> ports, std::shared_ptr<std::atomic<uint32_t>> counter,
                            ProberOptions options) {
  ProbeReport report{rt::current_clock(), {}, ip_text(ip), 0};
  // Set in a second step because the time comes from the clock the report already holds.
  report.start = report.clock->now();
  // Without a budget of its own the prober shares the one of the whole process, so that several
  // probers together stay within one limit.
  pace::Budget& budget = options.budget ? *options.budget : pace::process();
  const auto packet = session_packet(session, kHostRole);
  for (int round = 0; round < 2; ++round) {
    if (round == 1) co_await rt::sleep(report.clock, options.second_round);
    for (uint16_t port : ports) {
      co_await budget.probe_slot();
      // fetch_add returns the value before the increment: with a cap of 3, the calls that get 0, 1
      // and 2 send and the one that gets 3 ends the task. The counter can therefore end above the
      // number of probes sent, which the report counts separately.
      if (counter->fetch_add(1) >= options.cap) co_return;
      SocketAddr to = ip;
      to.set_port(port);
      send_quietly(*socket, options.send, to, packet);
      ++report.probes;
    }
  }
}

}  // namespace

SocketAddr from_proto(const mavu_proto::SocketAddr& a) {
  if (a.is_v4()) return SocketAddr::v4(a.ip4(), a.port());
  // The scope id is kept because a link-local v6 address cannot be reached without it.
  return SocketAddr::v6(a.ip6(), a.port(), 0, a.scope_id());
}

std::vector<uint8_t> session_packet(uint64_t session, uint8_t role) {
  return raw::encode(raw::PunchPacket{session, role});
}

std::vector<uint8_t> token_packet(const mavu_proto::Key32& relay_token, uint8_t role) {
  return raw::encode(raw::RelayPunch{relay_token, role});
}

// Keeps the request's order, so when there are too many candidates the earlier ones win.
std::vector<SocketAddr> punch_targets(const mavu_proto::PeerInfo& request, bool no_ipv6) {
  std::vector<SocketAddr> out;
  for (const auto& c : request.candidates) {
    // The limit counts kept targets: a candidate skipped below does not use up a place.
    if (out.size() >= kMaxTargets) break;
    const SocketAddr a = mux::canonical(from_proto(c.addr));
    if (no_ipv6 && a.is_v6()) continue;
    if (!upgrade::punchable(a)) continue;
    out.push_back(a);
  }
  return out;
}

TaskGuard start_traversal(std::shared_ptr<node::Node> node, const mavu_proto::PeerInfo& request, uint8_t role,
                          std::chrono::milliseconds duration, TraversalOptions options) {
  auto targets = punch_targets(request, node::no_ipv6(options.env));
  auto session = session_packet(request.session, role);
  auto token = token_packet(request.relay_token, role);
  // Without a relay in the request this stays empty, and the token packet is built but not sent.
  std::optional<SocketAddr> relay;
  if (request.relay) relay = mux::canonical(from_proto(*request.relay));
  // The subscription is made here, before the task first runs, and moves into it together with the
  // packets.
  return TaskGuard(rt::spawn(punching(node->mux(), node->subscribe_raw(), std::move(targets), std::move(session),
                                      relay, std::move(token), duration, std::move(options))));
}

TaskGuard prediction_as(std::shared_ptr<mux::MuxSocket> socket, uint64_t session, const SocketAddr& ip,
                        std::vector<uint16_t> ports, std::shared_ptr<std::atomic<uint32_t>> counter,
                        ProberOptions options) {
  return TaskGuard(
      rt::spawn(probing(std::move(socket), session, ip, std::move(ports), std::move(counter), options)));
}

// ---------------------------------------------------------------- HostPunch

HostPunch::HostPunch(TaskGuard punch, std::shared_ptr<std::atomic<bool>> connected, MirrorOptions options)
    : options_(std::move(options)),
      punch_(std::move(punch)),
      connected_(connected ? std::move(connected) : std::make_shared<std::atomic<bool>>(false)) {}

// The null flag makes the constructor create one of its own, so connected() and mirror() work here
// as on any other HostPunch.
std::unique_ptr<HostPunch> HostPunch::none(MirrorOptions options) {
  // An empty guard stands for the task that does nothing: nothing to cancel.
  return std::make_unique<HostPunch>(TaskGuard{}, nullptr, std::move(options));
}

// connected() comes first: it sets the flag, which others may share, and drops the prober before
// the punching task is aborted.
HostPunch::~HostPunch() {
  connected();
  punch_.abort();
}

void HostPunch::expect_counter(const signal::Signal& signal) {
  std::lock_guard lk(attentive_mu_);
  // The old attention is let go before the new one is asked for; emplace alone would evaluate its
  // argument while the old one still existed.
  attentive_.reset();
  attentive_.emplace(signal.attentive(options_.attentive_for));
}

void HostPunch::mirror(const std::shared_ptr<node::Node>& node, const mavu_proto::PeerInfo& request,
                       const mavu_proto::SocketAddr& counter) {
  mirror(node, request, from_proto(counter));
}

// Starts the prober for a counter the controller reported, at most once at a time. The counter
// must have the address of a server-reflexive candidate in the request; only its port may differ.
// Holding prober_mu_ throughout keeps two calls from both finding prober_ empty.
void HostPunch::mirror(const std::shared_ptr<node::Node>& node, const mavu_proto::PeerInfo& request,
                       const SocketAddr& counter_in) {
  std::lock_guard lk(prober_mu_);
  // prober_ stays set after its task has finished, so a repeated counter does not start the
  // probing again.
  if (prober_ || connected_->load()) return;
  // Only the exact value "0" switches probing off; unset or any other value leaves it on.
  if (options_.env.get("MAVU_BIRTHDAY") == std::optional<std::string>("0")) return;
  const SocketAddr counter = mux::canonical(counter_in);
  const bool announced = std::any_of(request.candidates.begin(), request.candidates.end(), [&](const auto& c) {
    return c.kind == CandidateKind::ServerReflexive && same_ip(from_proto(c.addr), counter);
  });
  if (!announced) {
    MAVU_INFO(kTarget, "port counter from an address the request did not have: ignored",
              {{"session", request.session}, {"counter", counter.to_string()}});
    return;
  }
  // The probes must not go to a group or broadcast address a request named.
  if (!upgrade::punchable(counter)) return;
  MAVU_INFO(kTarget, "controller behind a symmetric NAT: probing above its port counter",
            {{"session", request.session}, {"counter", counter.to_string()}});
  {
    // Taken while prober_mu_ is held. connected() releases this mutex before it takes prober_mu_,
    // so the two are not nested in opposite orders; keep it that way.
    std::lock_guard alk(attentive_mu_);
    attentive_.reset();
  }
  // The counter's own port first: a NAT that picks ports at random (or keeps
  // them) may give the flow towards us the very port it gave the counter's.
  auto ports = ports_around(counter.port(), 16, 112);
  // Ports below 1024 are not put in front.
  if (counter.port() >= 1024) ports.insert(ports.begin(), counter.port());
  counter_ = std::make_shared<std::atomic<uint32_t>>(0);
  prober_.emplace(prediction_as(node->mux(), request.session, counter, std::move(ports), counter_, options_.prober));
}

void HostPunch::connected() {
  {
    std::lock_guard lk(attentive_mu_);
    attentive_.reset();
  }
  // Set before prober_mu_ is taken: a mirror() that gets the lock later sees the flag and returns,
  // and one that already holds it has its prober dropped below. Either way no prober is left
  // running.
  connected_->store(true);
  std::lock_guard lk(prober_mu_);
  prober_.reset();
}

bool HostPunch::probing() const {
  std::lock_guard lk(prober_mu_);
  return prober_ && !prober_->is_finished();
}

bool HostPunch::attentive() const {
  std::lock_guard lk(attentive_mu_);
  return attentive_.has_value();
}

// Null until mirror() has started a prober. The counter outlives the prober, so the count can
// still be read after connected().
std::shared_ptr<std::atomic<uint32_t>> HostPunch::probe_counter() const {
  std::lock_guard lk(prober_mu_);
  return counter_;
}

// ---------------------------------------------------------------- the answer

rt::awaitable<HostAnswer> host_answer(std::shared_ptr<node::Node> node, mavu_proto::PeerInfo peer, bool warm,
                                      std::optional<bool> nat_symmetric, std::vector<std::string> servers,
                                      std::vector<mavu_proto::Candidate> offer, AnswerOptions options) {
  HostAnswer out;
  out.shared = std::make_shared<std::atomic<bool>>(false);
  // The options are copied so that the environment of the answer also decides for the traversal.
  TraversalOptions traversal = options.traversal;
  traversal.env = options.env;

  if (warm) {
    // A warm controller is reached on its local addresses; the relay is not punched.
    mavu_proto::PeerInfo local = peer;
    std::erase_if(local.candidates, [](const auto& c) { return c.kind != CandidateKind::Host; });
    local.relay.reset();
    out.punch = start_traversal(node, local, kHostRole, options.warm_duration, traversal);
    out.offer = std::move(offer);
    co_return out;
  }

  out.punch = start_traversal(node, peer, kHostRole, options.cold_duration, traversal);
  // An unknown NAT type (no value) is treated like a NAT that is not symmetric: the offer goes
  // back as it came.
  if (nat_symmetric != true) {
    out.offer = std::move(offer);
    co_return out;
  }

  // Our NAT gives every destination a new port: offer the port a fresh
  // socket gets, which the controller's prediction starts from.
  auto clock = rt::current_clock();
  const auto t0 = clock->now();
  auto fresh = co_await turn::fresh_reflexive(node, servers, options.fresh_first);
  // A second try is made only if the first gave no address; the time logged covers both. Punching
  // is already running meanwhile.
  if (!fresh) fresh = co_await turn::fresh_reflexive(node, servers, options.fresh_second);
  const auto ms = static_cast<int64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - t0).count());
  auto srflx4 = [](const mavu_proto::Candidate& c) {
    return c.kind == CandidateKind::ServerReflexive && c.addr.is_v4();
  };
  if (fresh) {
    // The address known so far has to be read before the erase below removes its candidate.
    std::optional<SocketAddr> known;
    auto first = std::find_if(offer.begin(), offer.end(), srflx4);
    if (first != offer.end()) known = from_proto(first->addr);
    turn::check_fresh_ip(*fresh, known);
    // The fresh port replaces every older v4 server-reflexive candidate; candidates of other kinds
    // and v6 ones stay. Without a fresh port the older ones are left in the offer.
    std::erase_if(offer, srflx4);
    offer.push_back({node::to_proto(*fresh), CandidateKind::ServerReflexive});
    MAVU_INFO(kTarget, "fresh public port for port prediction", {{"srflx", fresh->to_string()}, {"ms", ms}});
  } else {
    MAVU_INFO(kTarget, "fresh public port: no STUN answer", {{"ms", ms}});
  }
  // Runs after the fresh candidate was added, so that one has to pass the filter too.
  std::erase_if(offer, [&](const auto& c) { return !node::kind_allowed(c.kind, c.addr, options.env); });

  auto controller = std::find_if(peer.candidates.begin(), peer.candidates.end(), srflx4);
  // Only a reported true counts; a controller that says nothing about its NAT is taken as not
  // symmetric.
  const bool controller_symmetric = peer.net && peer.net->symmetric == true;
  if (controller != peer.candidates.end() && side::enabled(options.env) && !controller_symmetric &&
      !same_lan(peer)) {
    side::open(node, peer.session, from_proto(controller->addr), raw::Role::Host, out.shared,
               std::move(options.side_hooks), options.side);
  }
  out.offer = std::move(offer);
  co_return out;
}

}  // namespace mavu_net::p2p

MAVU_GCC_IGNORE_END

// The path upgrade's decision logic: messages, probes, the tick, and the
// birthday rounds with their side sockets.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "mavu_base/log.hpp"
#include "mavu_net/p2p.hpp"
#include "mavu_net/side.hpp"
#include "mavu_net/upgrade.hpp"

namespace mavu_net::upgrade {

namespace {

// Moves a connection from its initial path, usually a relay, to a direct one and back. Probes that
// arrive in on_raw fill heard_ and answered_; on_tick ages those records, sends new probes and, on
// the controller, picks a pair that has answered steadily. The controller proposes it as a Pair
// message, the host's use_pair checks it against what it has heard, and both ends then point their
// traffic at the address. Candidates come from plain punching on the shared socket (k 0) or from
// birthday rounds with numbered side sockets. Timers compare against the injected clock, and
// in_use_ together with in_use_k_ names the direct path.
constexpr const char* kTarget = "mavu_net::upgrade";
// How long the controller's plain punching sends only openers to a target
// it has not heard: the Attempt's way to the host over the relay.
constexpr auto kHeadStart = std::chrono::milliseconds(1000);
using namespace std::chrono_literals;
// No probe from the controller on the pair in use for this long: the host's
// direct path is gone (the controller's rule, no fresh answer, is the same).
constexpr auto kSilent = 1500ms;
using Dur = std::chrono::steady_clock::duration;

// Elapsed time from `from` to `to`, 0 when the clock reads earlier.
Dur since(Instant from, Instant to) { return to > from ? to - from : Dur::zero(); }

// Rounds down to whole milliseconds. The cast to unsigned needs a duration that is not negative,
// which the callers get from since().
uint64_t whole_ms(Dur d) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::string opt_text(const std::optional<uint16_t>& p) { return p ? "Some(" + std::to_string(*p) + ")" : "None"; }

std::string list_text(const std::vector<SocketAddr>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + v[i].to_string();
  return s + "]";
}

// Same family and IP; the port is not compared.
bool same_ip(const SocketAddr& a, const SocketAddr& b) {
  // Both addresses go through mux::canonical first, so the family test and the byte comparison
  // work on the same form.
  SocketAddr x = mux::canonical(a), y = mux::canonical(b);
  if (x.is_v4() != y.is_v4()) return false;
  return x.is_v4() ? x.ip4() == y.ip4() : x.ip6() == y.ip6();
}

// Applies the Seen refresh rule; true when the entry is fresh (new or renewed).
bool refresh(std::map<PairKey, Seen>& m, const PairKey& k, const SocketAddr& source, Instant now) {
  // An entry's since marks the start of an unbroken run and last its newest packet; a gap over
  // 2500 ms starts a new run. Packets at 0, 2000 and 5000 ms: the second keeps since at 0, the
  // third comes 3000 ms later and sets since to 5000. controller_tick measures a pair's steadiness
  // from this span.
  auto it = m.find(k);
  if (it == m.end()) {
    m.emplace(k, Seen{source, now, now});
    return true;
  }
  // A last that lies ahead of now counts as recent, which also keeps the subtraction from going
  // negative.
  if (it->second.last >= now || now - it->second.last <= 2500ms) {
    it->second.last = now;
    return false;
  }
  it->second = Seen{source, now, now};
  return true;
}

}  // namespace

// ---------------------------------------------------------------- keys and sides

namespace {
// Turns an address into a comparable value. The family leads, so an IPv4 address, whose four bytes
// are filled up with zeros, can't equal an IPv6 one with the same bytes. Flow info and scope count
// too: addresses that differ just there are separate keys.
auto addr_tuple(const SocketAddr& a) {
  std::array<uint8_t, 16> ip{};
  if (a.is_v4()) {
    auto v = a.ip4();
    std::copy(v.begin(), v.end(), ip.begin());
  } else {
    ip = a.ip6();
  }
  return std::tuple(a.is_v4() ? 0 : 1, ip, a.port(), a.flowinfo(), a.scope_id());
}
}  // namespace

bool operator<(const PairKey& a, const PairKey& b) {
  return std::tuple(a.my_k, a.peer_k, addr_tuple(a.addr)) < std::tuple(b.my_k, b.peer_k, addr_tuple(b.addr));
}
// The size flag is part of the key, so an answer to a small probe doesn't hold back the answer to
// a padded one from the same source.
bool operator<(const RepliedKey& a, const RepliedKey& b) {
  return std::tuple(a.my_k, addr_tuple(a.addr), a.big) < std::tuple(b.my_k, addr_tuple(b.addr), b.big);
}

Side::Side(uint16_t i, std::shared_ptr<mux::AuxSocket> a, mavu_rt::TaskGuard r, std::atomic<uint32_t>* o)
    : id(i), aux(std::move(a)), reader(std::move(r)), open(o) {}
// The count in open goes with the object: the moved-from Side gets a null pointer, so one socket
// is subtracted once, by its last holder.
Side::Side(Side&& o) noexcept : id(o.id), aux(std::move(o.aux)), reader(std::move(o.reader)), open(o.open) {
  o.open = nullptr;
}
// Gives back the one socket that reserve_sides counted in advance; the constructor adds nothing
// itself.
Side::~Side() {
  if (open) open->fetch_sub(1);
}

// Claims side sockets from a shared counter before they are opened and returns how many, 0 at the
// limit. The caller must subtract what it doesn't use; an opened Side subtracts its own share when
// destroyed.
uint32_t reserve_sides(std::atomic<uint32_t>& open) {
  uint32_t cur = open.load();
  while (cur < kMaxSideSockets) {
    uint32_t n = std::min(kMaxSideSockets - cur, kMaxSidePerCall);
    // A failed exchange loads the current value into cur, so the next turn works out n again from
    // what other engines left.
    if (open.compare_exchange_weak(cur, cur + n)) return n;
  }
  return 0;
}

// ---------------------------------------------------------------- Engine

Engine::Engine(EngineInit init, Net& net, mavu_rt::watch::Sender<State> state_tx)
    : net_(net),
      clock_(init.clock ? init.clock : mavu_base::Clock::system()),
      env_(std::move(init.env)),
      budget_(init.budget ? init.budget : &pace::process()),
      open_(init.open ? init.open : &side::OPEN),
      rng_(std::random_device{}()),
      stun_servers_(std::move(init.stun_servers)),
      targets_(std::move(init.targets)),
      alias_key_(init.alias_key),
      initial_addr_(init.initial_addr),
      peer_public_(init.peer_public),
      state_tx_(std::move(state_tx)),
      key_(init.key),
      role_(init.role),
      me_symmetric_(init.me_symmetric),
      peer_symmetric_(init.peer_symmetric),
      alias_(init.alias_key, &net) {
  const auto t = now();
  next_attempt_ = t + 300ms;
  last_keepalive_ = t;
  started_ = t;
  for (const auto& r : init.relays) relays_.push_back(mux::canonical(r));
}

// Tells whether an address is the initial path or a known relay. Packets from there are answered
// but don't become direct pairs.
bool Engine::relayed(const SocketAddr& a) const {
  const SocketAddr c = mux::canonical(a);
  return c == mux::canonical(initial_addr_) || std::find(relays_.begin(), relays_.end(), c) != relays_.end();
}

Engine::~Engine() = default;

uint64_t Engine::ms() const { return whole_ms(since(started_, now())); }

void Engine::publish(const std::function<void(State&)>& f) { state_tx_.send_modify(f); }

// A pair counts as answering while its last accepted answer is under 1500 ms old; an unknown pair
// does not.
bool Engine::fresh_answer(const PairKey& k, Instant t) const {
  auto it = answered_.find(k);
  return it != answered_.end() && since(it->second.last, t) < 1500ms;
}

// Stop and FreshPort are handled in either role, Attempt and Pair on the host, PairAnswer on the
// controller; a message for the other role falls through without effect. Stop ends a birthday
// round just when the attempt number matches, but ends plain punching whatever its number.
void Engine::on_msg(const Msg& m) {
  if (auto* s = std::get_if<Stop>(&m)) {
    if (birthday_ && birthday_->attempt == s->attempt) end_birthday("stopped");
    punch_.reset();
    return;
  }
  if (auto* f = std::get_if<FreshPort>(&m)) {
    on_fresh(f->attempt, f->port, false);
    return;
  }
  if (role_ == Role::Host) {
    if (auto* a = std::get_if<Attempt>(&m)) {
      attempt_ = a->attempt;
      if (!a->birthday)
        start_punch(a->attempt);
      else
        start_birthday(a->attempt, *a->birthday);
    } else if (auto* p = std::get_if<Pair>(&m)) {
      use_pair(p->ctrl_k, p->host_k);
    }
    return;
  }
  if (auto* pa = std::get_if<PairAnswer>(&m)) {
    // Drops an answer that has no proposal waiting, such as one after the 3 s wait, or the host's
    // reply for its shared socket, where the controller has switched already.
    if (!pending_ || pending_->first.host_k != pa->host_k) return;
    DirectPair pair = pending_->first;
    pending_.reset();
    if (pa->ok)
      switch_to(pair);
    else
      MAVU_INFO(kTarget, "path upgrade: host cannot use that pair", {{"host_k", pa->host_k}});
  }
}

// Host side of a proposal. It looks up the controller's address in its own heard_ records, sets or
// clears the alias, and replies with PairAnswer. The message carries socket numbers but no
// address, so a pair the host has not heard is refused.
void Engine::use_pair(uint16_t ctrl_k, uint16_t host_k) {
  if (host_k == kNoSide) {
    back_to_initial();
    MAVU_INFO(kTarget, "path upgrade: back to the relay", {{"ms", ms()}});
    return;
  }
  // The same two numbers may have been heard from several addresses, for instance after a NAT gave
  // out a new port; the latest one wins.
  const Seen* best = nullptr;
  for (const auto& [k, seen] : heard_)
    if (k.my_k == host_k && k.peer_k == ctrl_k && (!best || seen.last > best->last)) best = &seen;
  if (!best) {
    net_.send_msg(PairAnswer{host_k, false});
    return;
  }
  const SocketAddr addr = best->addr;
  if (host_k != 0) {
    auto it = sides_.find(host_k);
    if (it == sides_.end()) {
      net_.send_msg(PairAnswer{host_k, false});
      return;
    }
    net_.set_alias(alias_key_, &it->second, addr);
  } else {
    // The shared socket: the controller's datagrams now arrive from its
    // direct address itself, and QUIC follows them there without an alias.
    net_.clear_alias(alias_key_);
  }
  // Must be set before end_birthday below, because side_to_keep reads it to spare the side socket
  // now in use.
  in_use_ = addr;
  in_use_k_ = {ctrl_k, host_k};
  publish([&](State& s) {
    s.direct = addr;
    s.probes = probes_;
    s.side_packets = side_packets_;
  });
  MAVU_INFO(kTarget, "path upgrade: direct path in use",
            {{"ctrl_k", ctrl_k}, {"host_k", host_k}, {"controller", addr.to_string()}, {"ms", ms()}});
  net_.send_msg(PairAnswer{host_k, true});
  if (birthday_) end_birthday("found");
}

// Handles one raw datagram received on socket my_k. Nothing is recorded or answered until the
// probe has parsed, come from the opposite role, carried the right tag and passed the
// environment's address filter.
void Engine::on_raw(uint16_t my_k, const SocketAddr& source, std::span<const uint8_t> d) {
  auto p = raw::read_probe(d);
  if (!p) return;
  if (!raw::peer_role_ok(p->role, role_)) return;
  if (mux::is_virtual(source)) return;
  const bool is_answer = p->answer == 1;
  // The tag is computed again with the shared key over attempt, side, echo, kind and role, so a
  // probe where one of these doesn't fit is dropped.
  if (p->tag != tag(key_, p->attempt, p->side, p->echo, is_answer, p->role)) return;
  if (!only_allows(source, env_)) return;
  const auto t = now();
  if (relayed(source)) {
    // The peer's keep-alive or probe, forwarded by the relay: answered like
    // any request, but the relay is no direct pair, and neither is what
    // comes back through it.
    if (!is_answer) answer_request(my_k, source, p->side, d.size() >= kBig, t);
    return;
  }
  const PairKey key{my_k, p->side, source};
  const bool fresh = refresh(heard_, key, source, t);
  // Both numbers being 0 means shared socket to shared socket, the pair that plain punching aims
  // at, so the source is worth adding to its targets.
  if (fresh && my_k == 0 && p->side == 0) learn_target(source);
  if (is_answer) {
    // An answer counts if it is large, which shows that the path carries big datagrams, and if its
    // echo names the socket it arrived on. A probe sent from side 3 is answered with echo 3 and
    // must come back to side 3.
    if (d.size() < kBig || p->echo != my_k) return;
    unanswered_.erase(key);
    if (refresh(answered_, key, source, t))
      MAVU_INFO(kTarget, "path upgrade: a direct pair answers",
                {{"my_k", my_k}, {"peer_k", p->side}, {"from", source.to_string()}, {"ms", ms()}});
  } else {
    answer_request(my_k, source, p->side, d.size() >= kBig, t);
    if (fresh && (role_ == Role::Controller || (birthday_ && !birthday_->me_side))) {
      send_probe(my_k, source, false, kNoSide, true);
      // Noting the time keeps tick_probe_pairs from probing the same pair again on the next tick.
      probed_[key] = t;
    }
  }
  // The port is ignored here, since a symmetric NAT may show a different one for each destination.
  // Just the first packet of a round sets hit.
  if (birthday_ && !birthday_->hit && same_ip(source, birthday_->target)) {
    birthday_->hit = t;
    MAVU_INFO(kTarget, "path upgrade: birthday hit",
              {{"attempt", birthday_->attempt},
               {"me_side", birthday_->me_side},
               {"my_k", my_k},
               {"peer_k", p->side},
               {"from", source.to_string()},
               {"after_ms", whole_ms(since(birthday_->start, t))},
               {"probes", birthday_->probes},
               {"side_packets", birthday_->side_packets},
               {"ms", ms()}});
  }
}

// Answers a probe with the asker's side number as echo and with padding if the request was large.
// The same socket, source and size get one answer per 50 ms at the most.
void Engine::answer_request(uint16_t my_k, const SocketAddr& source, uint16_t side, bool big, Instant t) {
  const RepliedKey rk{my_k, source, big};
  auto it = replied_.find(rk);
  if (it != replied_.end() && since(it->second, t) <= 50ms) return;
  replied_[rk] = t;
  send_probe(my_k, source, true, side, big);
}

void Engine::learn_target(const SocketAddr& a) {
  const SocketAddr c = mux::canonical(a);
  if (std::find(targets_.begin(), targets_.end(), c) != targets_.end()) return;
  if (!punchable(c) || !only_allows(c, env_)) return;
  // At the limit the oldest learnt address makes room in both lists. The targets given at
  // construction are not in learnt_, so learning new ones doesn't push them out.
  if (learnt_.size() >= kLearntTargets) {
    std::erase(targets_, learnt_.front());
    learnt_.erase(learnt_.begin());
  }
  targets_.push_back(c);
  learnt_.push_back(c);
  MAVU_INFO(kTarget, "path upgrade: the peer speaks from a new address", {{"from", c.to_string()}, {"ms", ms()}});
}

// Leaves in_use_k_ as it was; its readers look at in_use_ first.
void Engine::back_to_initial() {
  net_.clear_alias(alias_key_);
  in_use_.reset();
  publish([](State& s) { s.direct.reset(); });
}

// Needs in_use_ to be set, and logs before back_to_initial clears it.
void Engine::went_silent() {
  MAVU_WARN(kTarget, "path upgrade: direct path went silent, back to the relay",
            {{"addr", in_use_->to_string()}, {"ms", ms()}});
  back_to_initial();
}

void Engine::host_watch(Instant t) {
  // in_use_k_ holds the controller's number first and the host's second, while a PairKey starts
  // with our own, hence the swap on the host.
  auto it = heard_.find(PairKey{in_use_k_.second, in_use_k_.first, *in_use_});
  if (it != heard_.end() && since(it->second.last, now()) < kSilent) return;
  went_silent();
  // Our router may have moved our mapping (a rebinding): the keep-alive
  // tells the relay where we are now, and a punch shows the controller our
  // new address, which a cone in front of it lets in.
  if (!mux::is_virtual(initial_addr_)) {
    last_keepalive_ = t;
    send_probe(0, initial_addr_, false, kNoSide, false);
  }
  if (!punch_) start_punch(attempt_);
}

// Old packets count too, as long as on_tick has not yet removed their entry, about 30 s. With
// any_port the IP alone decides, for a peer whose port can't be known beforehand.
bool Engine::heard_from(uint16_t my_k, const SocketAddr& from, bool any_port) const {
  const SocketAddr want = mux::canonical(from);
  for (const auto& [k, seen] : heard_)
    if (k.my_k == my_k && (any_port ? same_ip(seen.addr, want) : mux::canonical(seen.addr) == want)) return true;
  return false;
}

// Sends a probe from the shared socket when my_k is 0, otherwise from that side socket. A side
// that has been closed, or a target that isn't IPv4, makes it do nothing. Hops, when given, go
// along to the network layer for openers.
void Engine::send_probe(uint16_t my_k, const SocketAddr& to, bool answer, uint16_t echo, bool pad,
                        std::optional<uint8_t> hops) {
  const uint8_t role = static_cast<uint8_t>(role_);
  raw::PathProbe probe{attempt_, my_k, echo, uint8_t(answer ? 1 : 0), role,
                       tag(key_, attempt_, my_k, echo, answer, role)};
  Bytes b = raw::encode(probe);
  if (pad) b.resize(kPadded, 0);
  if (my_k == 0) {
    net_.send_raw(to, b, hops);
    // The counters take in requests and leave out answers, so the published figures show our own
    // probing effort.
    if (!answer) ++probes_;
    return;
  }
  auto it = sides_.find(my_k);
  if (it == sides_.end() || !mux::canonical(to).is_v4()) return;
  net_.send_side(it->second, to, b, hops);
  if (!answer) ++side_packets_;
}

void Engine::start_punch(uint32_t attempt) {
  MAVU_INFO(kTarget, "path upgrade: punching", {{"attempt", attempt}, {"targets", list_text(targets_)}});
  const auto t = now();
  // The last field is the time of the last round. Starting it at t, exactly until minus 3 s, lets
  // on_tick recognise a punch without a round yet and run one at once instead of waiting 200 ms.
  punch_ = Punch{t + 3s, attempt, t};
  // Openers at once: the controller's go out before its Attempt, the host's
  // as the Attempt arrives, so each NAT maps towards the peer before the
  // peer's first full probe can reach it.
  for (const auto& target : targets_) send_probe(0, target, false, kNoSide, false, net_.opener_hops());
}

// Controller side of the switch. It changes nothing if the chosen side socket is gone by now or,
// on the shared socket, if another connection's alias holds the address.
void Engine::switch_to(const DirectPair& pair) {
  const Side* side = nullptr;
  if (pair.ctrl_k != 0) {
    auto it = sides_.find(pair.ctrl_k);
    if (it == sides_.end()) return;
    side = &it->second;
  } else if (net_.alias_taken(pair.addr, alias_key_)) {
    return;
  }
  net_.set_alias(alias_key_, side, pair.addr);
  const std::string step = pair.ctrl_k == 0 && pair.host_k == 0 ? "punch" : "birthday";
  in_use_ = pair.addr;
  in_use_k_ = {pair.ctrl_k, pair.host_k};
  publish([&](State& s) {
    s.direct = pair.addr;
    s.step = step;
    s.probes = probes_;
    s.side_packets = side_packets_;
  });
  MAVU_INFO(kTarget, "path upgrade: switched to the direct path",
            {{"ctrl_k", pair.ctrl_k},
             {"host_k", pair.host_k},
             {"host", pair.addr.to_string()},
             {"step", step},
             {"probes", probes_},
             {"ms", ms()}});
  // Stop goes out first because it needs the attempt number that end_birthday discards, and
  // in_use_ is already set so that the chosen side socket survives the cleanup.
  if (birthday_) {
    net_.send_msg(Stop{birthday_->attempt});
    end_birthday("found");
  }
  punch_.reset();
}

// With mine set, the port is our own counter's and is passed on to the peer. Otherwise it is the
// peer's, and the probing side uses it once per round to move likely ports to the front.
void Engine::on_fresh(uint32_t attempt, std::optional<uint16_t> port, bool mine) {
  if (!birthday_ || birthday_->attempt != attempt) return;
  if (mine) {
    MAVU_INFO(kTarget, "path upgrade: our port counter", {{"attempt", attempt}, {"port", opt_text(port)}});
    if (port) net_.send_msg(FreshPort{attempt, *port});
    return;
  }
  auto& b = *birthday_;
  if (!port || b.me_side || b.counter_used) return;
  b.counter_used = true;
  const uint16_t c = *port;
  auto cands = p2p::ports_around(c, 384, 64);
  // Ports above the counter cost four times their distance, so lower ones come earlier. For c =
  // 40000 the order starts 40000, 39999, 39998, 39997; then 39996 and 40001 tie at 4 and keep
  // their given order.
  auto key = [c](uint16_t p) -> uint32_t { return p < c ? uint32_t(c - p) : 4u * uint32_t(p - c); };
  std::stable_sort(cands.begin(), cands.end(), [&](uint16_t x, uint16_t y) { return key(x) < key(y); });
  std::vector<bool> done(65536, false), cand(65536, false);
  for (size_t i = 0; i < b.next && i < b.ports.size(); ++i) done[b.ports[i]] = true;
  std::erase_if(cands, [&](uint16_t p) { return done[p]; });
  for (auto p : cands) cand[p] = true;
  // The ports already tried stay in front so that b.next still points at the first untried one.
  // With A B tried, D C E left and C a candidate, the list becomes A B C D E.
  std::vector<uint16_t> ports(b.ports.begin(), b.ports.begin() + std::min(b.next, b.ports.size()));
  ports.insert(ports.end(), cands.begin(), cands.end());
  for (size_t i = b.next; i < b.ports.size(); ++i)
    if (!cand[b.ports[i]]) ports.push_back(b.ports[i]);
  b.ports = std::move(ports);
  MAVU_INFO(kTarget, "path upgrade: probing around the peer's port counter first",
            {{"attempt", attempt}, {"port", c}});
}

// ---------------------------------------------------------------- tick

void Engine::on_tick() {
  const auto t = now();
  // 1. Fewer side sockets, a while after the last round.
  if (!birthday_ && sides_trimmed_at_ && since(*sides_trimmed_at_, now()) > 30s && sides_.size() >= 5) {
    // Erasing a Side returns its place in the shared socket count. The heard_ entries of closed
    // sockets must go as well, or tick_probe_pairs would spend its few slots on them.
    auto keep = side_to_keep(4);
    size_t closed = 0;
    for (auto it = sides_.begin(); it != sides_.end();) {
      if (std::find(keep.begin(), keep.end(), it->first) == keep.end()) {
        it = sides_.erase(it);
        ++closed;
      } else {
        ++it;
      }
    }
    std::erase_if(heard_, [&](const auto& e) {
      return e.first.my_k != 0 && std::find(keep.begin(), keep.end(), e.first.my_k) == keep.end();
    });
    MAVU_INFO(kTarget, "path upgrade: fewer side sockets", {{"closed", closed}, {"kept", sides_.size()}});
  }
  // 2. Forget stale records.
  {
    const auto n2 = now();
    std::erase_if(heard_, [&](const auto& e) { return since(e.second.last, n2) >= 30s; });
    std::erase_if(answered_, [&](const auto& e) { return since(e.second.last, n2) >= 30s; });
    std::erase_if(replied_, [&](const auto& e) { return since(e.second, n2) >= 2s; });
  }
  // 3. Probe the best pairs.
  if (role_ == Role::Controller || (birthday_ && !birthday_->me_side)) tick_probe_pairs(t);
  // 4. Records of pairs no longer heard.
  std::erase_if(probed_, [&](const auto& e) { return !heard_.count(e.first); });
  // These two maps have no age limit of their own; they live as long as the matching entry in
  // heard_, which a peer's next packet creates again.
  std::erase_if(unanswered_, [&](const auto& e) { return !heard_.count(e.first); });
  // The host watches the direct path in use as the controller does.
  if (role_ == Role::Host && in_use_) host_watch(t);
  // 5. The host keeps its initial path alive while a direct one is in use.
  if (role_ == Role::Host && in_use_ && !mux::is_virtual(initial_addr_) && since(last_keepalive_, now()) > 5s) {
    last_keepalive_ = t;
    send_probe(0, initial_addr_, false, kNoSide, false);
  }
  // 6. Plain punching.
  if (punch_) {
    if (t >= punch_->until) {
      punch_.reset();
    } else if (punch_->last_round == punch_->until - 3s || since(punch_->last_round, t) >= 200ms) {
      // A birthday attempt may have raised attempt_ since the punch began, and the probes carry
      // the current number.
      punch_->attempt = attempt_;
      punch_->last_round = t;
      // The controller starts first, so its full probes would reach the
      // host's NAT before the host has opened its mapping: it sends openers
      // until the host's probes arrive, or for a head start that covers
      // the Attempt's way over the relay.
      const bool head_start = role_ == Role::Controller && since(punch_->until - 3s, t) < kHeadStart;
      for (const auto& target : targets_) {
        // A target that already answers is left to tick_probe_pairs, which probes it with padding.
        if (fresh_answer(PairKey{0, 0, target}, now())) continue;
        const bool opener = head_start && !heard_from(0, target, false);
        send_probe(0, target, false, kNoSide, false, opener ? std::optional<uint8_t>(net_.opener_hops()) : std::nullopt);
      }
    }
  }
  // 7. The birthday round.
  if (birthday_) {
    // A fresh answer from the target's IP, on whichever port or socket, pauses the search while
    // the controller waits for the pair to prove steady.
    bool found = false;
    const auto n7 = now();
    for (const auto& [k, seen] : answered_)
      if (same_ip(seen.addr, birthday_->target) && since(seen.last, n7) < 1500ms) found = true;
    if (t >= birthday_->deadline)
      end_birthday("time");
    else
      birthday_step(found);
  }
  // 8, 9. The controller's decisions.
  if (role_ == Role::Controller) controller_tick(t);
}

// Sends padded probes to at most six heard pairs per tick, best first: the one in use, then those
// with fresh answers, then those with fewest unanswered probes, then the longest heard. The
// position in the list settles ties.
void Engine::tick_probe_pairs(Instant t) {
  std::optional<PairKey> use;
  if (in_use_) {
    use = role_ == Role::Controller ? PairKey{in_use_k_.first, in_use_k_.second, *in_use_}
                                    : PairKey{in_use_k_.second, in_use_k_.first, *in_use_};
  }
  struct Cand {
    PairKey key;
    SocketAddr addr;
    Instant since;
    std::tuple<bool, bool, uint32_t, Instant, size_t> rank;
  };
  std::vector<Cand> cands;
  const auto nr = now();
  for (const auto& [k, seen] : heard_) {
    uint32_t un = 0;
    if (auto it = unanswered_.find(k); it != unanswered_.end()) un = it->second;
    // A probe sent under 500 ms ago may still get its answer, so it isn't held against the pair:
    // three unanswered with the last sent 200 ms ago rank as two.
    if (auto it = probed_.find(k); it != probed_.end() && since(it->second, nr) < 500ms && un > 0) --un;
    cands.push_back({k, seen.addr, seen.since,
                     {!(use && k == *use), !fresh_answer(k, nr), un, seen.since, cands.size()}});
  }
  if (cands.size() >= 2)
    std::sort(cands.begin(), cands.end(), [](const Cand& a, const Cand& b) { return a.rank < b.rank; });
  if (cands.size() > 6) cands.resize(6);
  for (const auto& c : cands) {
    // The pair in use is probed every 300 ms, well inside the 1500 ms after which it counts as
    // silent. Pairs known for 10 s or more slow to 1 s once a direct path exists.
    Dur interval = 500ms;
    if (use && c.key == *use)
      interval = 300ms;
    else if (since(c.since, now()) >= 10s && in_use_)
      interval = 1s;
    if (auto it = probed_.find(c.key); it != probed_.end() && since(it->second, now()) < interval) continue;
    probed_[c.key] = t;
    unanswered_[c.key] += 1;
    send_probe(c.key.my_k, c.addr, false, kNoSide, true);
  }
}

// Takes one decision per tick and returns early: wait for the host's answer, keep a working direct
// path, propose a pair, or start a new attempt. While the path in use answers, no other pair is
// considered.
void Engine::controller_tick(Instant t) {
  // 8.1 A pair waiting for the host's answer.
  if (pending_) {
    if (since(pending_->second, now()) < 3s) return;
    pending_.reset();
  }
  // 8.2 Watch the path in use.
  if (in_use_) {
    if (fresh_answer(PairKey{in_use_k_.first, in_use_k_.second, *in_use_}, now())) return;
    went_silent();
    // Tells the host to drop its alias too; use_pair reads kNoSide as the way back to the initial
    // path.
    net_.send_msg(Pair{kNoSide, kNoSide});
    // Without send times the remaining pairs can be probed on the next tick, so a replacement
    // shows up sooner.
    probed_.clear();
  }
  // 8.3 Choose an eligible pair.
  const std::pair<const PairKey, Seen>* best = nullptr;
  const auto n3 = now();
  for (const auto& e : answered_) {
    const auto& seen = e.second;
    // Asks for an answer in the last 1200 ms and a run of at least 1 s. Answers at 0, 500 and 1000
    // ms make a pair eligible at 1000 ms; a single answer never does.
    if (!(since(seen.last, n3) < 1200ms && since(seen.since, seen.last) >= 1s)) continue;
    if (!best) {
      best = &e;
      continue;
    }
    auto rank = [](const std::pair<const PairKey, Seen>& x) {
      // The host's shared socket ranks first, then our own, then the longest run.
      return std::tuple(x.first.peer_k != 0, x.first.my_k != 0, x.second.since);
    };
    if (rank(e) < rank(*best)) best = &e;
  }
  if (best) {
    const PairKey k = best->first;
    const SocketAddr addr = best->second.addr;
    // 8.4 Another connection's alias already holds that address.
    if (k.my_k == 0 && net_.alias_taken(addr, alias_key_)) {
      // Forgetting the pair makes it earn a new run of answers before it is tried again, and
      // leaves room for others meanwhile.
      answered_.erase(k);
      return;
    }
    // 8.5 Propose it.
    net_.send_msg(Pair{k.my_k, k.peer_k});
    DirectPair pair{addr, k.my_k, k.peer_k};
    // On its shared socket the host needs no alias, so the controller switches straight away. A
    // host side socket may have been closed, so there it waits for PairAnswer.
    if (k.peer_k == 0)
      switch_to(pair);
    else
      pending_ = std::pair{pair, t};
    return;
  }
  // 9. A new attempt.
  if (punch_ || birthday_ || t < next_attempt_) return;
  // A birthday round needs exactly one symmetric side; an unknown state counts as not symmetric,
  // and two equal values rule the round out.
  const bool me = me_symmetric_.value_or(false), peer = peer_symmetric_.value_or(false);
  const bool indicated = me != peer;
  const bool value = peer;  // true: the host is the symmetric side
  const bool punch_now = (!last_punch_ || since(*last_punch_, now()) >= 60s) &&
                         env_.get("MAVU_UPGRADE_SKIP_PUNCH") != "1";
  const bool birthday_now = indicated && env_.get("MAVU_BIRTHDAY") != "0" && peer_public_ && birthdays_ <= 5 &&
                            (!last_birthday_ || since(*last_birthday_, now()) >= 120s);
  if (punch_now) {
    // If both kinds are due they start in the same tick under two numbers, say 4 for the punch and
    // 5 for the birthday round.
    ++attempt_;
    last_punch_ = t;
    start_punch(attempt_);  // its openers leave before the Attempt
    net_.send_msg(Attempt{attempt_, std::nullopt});
  }
  if (birthday_now) {
    ++attempt_;
    ++birthdays_;
    net_.send_msg(Attempt{attempt_, value});
    start_birthday(attempt_, value);
  }
  // 3200 ms lets the 3 s punch run out before the next attempt; with nothing due, the conditions
  // are looked at again after 5 s.
  next_attempt_ = t + (punch_now || birthday_now ? 3200ms : 5000ms);
}

// ---------------------------------------------------------------- birthday rounds

void Engine::start_birthday(uint32_t attempt, bool birthday) {
  if (birthday_) return;
  const auto t = now();
  // The controller waits 120 s between rounds and the host accepts from 115 s, since messages can
  // be delayed unevenly. Sent at 0 and 120 s but arriving at 3 and 120.5 s, they are 117.5 s apart
  // and still accepted.
  if (last_birthday_ && (*last_birthday_ > t || t - *last_birthday_ < 115s)) {
    MAVU_INFO(kTarget, "path upgrade: birthday asked too soon, ignored", {{"attempt", attempt}});
    return;
  }
  if (!peer_public_) return;
  last_birthday_ = t;
  // The flag says whether the host is the symmetric side, so the controller inverts it and the two
  // ends always take opposite parts: one opens side sockets, the other probes ports.
  const bool me_side = role_ == Role::Host ? birthday : !birthday;
  Birthday b;
  if (!me_side) {
    MAVU_INFO(kTarget, "path upgrade: birthday, probing",
              {{"attempt", attempt}, {"symmetric", mux::canonical(*peer_public_).to_string()}});
    // Ports 1024 to 65535, 64512 in all, are shuffled so that each comes up once in random order.
    // If the peer had 256 of them open, the first try would hit with a chance of 1 in 252.
    b.ports.resize(65536 - 1024);
    std::iota(b.ports.begin(), b.ports.end(), uint16_t(1024));
    for (size_t i = b.ports.size() - 1; i >= 1; --i) {
      std::uniform_int_distribution<size_t> pick(0, i);
      std::swap(b.ports[i], b.ports[pick(rng_)]);
    }
  } else {
    uint32_t reserved = reserve_sides(*open_);
    uint32_t granted = budget_->take_flows(reserved);
    // The flow budget may grant less than was reserved; the difference goes back at once so that
    // other engines can use it.
    if (granted < reserved) open_->fetch_sub(reserved - granted);
    uint32_t opened = 0;
    for (uint32_t id = 1; id <= granted; ++id) {
      try {
        Side s = net_.open_side(*peer_public_, static_cast<uint16_t>(id));
        // emplace would leave an existing entry in place and discard the new socket, so the old
        // one is erased first.
        sides_.erase(static_cast<uint16_t>(id));  // one kept from an earlier round goes
        sides_.emplace(static_cast<uint16_t>(id), std::move(s));
        ++opened;
      } catch (const std::exception& e) {
        MAVU_WARN(kTarget, std::string("path upgrade: side socket: ") + e.what(), {{"k", id}});
        // Returns the failed socket and those not tried. With 10 granted and a failure at id 4,
        // three stay counted and 7 go back.
        open_->fetch_sub(granted - id + 1);
        break;
      }
    }
    MAVU_INFO(kTarget, "path upgrade: birthday, side sockets open",
              {{"attempt", attempt}, {"opened", opened}, {"cone", peer_public_->to_string()}});
    net_.start_port_counter(attempt);
  }
  b.next = 0;
  b.start = t;
  b.deadline = t + 32s;
  b.target = *peer_public_;
  b.attempt = attempt;
  b.me_side = me_side;
  birthday_ = std::move(b);
}

void Engine::birthday_step(bool found) {
  auto& b = *birthday_;
  const auto t = now();
  if (b.me_side) {
    if (sides_.empty()) return;
    const size_t count = sides_.size();
    const bool early = t < b.start || t - b.start < 3s;
    // Rounds up to a quarter of the sockets per tick in the first 3 s and to a twentieth later: 10
    // sockets give 3, then 1. Each socket thus gets its turn within 4 ticks, later within 20.
    const size_t batch = early ? (count + 3) / 4 : (count + 19) / 20;
    std::vector<uint16_t> ids;
    for (const auto& [id, s] : sides_) ids.push_back(id);
    std::vector<uint16_t> chosen;
    // The cursor wraps around the list: with 10 sockets, cursor 9 and a batch of 3, positions 9, 0
    // and 1 are used and the cursor moves to 2.
    for (size_t j = 0; j < batch; ++j) chosen.push_back(ids[(b.cursor + j) % count]);
    b.cursor = static_cast<uint16_t>((b.cursor + batch) % count);
    b.side_packets += static_cast<uint32_t>(batch);
    // A side socket's probes only open its mapping in our symmetric NAT
    // until the peer's probing finds it: a full probe arriving first would
    // leave a conntrack entry in the peer's NAT that moves the peer's
    // mapping for exactly this side socket.
    for (auto id : chosen)
      send_probe(id, b.target, false, kNoSide, false,
                 heard_from(id, b.target, true) ? std::nullopt : std::optional<uint8_t>(net_.opener_hops()));
    return;
  }
  if (found || b.probes >= 3000) return;
  // Holds back for up to 1.5 s so that the peer's port counter can arrive and reorder the list
  // before probes go to random ports.
  if (!b.counter_used && since(b.start, t) < 1500ms) return;
  // The prober is created on first use and kept for later rounds, along with its channel and the
  // shared count of queued probes.
  if (!prober_) {
    auto [tx, rx] = mavu_rt::mpsc::unbounded_channel<std::pair<SocketAddr, Bytes>>();
    auto queued = std::make_shared<std::atomic<uint64_t>>(0);
    net_.start_prober(std::move(rx), queued);
    prober_.emplace(std::move(tx), queued);
  }
  auto& [tx, queued] = *prober_;
  std::vector<uint16_t> taken;
  // Keeps at most five probes waiting, so a slow prober doesn't pile them up: with 2 queued, 3
  // more are taken. taken.size() is added because queued rises only in the loop below.
  while (queued->load() + taken.size() < 5 && b.next < b.ports.size() && b.probes < 3000) {
    taken.push_back(b.ports[b.next]);
    ++b.next;
    ++b.probes;
  }
  if (taken.empty()) return;
  const uint8_t role = static_cast<uint8_t>(role_);
  // The port isn't part of the probe or its tag, so one encoding serves the whole batch.
  Bytes probe = raw::encode(raw::PathProbe{attempt_, 0, kNoSide, 0, role, tag(key_, attempt_, 0, kNoSide, false, role)});
  for (auto port : taken) {
    SocketAddr to = mux::canonical(b.target);
    to.set_port(port);
    // Counted before the send, so the count is never lower than what the channel holds.
    queued->fetch_add(1);
    (void)tx.send(std::pair{to, probe});  // the sender ends only with the Engine
    ++probes_;
  }
}

// Closes the round on either end and does nothing without one. It keeps up to 8 side sockets and
// starts the 30 s after which on_tick cuts them to 4.
void Engine::end_birthday(std::string_view why) {
  if (!birthday_) return;
  // Moved out before the reset, since the log at the end still needs the round's figures.
  Birthday b = std::move(*birthday_);
  birthday_.reset();
  sides_trimmed_at_ = now();
  auto keep = side_to_keep(8);
  publish([&](State& s) {
    s.probes = probes_;
    s.side_packets = side_packets_;
  });
  size_t closed = 0;
  for (auto it = sides_.begin(); it != sides_.end();) {
    if (std::find(keep.begin(), keep.end(), it->first) == keep.end()) {
      it = sides_.erase(it);
      ++closed;
    } else {
      ++it;
    }
  }
  const std::string hit = b.hit ? std::to_string(whole_ms(since(b.start, *b.hit))) : "None";
  MAVU_INFO(kTarget, "path upgrade: birthday attempt over",
            {{"attempt", b.attempt},
             {"why", why},
             {"me_side", b.me_side},
             {"probes", b.probes},
             {"side_packets", b.side_packets},
             {"hit_ms", hit},
             {"side_kept", sides_.size()},
             {"side_closed", closed}});
}

// Chooses up to n side sockets to keep: the one in use first, even if it has been quiet, then
// those heard in the last 2500 ms, longest run first. Fewer may come back, or none.
std::vector<uint16_t> Engine::side_to_keep(size_t n) const {
  const auto t = now();
  std::vector<std::pair<uint16_t, Instant>> got;
  for (const auto& [k, seen] : heard_)
    if (k.my_k != 0 && (seen.last > t || t - seen.last < 2500ms)) got.emplace_back(k.my_k, seen.since);
  std::stable_sort(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  std::vector<uint16_t> out;
  auto add = [&](uint16_t id) {
    // A socket heard from several addresses appears more than once in got, so repeats are skipped:
    // 7 in use and 3, 7, 5 heard give 7, 3, 5.
    if (out.size() < n && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  };
  if (in_use_) add(role_ == Role::Host ? in_use_k_.second : in_use_k_.first);
  for (const auto& [id, s] : got) add(id);
  return out;
}

}  // namespace mavu_net::upgrade

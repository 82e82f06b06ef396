/*
 * Runs a real Engine without sockets: `One` wires it to a `FakeNet`, a budget and a manual clock,
 * so time moves only when a test advances it. Raw and side sends both end in `record`, which
 * stores the packet and then calls `on_send`; messages just pile up in `msgs`. Nothing is
 * delivered from here: a test carries packets to the other Engine's `on_raw` and messages to its
 * `on_msg`. The free helpers build matching keys, probes and init values.
 */
#pragma once
// In-memory world for path-upgrade Engines: a fake Net that records what an
// Engine does, and a wire that joins two Engines back to back (probes by
// address, messages by stream) on one manual clock.
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "mavu_base/env.hpp"
#include "mavu_net/upgrade.hpp"

namespace mavu_net::upgrade::test {

using namespace std::chrono_literals;

// One outgoing packet with its own copy of the bytes. `my_k` is the side socket's id, or 0 when it
// went out through `send_raw`.
struct Sent {
  uint16_t my_k;
  SocketAddr to;
  Bytes bytes;
  std::optional<uint8_t> hops{};  // an opener: it never reaches the peer
};

// Tests set `taken`, `side_fails` and `on_send` to steer the Engine, and read the other fields to
// see what it did.
class FakeNet : public Net {
 public:
  std::vector<Sent> sent;
  std::vector<Msg> msgs;
  // The comparator's type is a function pointer, so the map must be given one here; a
  // default-constructed map would call null.
  std::map<SocketAddr, std::pair<uint16_t, SocketAddr>, bool (*)(const SocketAddr&, const SocketAddr&)> aliases{
      [](const SocketAddr& a, const SocketAddr& b) { return a.to_string() < b.to_string(); }};
  std::set<std::string> taken;  // addresses another connection's alias holds
  std::vector<uint16_t> side_fails;  // ids whose opening fails
  int opened = 0;
  int port_counters = 0;
  std::optional<ProbeQueueRx> prober;
  std::shared_ptr<std::atomic<uint64_t>> queued;
  // May stay empty; then packets are only recorded.
  std::function<void(const Sent&)> on_send;

  void send_raw(const SocketAddr& to, std::span<const uint8_t> b, std::optional<uint8_t> hops) override {
    record({0, to, Bytes(b.begin(), b.end()), hops});
  }
  void send_side(const Side& side, const SocketAddr& to, std::span<const uint8_t> b,
                 std::optional<uint8_t> hops) override {
    record({side.id, to, Bytes(b.begin(), b.end()), hops});
  }
  void set_alias(const SocketAddr& peer, const Side* side, const SocketAddr& target) override {
    // `emplace` leaves an existing entry alone, so the old alias must go first for the new target
    // to take effect.
    aliases.erase(peer);
    aliases.emplace(peer, std::pair{side ? side->id : uint16_t(0), target});
  }
  void clear_alias(const SocketAddr& peer) override { aliases.erase(peer); }
  // Consults only `taken`; aliases this Engine set itself never count as taken.
  bool alias_taken(const SocketAddr& addr, const SocketAddr&) const override { return taken.count(addr.to_string()) > 0; }
  void send_msg(Msg m) override { msgs.push_back(std::move(m)); }
  Side open_side(const SocketAddr&, uint16_t id) override {
    // Throws before the counter moves, so `opened` counts successes only.
    if (std::find(side_fails.begin(), side_fails.end(), id) != side_fails.end())
      throw mavu_base::Error("no socket for you");
    ++opened;
    return Side(id, nullptr, {}, open_count);
  }
  void start_prober(ProbeQueueRx rx, std::shared_ptr<std::atomic<uint64_t>> q) override {
    prober.emplace(std::move(rx));
    queued = std::move(q);
  }
  void start_port_counter(uint32_t) override { ++port_counters; }

  // Handed to each Side, so it must be set before the first one opens; `One` does that before it
  // builds the Engine.
  std::atomic<uint32_t>* open_count = nullptr;

  // Requests (answer byte 0) sent so far, optionally to one address.
  size_t requests(std::optional<SocketAddr> to = std::nullopt) const {
    // Needs every recorded packet to decode as a probe. Whatever does not carry answer byte 1
    // counts as a request.
    size_t n = 0;
    for (const auto& s : sent)
      if (raw::read_probe(s.bytes)->answer != 1 && (!to || s.to == *to)) ++n;
    return n;
  }
  size_t answers() const {
    size_t n = 0;
    for (const auto& s : sent) n += raw::read_probe(s.bytes)->answer == 1;
    return n;
  }
  template <class T>
  std::vector<T> msgs_of() const {
    std::vector<T> out;
    for (const auto& m : msgs)
      if (auto* v = std::get_if<T>(&m)) out.push_back(*v);
    return out;
  }

 private:
  // Stores before calling out, so a callback that looks at `sent` already finds this packet.
  void record(Sent s) {
    sent.push_back(s);
    if (on_send) on_send(sent.back());
  }
};

inline Key test_key() {
  Key k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i * 7 + 1);
  return k;
}

// A probe as the peer would send it.
inline Bytes probe_from(Role role, uint32_t attempt, uint16_t side, uint16_t echo, uint8_t answer, size_t size,
                        const Key& key = test_key()) {
  // The tag signs the answer as a bool while the probe carries the raw byte: an answer of 2 is
  // sent as 2 but signed as false.
  raw::PathProbe p{attempt, side, echo, answer, static_cast<uint8_t>(role),
                   tag(key, attempt, side, echo, answer == 1, static_cast<uint8_t>(role))};
  Bytes b = raw::encode(p);
  // Only ever pads: a `size` below the encoded length leaves the probe whole.
  if (size > b.size()) b.resize(size, 0);
  return b;
}

inline SocketAddr v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
  return SocketAddr::v4({a, b, c, d}, port);
}

// One Engine with its fake world.
struct One {
  std::shared_ptr<mavu_base::ManualClock> clock;
  std::atomic<uint32_t> open{0};
  pace::Budget budget;
  FakeNet net;
  mavu_rt::watch::Sender<State> state_tx{State{}};
  // Must subscribe here, before the constructor body moves `state_tx` into the Engine.
  mavu_rt::watch::Receiver<State> state_rx = state_tx.subscribe();
  // Declared last so that it is destroyed first, while the net, budget and counter it points to
  // still exist.
  std::unique_ptr<Engine> engine;

  One(std::shared_ptr<mavu_base::ManualClock> c, EngineInit init)
      : clock(c), budget(c) {
    net.open_count = &open;
    // Replaces whatever clock, budget and counter the caller's init carried.
    init.clock = clock;
    init.budget = &budget;
    init.open = &open;
    if (init.key == Key{}) init.key = test_key();
    engine = std::make_unique<Engine>(std::move(init), net, std::move(state_tx));
  }
  State state() { return state_rx.borrow(); }
};

inline EngineInit init_for(Role role, SocketAddr alias_key, SocketAddr initial, mavu_base::Env env = mavu_base::Env::table({})) {
  EngineInit i;
  i.role = role;
  i.alias_key = alias_key;
  i.initial_addr = initial;
  i.env = std::move(env);
  return i;
}

}  // namespace mavu_net::upgrade::test

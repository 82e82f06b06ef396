// The host's hole punching: targets, the punching schedule and the
// predicted-port prober on a manual clock (sends counted through the send
// hook), HostPunch's mirroring rules, the answer's offer, and datagrams from
// a real node's socket to loopback sinks.
#include "mavu_net/punch.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <mutex>

#include "mavu_base/log_setup.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_net/mux.hpp"
#include "mavu_net/node.hpp"
#include "mavu_net/p2p.hpp"
#include "mavu_net/raw.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/fake_stun.hpp"

namespace mavu_net::p2p {
namespace {

namespace rt = mavu_rt;
using namespace std::chrono_literals;
using mavu_base::ManualClock;
using mavu_proto::Candidate;
using mavu_proto::CandidateKind;
using mavu_testing::eventually;

// The parse result is dereferenced unchecked, here and in naddr, so only well-formed address
// literals may be passed. The two helpers build different types: one for request and candidate
// fields, one for the targets that the sending side reports.
mavu_proto::SocketAddr paddr(const std::string& text) { return *mavu_proto::SocketAddr::parse(text); }
SocketAddr naddr(const std::string& text) { return *SocketAddr::parse(text); }
Candidate cand(const std::string& text, CandidateKind kind = CandidateKind::Host) { return {paddr(text), kind}; }

// Compares the whole message text exactly. Values logged as fields are not part of it, so tests
// read those through field().
size_t count_lines(const mavu_base::log::Capture& cap, std::string_view msg) {
  size_t n = 0;
  for (const auto& r : cap.records())
    if (r.message == msg) ++n;
  return n;
}

// A manual clock that counts the waits registered on it: a wait is one
// registration, so a test knows the task has parked for its n-th wait.
class CountingClock final : public mavu_base::Clock {
 public:
  Instant now() const override { return inner.now(); }
  WallTime wall_now() const override { return inner.wall_now(); }
  // The count goes up only after the inner clock has the callback. A test that sees the new count
  // can therefore advance the clock at once without the waiter missing the move.
  std::shared_ptr<void> watch(std::function<void()> moved) const override {
    auto token = inner.watch(std::move(moved));
    waits.fetch_add(1);
    return token;
  }
  void advance(std::chrono::nanoseconds d) { inner.advance(d); }
  // Falls back to zero once every waiter has released its token, which is how a test learns that a
  // cancelled task has really left its wait.
  size_t live() const { return inner.watchers(); }
  ManualClock inner;
  // Mutable because watch() is const. It never goes down, so its value is the number of waits
  // since the fixture was built, not the number pending now.
  mutable std::atomic<size_t> waits{0};
};

// What the hook saw, with the tick it was sent on.
struct Sends {
  std::mutex mu;
  // Written by the test thread and read by the hook on a runtime thread, hence atomic rather than
  // guarded by mu.
  std::atomic<int> tick{0};
  std::map<std::string, std::vector<int>> session_ticks;  // by destination
  std::vector<int> token_ticks;
  std::map<std::string, std::vector<int>> opener_ticks;  // session packets with the short TTL
  std::vector<SocketAddr> probes;
  // Runs parallel to probes: entry i tells whether probes[i] was sent with a hop limit.
  std::vector<bool> probe_openers;
  // The returned hook captures this object by pointer, so the object has to outlive every task
  // that holds the hook. Packets are sorted by their raw type: 1 is a session packet, 2 a relay
  // token packet, and others are not recorded.
  SendHook hook() {
    return [this](const SocketAddr& to, std::span<const uint8_t> bytes, std::optional<uint8_t> hops) {
      std::lock_guard lk(mu);
      auto type = raw::type_of(bytes);
      if (type == 1) {
        session_ticks[to.to_string()].push_back(tick.load());
        if (hops) opener_ticks[to.to_string()].push_back(tick.load());
        // Session packets of the punching schedule and of the prober look alike here, so both land
        // in this list, in send order. A test that checks probes must not have a schedule running
        // beside the prober.
        probes.push_back(to);
        probe_openers.push_back(hops.has_value());
      } else if (type == 2) {
        token_ticks.push_back(tick.load());
      }
    };
  }
};

// The budget gets a manual clock of its own, so a test can step probe spacing apart from the
// runtime's waits. The clock is declared first because the budget's initializer uses it.
struct ProberRun {
  std::shared_ptr<ManualClock> budget_clock = std::make_shared<ManualClock>();
  pace::Budget budget{budget_clock};
};

// What a fixture's punching tasks write to. As a base listed before Punching it
// outlives the runtimes, so a task still unwinding there never sees it freed.
struct Recorders {
  Sends sends;
  ProberRun pr;
};

// Base fixture with two runtimes: the node does its socket work on one, while punching tasks run
// on the other, whose time moves only when a test advances it. Tests start tasks through on_manual
// and then drive them with the clock.
class Punching : public ::testing::Test {
 protected:
  std::shared_ptr<CountingClock> clock = std::make_shared<CountingClock>();
  // The node lives on `real`; tasks on `manual` hold its socket, so `manual`
  // (declared after) goes first.
  rt::Runtime real{rt::RuntimeOptions{.threads = 2, .max_blocking_threads = 2, .name = "punch-r"}};
  // A single worker thread, with the counting clock as its time source. Tasks started here park on
  // that clock, which is what run_ticks relies on.
  rt::Runtime manual{rt::RuntimeOptions{.threads = 1, .max_blocking_threads = 1, .name = "punch-m", .clock = clock}};
  std::shared_ptr<node::Node> node;

  void SetUp() override {
    // The node is created inside a coroutine so that this happens on a thread of `real`, not on
    // the test's own thread.
    auto make = [this]() -> rt::awaitable<void> {
      node = node::Node::create(std::make_shared<mavu_crypto::Identity>(mavu_crypto::Identity::generate()), 0,
                                std::nullopt, mavu_base::Env::table({}));
      co_return;
    };
    real.block_on(make());
  }
  void TearDown() override {
    // A test may already have shut the node down and reset it, and then nothing is left to do
    // here.
    if (!node) return;
    real.block_on(node->shutdown());
    node.reset();
  }

  // Runs `f` on the manual runtime's thread (where tasks take its clock).
  template <class F>
  auto on_manual(F f) {
    // Capturing f by reference holds because block_on returns only after the coroutine has
    // finished, while f is still a live parameter.
    auto body = [&f]() -> rt::awaitable<decltype(f())> { co_return f(); };
    return manual.block_on(body());
  }

  // A 30 s punch towards one target, parked after its first tick.
  TaskGuard long_punch(Sends& sends);

  // Steps the punching task tick by tick until it ends; returns the ticks run.
  int run_ticks(TaskGuard& guard, Sends& sends, std::chrono::milliseconds tick) {
    // n counts the clock steps made so far. Wait number n + 1 is registered once the packets of
    // tick n are out, so each round of the loop first lets the current tick complete and then
    // opens the next one. For a 3000 ms punch in 50 ms steps, the 60th advance reaches the end and
    // 60 is returned.
    int n = 0;
    for (;;) {
      // The equality expects exactly one wait per tick. A task that registered two would overshoot
      // the count and fail here.
      EXPECT_TRUE(eventually([&] { return guard.is_finished() || clock->waits.load() == size_t(n + 1); }));
      if (guard.is_finished()) return n;
      ++n;
      // Set before the clock moves, since the task may send as soon as it is woken and its packets
      // must carry the new tick number.
      sends.tick = n;
      clock->advance(tick);
      // Keeps a task that never ends from looping the test forever.
      if (n > 10'000) return n;
    }
  }
};

// Session and token are fixed, recognizable values. The token is filled in even when relay is
// false; only the relay address is then missing, and that is what keeps token packets from being
// sent.
mavu_proto::PeerInfo request_with(std::vector<Candidate> cands, bool relay) {
  mavu_proto::PeerInfo p;
  p.session = 0x1122334455667788ULL;
  p.candidates = std::move(cands);
  if (relay) p.relay = paddr("127.0.0.1:3479");
  p.relay_token.fill(7);
  return p;
}

// The hook refers to the caller's Sends, so that object must stay alive as long as the punch runs.
TaskGuard Punching::long_punch(Sends& sends) {
  TraversalOptions opts;
  // An empty table in place of the process environment, so variables set on the machine cannot
  // change the outcome.
  opts.env = mavu_base::Env::table({});
  opts.send = sends.hook();
  auto req = request_with({cand("198.51.100.1:7000")}, false);
  auto guard = on_manual([&] { return start_traversal(node, req, 2, 30'000ms, opts); });
  // The first registered wait means tick 0 has been sent. Callers can thus count on exactly one
  // packet being recorded before they move the clock.
  EXPECT_TRUE(eventually([&] { return clock->waits.load() == 1; }));
  return guard;
}

TEST(PunchPackets, SessionAndTokenAsTheRawCodecWritesThem) {
  auto s = session_packet(42, 2);
  // The expected bytes come from the codec itself, so a change of the wire format has to reach
  // both sides together.
  EXPECT_EQ(s, raw::encode(raw::PunchPacket{42, 2}));
  EXPECT_EQ(s.size(), raw::kPunchLen);
  mavu_proto::Key32 token{};
  token[0] = 9;
  auto t = token_packet(token, 2);
  EXPECT_EQ(t.size(), raw::kRelayPunchLen);
  // The token packet is checked by reading it back, which shows that token and role both survive
  // the trip.
  auto back = raw::read_relay_punch(t);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->relay_token, token);
  EXPECT_EQ(back->role, 2);
}

// Each address goes through punch_targets alone, so a result of one or zero entries tells whether
// it was kept. Unspecified, multicast and broadcast addresses are dropped, and so is port 0 on an
// otherwise good address.
TEST(PunchTargets, UnusableAddressesAreNeverTargets) {
  struct Case {
    std::string addr;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"203.0.113.7:4000", true},   {"[::ffff:198.51.100.1]:5", true}, {"[2001:db8::1]:9", true},
      {"0.0.0.0:4000", false},      {"[::]:4000", false},               {"224.0.0.251:5353", false},
      {"239.1.2.3:9", false},       {"255.255.255.255:9", false},      {"[ff02::1]:9", false},
      {"203.0.113.7:0", false},
  };
  for (const auto& c : cases) {
    auto got = punch_targets(request_with({cand(c.addr)}, false), false);
    EXPECT_EQ(got.size(), c.kept ? 1u : 0u) << c.addr;
  }
  // IPv4-mapped candidates are punched as plain IPv4.
  auto mapped = punch_targets(request_with({cand("[::ffff:198.51.100.1]:5")}, false), false);
  // Asserted, not just expected, because the next line indexes the result.
  ASSERT_EQ(mapped.size(), 1u);
  EXPECT_EQ(mapped[0], naddr("198.51.100.1:5"));
  // Without IPv6 the IPv6 candidates are left out, whatever their kind.
  auto v4only = punch_targets(
      request_with({cand("[2001:db8::1]:9", CandidateKind::ServerReflexive), cand("203.0.113.7:1")}, false), true);
  // The IPv4 candidate comes second in the request and is still found, so a skipped IPv6 entry
  // does not end the scan.
  EXPECT_EQ(v4only, std::vector<SocketAddr>{naddr("203.0.113.7:1")});
}

TEST(PunchTargets, AtMostSixteenCandidatesInTheirOrder) {
  std::vector<Candidate> cands;
  // Twenty usable candidates, .1 to .20, are more than the limit, and the address number gives
  // each one's place. With sixteen kept, the last must be .16.
  for (int i = 1; i <= 20; ++i) cands.push_back(cand("198.51.100." + std::to_string(i) + ":7000"));
  auto got = punch_targets(request_with(cands, false), false);
  ASSERT_EQ(got.size(), kMaxTargets);
  EXPECT_EQ(got.front(), naddr("198.51.100.1:7000"));
  EXPECT_EQ(got.back(), naddr("198.51.100.16:7000"));
  // An unusable one does not use up a place.
  cands.insert(cands.begin(), cand("224.0.0.1:7000"));
  // If the multicast entry put in front took a place, the list would end at .15.
  EXPECT_EQ(punch_targets(request_with(cands, false), false).back(), naddr("198.51.100.16:7000"));
}

TEST_F(Punching, ThreeSecondsGiveTwentyEightPacketsPerTargetAndTokensEveryFourthTick) {
  Sends sends;
  TraversalOptions opts;
  opts.env = mavu_base::Env::table({});
  opts.send = sends.hook();
  // One IPv4 and one IPv6 target, of different kinds, to show that both follow the same schedule.
  auto req = request_with({cand("198.51.100.1:7000"), cand("[2001:db8::5]:7001", CandidateKind::ServerReflexive)}, true);
  auto guard = on_manual([&] { return start_traversal(node, req, 2, 3000ms, opts); });
  const int ticks = run_ticks(guard, sends, 50ms);
  // 3000 ms in 50 ms steps gives ticks 0 to 59.
  EXPECT_EQ(ticks, 60);
  std::vector<int> want;
  // Every tick during the first second, then every fifth: 20 packets for ticks 0 to 19 and 8 more
  // for 20, 25, ... 55, together 28.
  for (int n = 0; n < 60; ++n)
    if (n < 20 || n % 5 == 0) want.push_back(n);
  ASSERT_EQ(want.size(), 28u);
  EXPECT_EQ(sends.session_ticks["198.51.100.1:7000"], want);
  EXPECT_EQ(sends.session_ticks["[2001:db8::5]:7001"], want);
  std::vector<int> tokens;
  // Ticks 0, 4, ... 56, which makes 15 tokens. They keep the same pace throughout, without the
  // slowdown after the first second.
  for (int n = 0; n < 60; n += 4) tokens.push_back(n);
  EXPECT_EQ(sends.token_ticks, tokens);
}

TEST_F(Punching, SessionPacketsOnlyOpenOurNatUntilTheTargetSpeaksOrTwoSecondsPass) {
  Sends sends;
  TraversalOptions opts;
  opts.env = mavu_base::Env::table({});
  opts.send = sends.hook();
  // A real socket on loopback plays the target, because the punch has to notice an incoming
  // datagram. Its port is left at 0 in the address, so the system picks one and getsockname reads
  // it back.
  int peer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(peer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(peer, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string speaker = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  auto req = request_with({cand(speaker), cand("198.51.100.1:7000")}, false);
  auto guard = on_manual([&] { return start_traversal(node, req, 2, 3000ms, opts); });
  // Tick 0 has gone out; the first target now writes to us.
  ASSERT_TRUE(eventually([&] { return clock->waits.load() == 1; }));
  // Subscribed before the datagram is sent, so that its arrival cannot slip past this receiver.
  auto mine = node->subscribe_raw();
  // The session number 9 is not the request's. The target counts as having spoken all the same, so
  // what matters here is the address the datagram comes from.
  const auto hello = session_packet(9, 1);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(node->port());
  ::sendto(peer, hello.data(), hello.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  // The clock must not move before the node has handed the datagram out. Otherwise tick 1 could
  // run first and still send the speaker an opener.
  ASSERT_TRUE(eventually([&] { return mine.try_recv().has_value(); }));
  run_ticks(guard, sends, 50ms);
  ::close(peer);
  // Only tick 0, sent before the target wrote, had the short TTL. The other 27 of its 28 packets
  // went out at full range.
  EXPECT_EQ(sends.opener_ticks[speaker], std::vector<int>{0});
  EXPECT_EQ(sends.session_ticks[speaker].size(), 28u);
  // The silent one: openers for 2 s (ticks 0 to 19, then 20, 25, ... 35).
  std::vector<int> early;
  // Two seconds are 40 ticks of 50 ms, so 24 of the silent target's 28 packets are openers and the
  // last four, at ticks 40, 45, 50 and 55, are not.
  for (int n = 0; n < 40; ++n)
    if (n < 20 || n % 5 == 0) early.push_back(n);
  EXPECT_EQ(sends.opener_ticks["198.51.100.1:7000"], early);
  EXPECT_EQ(sends.session_ticks["198.51.100.1:7000"].size(), 28u);
}

TEST_F(Punching, NoRelayNoTokensAndNoIpv6WithTheSwitch) {
  Sends sends;
  TraversalOptions opts;
  opts.env = mavu_base::Env::table({{"MAVU_NO_IPV6", "1"}});
  opts.send = sends.hook();
  auto req = request_with({cand("[2001:db8::5]:7001"), cand("198.51.100.1:7000")}, false);
  auto guard = on_manual([&] { return start_traversal(node, req, 2, 200ms, opts); });
  // 200 ms in 50 ms steps: ticks 0 to 3, then the end.
  EXPECT_EQ(run_ticks(guard, sends, 50ms), 4);
  EXPECT_TRUE(sends.token_ticks.empty());
  // Checked before the lookup below, since operator[] on the map would add a missing key and
  // change the size.
  EXPECT_EQ(sends.session_ticks.size(), 1u);
  EXPECT_EQ(sends.session_ticks["198.51.100.1:7000"], (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(Punching, DroppingTheGuardStopsThePunch) {
  Sends sends;
  auto guard = long_punch(sends);
  // Assigning an empty guard lets go of the running one, which cancels the task.
  guard = TaskGuard{};
  // With no watcher left on the clock the task has given up its wait, so the advance below has
  // nothing to wake.
  ASSERT_TRUE(eventually([&] { return clock->live() == 0; }));
  clock->advance(50ms);
  std::lock_guard lk(sends.mu);
  // The one packet is that of tick 0, sent before long_punch returned.
  EXPECT_EQ(sends.session_ticks["198.51.100.1:7000"].size(), 1u);
}

TEST_F(Punching, APunchWhoseNodeIsGoneEnds) {
  Sends sends;
  auto guard = long_punch(sends);
  // The node shuts down while the punch still has 30 s to go: its datagram
  // broadcast closes, and the task must end rather than read on.
  real.block_on(node->shutdown());
  // Leaves TearDown with a null pointer, so it does not shut the node down a second time.
  node.reset();
  clock->advance(50ms);
  EXPECT_TRUE(eventually([&] { return guard.is_finished(); }, 5s));
}

// ------------------------------------------------------------------ the prober

TEST_F(Punching, ProberSendsTwoRoundsInOrderThroughTheBudget) {
  Sends sends;
  ProberRun pr;
  ProberOptions opts;
  opts.budget = &pr.budget;
  opts.send = sends.hook();
  // The pause between the two rounds. It passes on the runtime's clock, so ten of the 100 ms steps
  // below cover it.
  opts.second_round = 1000ms;
  auto counter = std::make_shared<std::atomic<uint32_t>>(0);
  std::vector<uint16_t> ports = {5001, 4999, 5002};
  // Opened before the prober starts, so the summary line it logs at its end cannot be missed.
  mavu_base::log::Capture cap("info");
  auto guard = on_manual([&] { return prediction_as(node->mux(), 77, naddr("198.51.100.9:1"), ports, counter, opts); });
  // The budget's 10 ms gaps run on its own clock; the round gap on the runtime's.
  for (int i = 0; i < 10'000 && !guard.is_finished(); ++i) {
    pr.budget_clock->advance(10ms);
    clock->advance(100ms);
    // A short real pause lets the runtime's threads act on the step before the next one. The loop
    // is bounded, so a stuck prober fails the check below instead of hanging.
    std::this_thread::sleep_for(100us);
  }
  ASSERT_TRUE(eventually([&] { return guard.is_finished(); }));
  std::vector<SocketAddr> want;
  // Both rounds use the ports in the order given: 5001, 4999, 5002, and the same again. Port 1 of
  // the address passed in is not probed, as only its IP is used.
  for (int round = 0; round < 2; ++round)
    for (auto p : ports) want.push_back(naddr("198.51.100.9:" + std::to_string(p)));
  EXPECT_EQ(sends.probes, want);
  // Two rounds of three ports, each probe counted once.
  EXPECT_EQ(counter->load(), 6u);
  ASSERT_TRUE(eventually([&] { return count_lines(cap, "predicted-port probes sent") == 1; }));
  for (const auto& r : cap.records()) {
    if (r.message != "predicted-port probes sent") continue;
    EXPECT_EQ(r.field("probes"), "6");
    // The peer is logged as a quoted IP without a port.
    EXPECT_EQ(r.field("peer"), "\"198.51.100.9\"");
    EXPECT_EQ(r.target, "mavu_net::p2p");
  }
}

TEST_F(Punching, ProberStopsAtTheSharedCap) {
  Sends sends;
  ProberRun pr;
  ProberOptions opts;
  opts.budget = &pr.budget;
  opts.send = sends.hook();
  // Starts four below the cap, as if other probers sharing the counter had used up the rest.
  auto counter = std::make_shared<std::atomic<uint32_t>>(kProbeCap - 4);
  mavu_base::log::Capture cap("info");
  auto guard = on_manual(
      [&] { return prediction_as(node->mux(), 77, naddr("198.51.100.9:1"), ports_around(5000, 16, 112), counter, opts); });
  for (int i = 0; i < 10'000 && !guard.is_finished(); ++i) {
    pr.budget_clock->advance(10ms);
    clock->advance(100ms);
    std::this_thread::sleep_for(100us);
  }
  ASSERT_TRUE(eventually([&] { return guard.is_finished(); }));
  EXPECT_EQ(sends.probes.size(), 4u);
  // A probe takes its number before the cap is checked. Four numbers fit, the fifth goes one past
  // the cap and ends the prober, so the counter stops at kProbeCap + 1 although only four packets
  // left.
  EXPECT_EQ(counter->load(), kProbeCap + 1);
  ASSERT_TRUE(eventually([&] { return count_lines(cap, "predicted-port probes sent") == 1; }));
  for (const auto& r : cap.records())
    if (r.message == "predicted-port probes sent") {
      EXPECT_EQ(r.field("probes"), "4");
    }
}

// ------------------------------------------------------------------ HostPunch

class Mirror : public Recorders, public Punching {
 protected:
  mavu_proto::PeerInfo req = request_with(
      {cand("10.0.0.5:6000"), cand("203.0.113.7:40000", CandidateKind::ServerReflexive)}, false);

  MirrorOptions options(std::map<std::string, std::string> env = {}) {
    MirrorOptions o;
    o.env = mavu_base::Env::table(std::move(env));
    // The budget's clock stands still until a test advances it, so a test decides how many probes
    // get out after the first.
    o.prober.budget = &pr.budget;
    o.prober.send = sends.hook();
    return o;
  }
  std::unique_ptr<HostPunch> make(MirrorOptions o) {
    // The empty guard means that no punching schedule runs, so session packets recorded in these
    // tests are the prober's.
    return on_manual([&] { return std::make_unique<HostPunch>(TaskGuard{}, nullptr, std::move(o)); });
  }
  void mirror(HostPunch& p, const std::string& counter) {
    // Done on the manual runtime's thread because mirror may start the prober, which has to take
    // that runtime's clock.
    on_manual([&] {
      p.mirror(node, req, naddr(counter));
      return 0;
    });
  }
};

TEST_F(Mirror, BirthdayOffNeverLogsNorProbes) {
  auto p = make(options({{"MAVU_BIRTHDAY", "0"}}));
  mavu_base::log::Capture cap("info");
  mirror(*p, "203.0.113.7:40001");
  // With probing on, an unannounced address like this one would be logged. With it off, even that
  // line must not appear.
  mirror(*p, "192.0.2.1:40001");
  EXPECT_FALSE(p->probing());
  // A null counter means that no prober was ever started, not merely that one has ended.
  EXPECT_EQ(p->probe_counter(), nullptr);
  // Only the punching's own lines: the fixture's node may log on its own.
  for (const auto& r : cap.records()) EXPECT_NE(r.target, "mavu_net::p2p") << r.message;
  // "00" is not "0".
  auto q = make(options({{"MAVU_BIRTHDAY", "00"}}));
  mirror(*q, "203.0.113.7:40001");
  EXPECT_NE(q->probe_counter(), nullptr);
}

TEST_F(Mirror, ACounterFromAnUnannouncedAddressIsLoggedAndIgnored) {
  auto p = make(options());
  mavu_base::log::Capture cap("info");
  mirror(*p, "192.0.2.1:40001");
  // The host candidate's address is not a reflexive one.
  mirror(*p, "10.0.0.5:40001");
  // One line for each of the two calls: a refused counter does not silence the next.
  EXPECT_EQ(count_lines(cap, "port counter from an address the request did not have: ignored"), 2u);
  EXPECT_EQ(count_lines(cap, "controller behind a symmetric NAT: probing above its port counter"), 0u);
  EXPECT_EQ(p->probe_counter(), nullptr);
}

TEST_F(Mirror, TheFirstMatchingCounterStartsTheOnlyProber) {
  auto p = make(options());
  auto shared = std::make_shared<signal::SignalShared>();
  shared->clock = mavu_base::Clock::system();
  auto [tx, rx] = rt::mpsc::unbounded_channel<signal::Out>();
  // The receiver rx stays in scope though nothing reads it, so the channel keeps both of its ends
  // for the whole test.
  signal::Signal sig(shared, std::make_shared<rt::mpsc::UnboundedSender<signal::Out>>(std::move(tx)));
  p->expect_counter(sig);
  p->expect_counter(sig);  // replaces the first guard
  EXPECT_TRUE(p->attentive());
  {
    std::lock_guard lk(shared->attentive_mu);
    // Two calls leave a single entry, so replacing the guard also withdrew the registration of the
    // first.
    EXPECT_EQ(shared->attentive.size(), 1u);
  }
  mavu_base::log::Capture cap("info");
  // An IPv4-mapped counter is the IPv4 candidate's address.
  mirror(*p, "[::ffff:203.0.113.7]:50000");
  EXPECT_EQ(count_lines(cap, "controller behind a symmetric NAT: probing above its port counter"), 1u);
  // The awaited counter has arrived, so the guard taken by expect_counter is given up and its
  // entry leaves the shared set.
  EXPECT_FALSE(p->attentive());
  {
    std::lock_guard lk(shared->attentive_mu);
    EXPECT_TRUE(shared->attentive.empty());
  }
  auto first = p->probe_counter();
  ASSERT_NE(first, nullptr);
  mirror(*p, "203.0.113.7:50500");
  // Comparing the pointers shows that the same prober is still in place. A second one would have
  // brought a counter of its own or a second log line.
  EXPECT_EQ(p->probe_counter(), first);
  EXPECT_EQ(count_lines(cap, "controller behind a symmetric NAT: probing above its port counter"), 1u);
  // The probes go to the counter's IP: its own port, then the nearest ones.
  ASSERT_TRUE(eventually([&] {
    // Each poll moves the budget by one 10 ms slot, which lets about one more probe out.
    pr.budget_clock->advance(10ms);
    std::lock_guard lk(sends.mu);
    return sends.probes.size() >= 4;
  }));
  {
    std::lock_guard lk(sends.mu);
    // The order walks outward from 50000: the port itself, one above, one below, two above.
    EXPECT_EQ(sends.probes[0], naddr("203.0.113.7:50000"));
    EXPECT_EQ(sends.probes[1], naddr("203.0.113.7:50001"));
    EXPECT_EQ(sends.probes[2], naddr("203.0.113.7:49999"));
    EXPECT_EQ(sends.probes[3], naddr("203.0.113.7:50002"));
    // Full range: the controller has written, so no opener among them.
    for (bool o : sends.probe_openers) EXPECT_FALSE(o);
  }
  p->connected();
  EXPECT_FALSE(p->probing());
  EXPECT_TRUE(p->is_connected());
}

TEST_F(Mirror, NothingAfterConnected) {
  auto p = make(options());
  p->connected();
  mavu_base::log::Capture cap("info");
  // This counter matches the reflexive candidate and would start the prober if connected() had not
  // come first.
  mirror(*p, "203.0.113.7:50000");
  EXPECT_TRUE(cap.records().empty());
  EXPECT_EQ(p->probe_counter(), nullptr);
}

TEST_F(Mirror, DroppingThePunchStopsTheProberAndLogsTheCountSoFar) {
  auto p = make(options());
  // Kept separately because the punch is destroyed below and the flag is read after that.
  auto flag = p->shared();
  mirror(*p, "203.0.113.7:50000");
  ASSERT_TRUE(eventually([&] {
    pr.budget_clock->advance(10ms);
    std::lock_guard lk(sends.mu);
    return sends.probes.size() >= 5;
  }));
  // Opened before the punch is dropped, since dropping it is what makes the prober log its count.
  mavu_base::log::Capture cap("info");
  on_manual([&] {
    p.reset();
    return 0;
  });
  // Destroying the punch sets the shared flag, so others holding it learn that the attempt is
  // over.
  EXPECT_TRUE(flag->load());
  ASSERT_TRUE(eventually([&] { return count_lines(cap, "predicted-port probes sent") == 1; }));
  size_t sent = 0;
  {
    std::lock_guard lk(sends.mu);
    // Read after the summary line has appeared, when the prober sends no more, so the two numbers
    // can be compared exactly.
    sent = sends.probes.size();
  }
  for (const auto& r : cap.records())
    if (r.message == "predicted-port probes sent") {
      EXPECT_EQ(r.field("probes"), std::to_string(sent));
    }
  EXPECT_LT(sent, 256u);
}

TEST_F(Mirror, NoneMirrorsNothingUntilAskedAndDropsCleanly) {
  auto p = on_manual([] { return HostPunch::none(); });
  EXPECT_FALSE(p->is_connected());
  p->connected();
  // The connected state works without a mirrored counter, and the punch is then destroyed in that
  // state.
  EXPECT_TRUE(p->is_connected());
}

// ------------------------------------------------------------------ the answer

class Answer : public Recorders, public Punching {
 protected:
  // Stands in for the public STUN server. Its list of seen requests also lets a test show that it
  // was not asked at all.
  mavu_testing::FakeStunServer stun{1};

  AnswerOptions options(std::map<std::string, std::string> env = {}) {
    AnswerOptions o;
    o.env = mavu_base::Env::table(std::move(env));
    o.traversal.send = sends.hook();
    return o;
  }
  HostAnswer answer(mavu_proto::PeerInfo peer, bool warm, std::optional<bool> verdict,
                    std::vector<Candidate> offer, AnswerOptions o) {
    // Runs on `real`, not on the manual runtime, so the STUN waits in these tests take real time
    // and have to be set short where no answer comes.
    return real.block_on(host_answer(node, std::move(peer), warm, verdict, {stun.endpoint().to_string()},
                                     std::move(offer), std::move(o)));
  }
  std::vector<Candidate> offer() {
    // Tests refer to these by position: 0 is the IPv4 host candidate, 1 the reflexive IPv4 and 2
    // the reflexive IPv6.
    return {cand("192.168.7.2:" + std::to_string(node->port())),
            cand("198.51.100.20:" + std::to_string(node->port()), CandidateKind::ServerReflexive),
            cand("[2001:db8::20]:" + std::to_string(node->port()), CandidateKind::ServerReflexive)};
  }
  mavu_proto::PeerInfo peer() {
    auto p = request_with({cand("10.9.0.5:6000"), cand("203.0.113.7:40000", CandidateKind::ServerReflexive)}, true);
    mavu_proto::NetSummary net;
    net.symmetric = true;  // no side sockets in these cases
    p.net = net;
    return p;
  }
};

TEST_F(Answer, WarmPunchesTheHostCandidatesOnlyAndKeepsTheOffer) {
  // The verdict says symmetric and the filter allows relay only, yet a warm answer leaves the
  // offer as it was and asks no STUN server.
  auto a = answer(peer(), true, true, offer(), options({{"MAVU_ONLY", "relay"}}));
  EXPECT_EQ(a.offer, offer());
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(sends.mu);
    return !sends.session_ticks.empty();
  }));
  // The punch is still running on the other runtime, so the lock is held through the checks that
  // read its records.
  std::lock_guard lk(sends.mu);
  EXPECT_EQ(sends.session_ticks.count("10.9.0.5:6000"), 1u);
  EXPECT_EQ(sends.session_ticks.count("203.0.113.7:40000"), 0u);
  // The request does carry a relay address, so it is the warm path that leaves the tokens out.
  EXPECT_TRUE(sends.token_ticks.empty());
  EXPECT_TRUE(stun.seen().empty());
  EXPECT_FALSE(a.shared->load());
}

TEST_F(Answer, ColdWithoutASymmetricVerdictKeepsTheOffer) {
  // An unknown verdict is treated like a negative one: only a definite true makes a cold answer
  // look for a fresh port.
  for (std::optional<bool> verdict : {std::optional<bool>{}, std::optional<bool>{false}}) {
    auto a = answer(peer(), false, verdict, offer(), options({{"MAVU_ONLY", "relay"}}));
    EXPECT_EQ(a.offer, offer());
    EXPECT_TRUE(a.punch.valid());
  }
  EXPECT_TRUE(stun.seen().empty());
}

TEST_F(Answer, ColdBehindASymmetricNatOffersTheFreshPortInsteadOfTheReflexiveIpv4) {
  mavu_testing::StunBehaviour b;
  // The mapped IP equals that of the offered reflexive candidate and only the port differs, so the
  // line about another way out is not expected below.
  b.mapped = mavu_testing::UdpEndpoint{"198.51.100.20", 41234};
  stun.set_behaviour(0, b);
  mavu_base::log::Capture cap("info");
  auto a = answer(peer(), false, true, offer(), options());
  // The reflexive IPv4 at position 1 is gone, the others keep their order, and the fresh port is
  // added at the end.
  std::vector<Candidate> want = {offer()[0], offer()[2], cand("198.51.100.20:41234", CandidateKind::ServerReflexive)};
  EXPECT_EQ(a.offer, want);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(a.offer[i].kind, want[i].kind);
  EXPECT_EQ(count_lines(cap, "fresh public port for port prediction"), 1u);
  EXPECT_EQ(count_lines(cap, "a punching socket leaves another way than the peer socket (proxy/VPN?)"), 0u);
  // Both the controller's candidates are punched, and its relay.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(sends.mu);
    return sends.session_ticks.size() == 2 && !sends.token_ticks.empty();
  }));
}

TEST_F(Answer, OnlyLanKeepsTheIpv4HostCandidatesOfASymmetricHost) {
  mavu_testing::StunBehaviour silent;
  silent.silent = true;
  stun.set_behaviour(0, silent);
  mavu_base::log::Capture cap("info");
  auto o = options({{"MAVU_ONLY", "lan"}});
  // Both waits are cut to 50 ms, because the silent server makes the answer sit through them in
  // full.
  o.fresh_first = 50ms;
  o.fresh_second = 50ms;
  auto a = answer(peer(), false, true, offer(), std::move(o));
  // The reflexive entries are filtered out and no fresh port came to replace them, so only the
  // host candidate is left.
  EXPECT_EQ(a.offer, std::vector<Candidate>{offer()[0]});
  // Checked before the second answer below, which meets the same silent server.
  EXPECT_EQ(count_lines(cap, "fresh public port: no STUN answer"), 1u);
  auto r = answer(peer(), false, true, offer(), [&] {
    auto x = options({{"MAVU_ONLY", "relay"}});
    x.fresh_first = 50ms;
    x.fresh_second = 50ms;
    return x;
  }());
  // The relay filter removes the host candidate too, so an empty offer is a valid result.
  EXPECT_TRUE(r.offer.empty());
}

TEST_F(Answer, SideSocketsOnlyTowardsAControllerNotKnownSymmetric) {
  mavu_testing::StunBehaviour silent;
  silent.silent = true;
  stun.set_behaviour(0, silent);
  // Side sockets need three things at once: probing not switched off, a reflexive IPv4 candidate
  // to aim at, and a controller not reported as symmetric. Each of the last three cases takes one
  // of them away.
  struct Case {
    std::string what;
    std::optional<bool> controller_symmetric;
    std::map<std::string, std::string> env;
    bool reflexive_v4;
    bool opened;
  };
  const std::vector<Case> cases = {
      {"no net summary", std::nullopt, {}, true, true},
      {"not symmetric", false, {}, true, true},
      {"symmetric", true, {}, true, false},
      {"birthday off", false, {{"MAVU_BIRTHDAY", "0"}}, true, false},
      {"no reflexive IPv4", false, {}, false, false},
  };
  // The side sockets' task may outlive one case: what it points at lives on.
  static std::array<std::atomic<uint32_t>, 5> opens{};
  // A deque, because adding to its end leaves earlier elements where they are. A task from an
  // earlier case may still hold a pointer to its budget, which a growing vector would move.
  static std::deque<pace::Budget> budgets;
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // A host candidate on none of our networks (same_lan reads the machine).
    auto p = request_with({cand("198.51.100.5:6000")}, false);
    if (c.reflexive_v4) {
      // The IPv6 candidate stands before the IPv4 one, so simply taking the first reflexive entry
      // would not pass.
      p.candidates.push_back(cand("[2001:db8::7]:1", CandidateKind::ServerReflexive));
      p.candidates.push_back(cand("203.0.113.7:40000", CandidateKind::ServerReflexive));
    }
    // Without a value the summary stays unset, which differs from a summary that says not
    // symmetric, though both allow side sockets.
    if (c.controller_symmetric) {
      mavu_proto::NetSummary net;
      net.symmetric = *c.controller_symmetric;
      p.net = net;
    }
    auto& open = opens[i];
    // The array is static, so a repeated run in the same process would otherwise start from the
    // old counts.
    open = 0;
    auto& budget = budgets.emplace_back(std::make_shared<ManualClock>());
    auto o = options(c.env);
    o.fresh_first = 20ms;
    o.fresh_second = 20ms;
    o.side.open = &open;
    o.side.budget = &budget;
    auto a = answer(p, false, true, offer(), std::move(o));
    // Read without waiting, so the sockets have to be opened before host_answer returns.
    EXPECT_EQ(open.load() > 0, c.opened) << c.what;
    // The side sockets stop with the punch's shared flag.
    a.shared->store(true);
  }
}

// ------------------------------------------------------------------ real sockets

int sink_v4(uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  port = ntohs(sa.sin_port);
  // After 5 s without a packet the receive call returns -1, so a missing datagram fails the length
  // check instead of blocking the test.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

TEST_F(Punching, PacketsLeaveTheNodeSocketForLoopbackSinks) {
  uint16_t target_port = 0, relay_port = 0;
  int target = sink_v4(target_port);
  int relay = sink_v4(relay_port);
  auto req = request_with({cand("127.0.0.1:" + std::to_string(target_port))}, false);
  req.relay = paddr("127.0.0.1:" + std::to_string(relay_port));
  // No send hook is set here, so the packets really go through the node's socket.
  auto start = [&]() -> rt::awaitable<TaskGuard> { co_return start_traversal(node, req, 2, 2000ms); };
  auto guard = real.block_on(start());
  std::array<uint8_t, 64> buf{};
  sockaddr_in from{};
  socklen_t len = sizeof from;
  auto n = ::recvfrom(target, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
  ASSERT_EQ(n, static_cast<ssize_t>(raw::kPunchLen));
  auto punch = raw::read_punch(std::span<const uint8_t>(buf.data(), size_t(n)));
  ASSERT_TRUE(punch);
  EXPECT_EQ(punch->session, req.session);
  EXPECT_EQ(punch->role, 2);
  // The source port has to be the node's own, since a NAT mapping opened from any other socket
  // would be of no use to the later connection.
  EXPECT_EQ(ntohs(from.sin_port), node->port());
  n = ::recv(relay, buf.data(), buf.size(), 0);
  ASSERT_EQ(n, static_cast<ssize_t>(raw::kRelayPunchLen));
  auto token = raw::read_relay_punch(std::span<const uint8_t>(buf.data(), size_t(n)));
  ASSERT_TRUE(token);
  EXPECT_EQ(token->relay_token, req.relay_token);
  // Stops the punch before the sinks are closed, so it does not go on sending to ports that no
  // longer exist.
  guard = TaskGuard{};
  ::close(target);
  ::close(relay);
}

}  // namespace
}  // namespace mavu_net::p2p

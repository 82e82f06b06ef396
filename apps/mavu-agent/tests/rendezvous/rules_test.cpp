// The rendezvous loop's rules and its two waits, on a manual clock.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <map>
#include <thread>

#include "mavu_agent/lan_responder.hpp"
#include "mavu_agent/rendezvous.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_rt/select.hpp"
#include "mavu_rt/time.hpp"

namespace mavu_agent {
namespace {

using namespace std::chrono_literals;
using mavu_proto::Candidate;
using mavu_proto::CandidateKind;

Candidate cand(std::array<uint8_t, 4> ip, uint16_t port, CandidateKind kind) {
  return {mavu_proto::SocketAddr::v4(ip, port), kind};
}

// Checks the wait drawn from a base, then how the base moves from one failure to the next, then
// the seed.
TEST(Backoff, SequenceFromFirstFailureToTheCap) {
  // base, smallest and largest wait over every seed residue
  struct Row {
    Millis base;
    Millis lo, hi;
  };
  // The 1 s base is the exception: its wait lies anywhere from 0 to 999 ms. From 2 s up the wait
  // is the base plus at most a quarter of it, so 4000 ms gives 4000 to 5000 ms.
  const Row rows[] = {{1000ms, 0ms, 999ms},       {2000ms, 2000ms, 2500ms}, {4000ms, 4000ms, 5000ms},
                      {8000ms, 8000ms, 10000ms},  {16000ms, 16000ms, 20000ms}, {30000ms, 30000ms, 37500ms},
                      {3'600'000ms, 3'600'000ms, 4'500'000ms}};
  for (const auto& r : rows) {
    Millis lo = Millis::max(), hi = Millis::zero();
    for (uint64_t seed = 0; seed < 1'000'000; seed += 7) {
      const Millis w = backoff_delay(r.base, seed);
      lo = std::min(lo, w);
      hi = std::max(hi, w);
    }
    // The smallest wait must be met exactly. Seeds go up in sevens and may step over the very
    // largest one, so the upper end must only come within 10 ms of its bound and never pass it.
    EXPECT_EQ(lo, r.lo) << r.base.count();
    EXPECT_LE(hi, r.hi) << r.base.count();
    EXPECT_GE(hi, r.hi - 10ms) << r.base.count();
  }
  // The base doubles from 1 s to the 30 s cap; a refusal's hour stays.
  Millis b = 1000ms;
  std::vector<Millis> seen;
  // Each base is noted before it is advanced, so the first entry is the starting 1 s. The sixth is
  // 30 s because doubling 16 s gives 32 s, which the cap cuts.
  for (int i = 0; i < 7; ++i) {
    seen.push_back(b);
    b = next_base(b, BackoffWake::Elapsed, false);
  }
  EXPECT_EQ(seen, (std::vector<Millis>{1000ms, 2000ms, 4000ms, 8000ms, 16000ms, 30000ms, 30000ms}));
  // With the last argument true the hour survives both an elapsed wait and a hosting change. With
  // it false the cap pulls the hour down to 30 s, and a reconnect goes back to 1 s whatever the
  // flag.
  EXPECT_EQ(next_base(3'600'000ms, BackoffWake::Elapsed, true), 3'600'000ms);
  EXPECT_EQ(next_base(3'600'000ms, BackoffWake::HostingChanged, true), 3'600'000ms);
  EXPECT_EQ(next_base(3'600'000ms, BackoffWake::Elapsed, false), 30'000ms);
  EXPECT_EQ(next_base(30'000ms, BackoffWake::Reconnect, false), 1000ms);
  EXPECT_EQ(next_base(3'600'000ms, BackoffWake::Reconnect, true), 1000ms);
  EXPECT_EQ(backoff_seed(1, 0), 2654435769ull);
  // The largest 32-bit first argument shows that the product is kept in 64 bits and not cut to 32
  // before the second argument is XORed in.
  EXPECT_EQ(backoff_seed(0xFFFFFFFFu, 5), (0xFFFFFFFFull * 2654435769ull) ^ 5);
}

// The first list is the one held, the second the host addresses found now. The held list stays
// good only if it has a reflexive candidate and its host addresses form the same set as the
// second; two empty sets count as equal.
TEST(Candidates, StillGoodNeedsAReflexiveOneAndTheSameHostSet) {
  const auto h1 = cand({10, 0, 0, 1}, 5000, CandidateKind::Host);
  const auto h2 = cand({10, 0, 0, 2}, 5000, CandidateKind::Host);
  const auto s = cand({203, 0, 113, 1}, 6000, CandidateKind::ServerReflexive);
  EXPECT_FALSE(still_good({h1, h2}, {h1, h2}));           // no reflexive candidate
  EXPECT_TRUE(still_good({h1, h2, s}, {h2, h1, h1}));     // order and duplicates ignored
  EXPECT_FALSE(still_good({h1, s}, {h1, h2}));            // a new host address
  EXPECT_FALSE(still_good({h1, h2, s}, {h1}));
  EXPECT_TRUE(still_good({s}, {}));

  // Unlike `still_good`, this comparison is exact: order, repeats and the candidate's kind all
  // make a difference, even when the address is the same.
  EXPECT_TRUE(same_candidates({h1, s}, {h1, s}));
  EXPECT_FALSE(same_candidates({h1, s}, {s, h1}));
  EXPECT_FALSE(same_candidates({h1}, {cand({10, 0, 0, 1}, 5000, CandidateKind::ServerReflexive)}));
  EXPECT_FALSE(same_candidates({h1}, {h1, h1}));

  EXPECT_EQ(first_srflx_v4({h1, s}), mavu_net::SocketAddr::v4({203, 0, 113, 1}, 6000));
  EXPECT_EQ(first_srflx_v4({h1}), std::nullopt);
}

TEST(Candidates, TurnPeerMatchesMappedAddressesOfRelayedCandidatesOnly) {
  auto clock = std::make_shared<mavu_base::ManualClock>();
  PendingRequests map(clock);
  mavu_proto::PeerInfo p;
  p.session = 1;
  p.candidates = {cand({198, 51, 100, 7}, 3478, CandidateKind::Relayed), cand({192, 0, 2, 9}, 4000, CandidateKind::Host)};
  map.insert(Pending(p, mavu_proto::AuthMode::Password));
  // Bytes 10 and 11 set to 0xff and the IPv4 address in the last four bytes make the IPv4-mapped
  // IPv6 form, here ::ffff:198.51.100.7. Both this form and the plain IPv4 one must match the
  // stored candidate, port included.
  std::array<uint8_t, 16> mapped{};
  mapped[10] = mapped[11] = 0xff;
  auto m = [&](std::array<uint8_t, 4> ip, uint16_t port) {
    auto b = mapped;
    std::copy(ip.begin(), ip.end(), b.begin() + 12);
    return mavu_net::SocketAddr::v6(b, port);
  };
  EXPECT_TRUE(turn_peer(map, m({198, 51, 100, 7}, 3478)));
  EXPECT_TRUE(turn_peer(map, mavu_net::SocketAddr::v4({198, 51, 100, 7}, 3478)));
  EXPECT_FALSE(turn_peer(map, m({198, 51, 100, 7}, 3479)));
  EXPECT_FALSE(turn_peer(map, m({192, 0, 2, 9}, 4000)));  // a host candidate only
}

// The summary is shared by the whole process, so the test resets it before and after. Each write
// edits it in place: setting `stun` must leave the `symmetric` set before it untouched.
TEST(HostNetSummary, EmptyUntilWrittenAndFieldsKeptApart) {
  testing::reset_host_net();
  EXPECT_TRUE(host_net().stun.empty());
  EXPECT_FALSE(host_net().srflx);
  EXPECT_FALSE(host_net().symmetric);
  set_host_net([](HostNet& h) { h.symmetric = true; });
  set_host_net([](HostNet& h) { h.stun = {"a:1"}; });
  EXPECT_EQ(host_net().symmetric, true);
  EXPECT_EQ(host_net().stun, std::vector<std::string>{"a:1"});
  testing::reset_host_net();
}

// Ages at each pass decide the result. At 89.999 s none is old enough; at 120 s spare 1 is 120 s
// old but busy, spare 2 is 119 s old and idle and goes, and spare 4 has a negative age and stays.
// Slot 3 has no node and is kept at any age.
TEST(Spares, ReapedAtNinetySecondsUnlessBusyOrReserved) {
  mavu_base::ManualClock clock;
  const auto t0 = clock.now();
  bool busy = true;
  std::vector<Spare> list;
  auto node = std::shared_ptr<mavu_net::node::Node>(nullptr);
  // A stand-in node pointer is never dereferenced: busy() answers.
  auto fake = std::shared_ptr<mavu_net::node::Node>(reinterpret_cast<mavu_net::node::Node*>(0x1), [](auto*) {});
  // `busy` is captured by reference, so clearing it later changes the answer of the spare already
  // in the list.
  list.push_back(Spare{1, fake, t0, [&] { return busy; }});
  list.push_back(Spare{2, fake, t0 + 1s, [] { return false; }});
  list.push_back(Spare{3, nullptr, t0, {}});  // a slot still being opened
  list.push_back(Spare{4, fake, t0 + 500s, [] { return false; }});  // opened "in the future"

  auto gone = reap_spares_locked(list, t0 + 89s + 999ms);
  EXPECT_TRUE(gone.empty());
  gone = reap_spares_locked(list, t0 + 120s);
  ASSERT_EQ(gone.size(), 1u);  // the idle one; the busy one stays however old
  EXPECT_EQ(gone[0].id, 2u);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, 1u);
  EXPECT_EQ(list[1].id, 3u);
  busy = false;
  gone = reap_spares_locked(list, t0 + 150s);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].id, 1u);
  (void)node;
}

// Sessions 1 and 2 share key 7 and are 1 s apart, so the later one must win. Session 3 goes in
// last under key 8, which would catch a choice that ignored the key. A key with no request gives
// an empty result.
TEST(Upgrade, NewestRequestOfTheKeyIsChosen) {
  auto clock = std::make_shared<mavu_base::ManualClock>();
  auto map = std::make_shared<PendingRequests>(clock);
  auto add = [&](uint64_t session, uint8_t key, uint16_t port) {
    mavu_proto::PeerInfo p;
    p.session = session;
    p.pubkey.fill(key);
    p.candidates = {cand({192, 0, 2, 1}, port, CandidateKind::Host)};
    map->insert(Pending(p, mavu_proto::AuthMode::Password));
  };
  add(1, 7, 1001);
  clock->advance(1s);
  add(2, 7, 1002);
  add(3, 8, 1003);
  state::Key32 k{};
  k.fill(7);
  auto got = upgrade_peer(map, k);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->session, 2u);
  k.fill(9);
  EXPECT_FALSE(upgrade_peer(map, k));
}

// Each value is noted before the next is computed; 160 s doubles to 320 s, which the 300 s limit
// cuts, and the delay then stays there.
TEST(Lan, RetryDelaysDoubleToFiveMinutes) {
  std::vector<int64_t> seen;
  std::chrono::seconds d{5};
  for (int i = 0; i < 9; ++i) {
    seen.push_back(d.count());
    d = next_lan_retry(d, 300s);
  }
  EXPECT_EQ(seen, (std::vector<int64_t>{5, 10, 20, 40, 80, 160, 300, 300, 300}));
}

// ---------------------------------------------------------------- waits

class WaitTest : public ::testing::Test {
 protected:
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  // The runtime shares the test's manual clock, so its timed waits end when a test advances the
  // clock.
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2, .clock = clock}};

  template <class T>
  T run(rt::awaitable<T> a) {
    return runtime.block_on(std::move(a));
  }
};

// Sources of the event wait that the test holds.
struct Sources {
  explicit Sources(std::shared_ptr<mavu_base::Clock> c)
      : clock(c), server_check(c, 5s), regather(c, 60s) {
    auto [t, r] = rt::mpsc::unbounded_channel<mavu_proto::ServerMsg>();
    tx.emplace(std::move(t));
    rx.emplace(std::move(r));
  }
  std::shared_ptr<mavu_base::Clock> clock;
  std::optional<rt::mpsc::UnboundedSender<mavu_proto::ServerMsg>> tx;
  std::optional<rt::mpsc::Receiver<mavu_proto::ServerMsg>> rx;
  rt::Notify sign_off, mapping;
  rt::watch::Sender<uint64_t> hosting_tx{0};
  // Has to be declared after `hosting_tx`, since members are initialised in order and this one
  // subscribes to it.
  rt::watch::Receiver<uint64_t> hosting = hosting_tx.subscribe();
  Interval server_check;
  Interval regather;
  std::optional<Regathering> running;
  // Hands out pointers into this object, so it must outlive the wait. The tests build a new set
  // for each wait, while the state that carries over, such as due ticks and queued messages, stays
  // here.
  EventSources src() { return {&*rx, &sign_off, &hosting, &server_check, &mapping, &regather, &running}; }
};

TEST_F(WaitTest, EventWaitIsFairBetweenTwoReadySources) {
  Sources s(clock);
  // A re-gathering that never ends keeps the 60 s tick out.
  auto [never_tx, never_rx] = rt::oneshot::channel<std::optional<Candidates>>();
  // `never_tx` stays in scope to the end of the test without sending, so the gathering does not
  // finish.
  s.running.emplace(Regathering{rt::TaskGuard{}, std::move(never_rx)});
  clock->advance(5s * 1000);  // a thousand 5 s ticks due, delivered one after another
  (void)s.tx->send(mavu_proto::server_msg::Nudge{1});
  std::map<RendezvousEvent::Kind, int> counts;
  for (int i = 0; i < 400; ++i) {
    auto src = s.src();
    auto ev = run(wait_event(src));
    ++counts[ev.kind];
    // A message is replaced only when it was taken, so exactly one is queued at the start of each
    // round. With 1000 ticks due for 400 rounds, both sources are ready every time.
    if (ev.kind == RendezvousEvent::Kind::Server) (void)s.tx->send(mavu_proto::server_msg::Nudge{1});
  }
  EXPECT_EQ(counts[RendezvousEvent::Kind::Server] + counts[RendezvousEvent::Kind::ServerCheck], 400);
  // An even split gives about 200 each; 120 leaves room for chance, while a fixed order of
  // preference would give 400 to 0.
  EXPECT_GT(counts[RendezvousEvent::Kind::Server], 120);
  EXPECT_GT(counts[RendezvousEvent::Kind::ServerCheck], 120);
}

// The interval neither drops nor merges missed ticks: 15 s at 5 s a tick gives three in a row, and
// the fourth wait has only the message to return.
TEST_F(WaitTest, MissedTicksComeOneAfterAnother) {
  Sources s(clock);
  clock->advance(15s);  // three 5 s ticks missed
  for (int i = 0; i < 3; ++i) {
    auto src = s.src();
    EXPECT_EQ(run(wait_event(src)).kind, RendezvousEvent::Kind::ServerCheck);
  }
  // none due now: a message wins
  (void)s.tx->send(mavu_proto::server_msg::Nudge{1});
  auto src = s.src();
  EXPECT_EQ(run(wait_event(src)).kind, RendezvousEvent::Kind::Server);
}

TEST_F(WaitTest, RegatherTickDisabledWhileOneRunsAndDeliveredAfter) {
  Sources s(clock);
  auto [done_tx, done_rx] = rt::oneshot::channel<std::optional<Candidates>>();
  s.running.emplace(Regathering{rt::TaskGuard{}, std::move(done_rx)});
  // By 61 s the 5 s ticks at 5, 10, up to 60 are due, which makes twelve, and so is the single 60
  // s tick, which is held back while `running` is set.
  clock->advance(61s);
  // only the 5 s ticks come while the gathering runs
  for (int i = 0; i < 12; ++i) {
    auto src = s.src();
    EXPECT_EQ(run(wait_event(src)).kind, RendezvousEvent::Kind::ServerCheck);
  }
  (void)done_tx.send(Candidates{cand({10, 0, 0, 1}, 1, CandidateKind::Host)});
  auto src = s.src();
  auto ev = run(wait_event(src));
  EXPECT_EQ(ev.kind, RendezvousEvent::Kind::Gathered);
  ASSERT_TRUE(ev.gathered);
  EXPECT_EQ(ev.gathered->size(), 1u);
  // The wait itself clears `running` when it delivers the result, and that lets the held-back 60 s
  // tick through on the next call.
  EXPECT_FALSE(s.running);
  auto src2 = s.src();
  EXPECT_EQ(run(wait_event(src2)).kind, RendezvousEvent::Kind::Regather);  // the tick that fell due meanwhile
}

// A wake sent with `notify_one` while nobody waits is stored for the next wait, and a hosting
// change stays visible until a wait has reported it.
TEST_F(WaitTest, SignOffAndMappingKeepAWakeHostingIsLatched) {
  Sources s(clock);
  s.sign_off.notify_one();  // while nobody waits
  auto src = s.src();
  EXPECT_EQ(run(wait_event(src)).kind, RendezvousEvent::Kind::SignOff);
  s.mapping.notify_one();
  auto src2 = s.src();
  EXPECT_EQ(run(wait_event(src2)).kind, RendezvousEvent::Kind::MappingChanged);
  // the hosting switch changed while the loop was busy: the next wait sees it
  s.hosting_tx.send_modify([](uint64_t& n) { ++n; });
  auto src3 = s.src();
  EXPECT_EQ(run(wait_event(src3)).kind, RendezvousEvent::Kind::HostingChanged);
  s.mapping.notify_one();
  auto src4 = s.src();
  EXPECT_EQ(run(wait_event(src4)).kind, RendezvousEvent::Kind::MappingChanged);  // the epoch was taken once
}

// Contrasts the two signals: a reconnect counts only if it arrives during the wait, while a
// hosting change made between two waits ends the next one at once.
TEST_F(WaitTest, BackoffEndsOnReconnectButAnEarlierReconnectIsNotKept) {
  rt::watch::Sender<uint64_t> hosting_tx{0};
  auto hosting = hosting_tx.subscribe();
  rt::Notify reconnect;
  reconnect.notify_waiters();  // nobody waiting: nothing kept
  auto waiting = rt::spawn(wait_backoff(clock, 30s, hosting, reconnect));
  while (clock->watchers() == 0 || reconnect.waiting() == 0) std::this_thread::sleep_for(1ms);
  // Sent only after the loop above has seen the wait registered with both the clock and
  // `reconnect`; `notify_waiters` stores nothing, so an earlier call would be lost and the join
  // would hang.
  reconnect.notify_waiters();
  EXPECT_EQ(run(waiting.join()), BackoffWake::Reconnect);

  auto timed = rt::spawn(wait_backoff(clock, 30s, hosting, reconnect));
  while (clock->watchers() == 0) std::this_thread::sleep_for(1ms);
  // 29 s leaves the wait running and one more second ends it, so the full 30 s must pass.
  clock->advance(29s);
  EXPECT_FALSE(timed.is_finished());
  clock->advance(1s);
  EXPECT_EQ(run(timed.join()), BackoffWake::Elapsed);

  hosting_tx.send_modify([](uint64_t& n) { ++n; });  // between two waits: latched
  EXPECT_EQ(run(wait_backoff(clock, 30s, hosting, reconnect)), BackoffWake::HostingChanged);
}

TEST_F(WaitTest, BackoffIsFairBetweenReadyBranches) {
  rt::watch::Sender<uint64_t> hosting_tx{0};
  auto hosting = hosting_tx.subscribe();
  rt::Notify reconnect;
  int elapsed = 0, changed = 0;
  for (int i = 0; i < 400; ++i) {
    hosting_tx.send_modify([](uint64_t& n) { ++n; });
    // A zero wait is due at once and the hosting change is still unseen, so both branches are
    // ready in each round.
    const auto w = run(wait_backoff(clock, 0s, hosting, reconnect));
    if (w == BackoffWake::Elapsed) {
      ++elapsed;
      // When the elapsed branch wins, the hosting change is still unread; marking it seen here
      // starts the next round from the same state as after the other branch.
      hosting.borrow_and_update();
    } else {
      ++changed;
    }
  }
  // About 200 each is expected, so more than 100 rules out a fixed preference without failing on
  // chance.
  EXPECT_GT(elapsed, 100);
  EXPECT_GT(changed, 100);
}

}  // namespace
}  // namespace mavu_agent

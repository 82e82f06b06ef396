// The Engine alone, on a manual clock, with a fake world: probe acceptance
// and answers, messages, the host's use of a pair and the controller's switch.
#include <gtest/gtest.h>

#include "mavu_base/log_setup.hpp"
#include "upgrade/wire.hpp"

namespace mavu_net::upgrade::test {
namespace {

// The three addresses differ so that a test can tell from a packet's destination whom it was meant
// for. Both fixtures pass kRelay as the address the connection started on.
const SocketAddr kRelay = v4(192, 0, 2, 50, 3478);
const SocketAddr kCtrl = v4(203, 0, 113, 1, 5000);
const SocketAddr kHost = v4(198, 51, 100, 2, 6000);

// Runs one Engine in the host role. Time moves only when a test advances the clock, and periodic
// work happens only in on_tick, so a test fixes the exact moment of each decision.
class HostEngine : public ::testing::Test {
 protected:
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  std::unique_ptr<One> h;
  void SetUp() override { make(mavu_base::Env::table({})); }
  // Replaces the engine and its fake network together, so sent packets and messages start empty
  // again, while the clock keeps its time. The public address of the peer is needed by the tests
  // that start a birthday round.
  void make(mavu_base::Env env, std::optional<SocketAddr> peer_public = std::nullopt) {
    // The virtual address is the key under which the host's alias is set or cleared; kRelay is the
    // initial path that keep-alives go to.
    auto init = init_for(Role::Host, mux::virtual_addr(1), kRelay, std::move(env));
    init.peer_public = peer_public;
    h = std::make_unique<One>(clock, std::move(init));
  }
  Engine& e() { return *h->engine; }
  FakeNet& net() { return h->net; }
};

TEST_F(HostEngine, AcceptsOnlyValidProbesFromThePeer) {
  struct Case {
    const char* what;
    Bytes bytes;
    SocketAddr from;
  };
  // The valid probe is the base that the refused ones are made from. Each of them departs from it
  // in one respect, so a refusal can be put down to that respect alone.
  Bytes good = probe_from(Role::Controller, 3, 0, kNoSide, 0, 22);
  Bytes bad_tag = good;
  bad_tag[20] ^= 1;
  Bytes wrong_key = probe_from(Role::Controller, 3, 0, kNoSide, 0, 22, Key{});
  Bytes wrong_type = good;
  wrong_type[3] = 1;
  // The tag is computed over the same role value that goes into the packet, so it verifies. The
  // role itself is then the only ground for refusing: 0 and 3 are no roles, and 2 is the host's
  // own.
  auto role_byte = [](uint8_t r) {
    raw::PathProbe p{3, 0, kNoSide, 0, r, tag(test_key(), 3, 0, kNoSide, false, r)};
    return raw::encode(p);
  };
  std::vector<Case> refused = {
      {"short", Bytes(good.begin(), good.begin() + 21), kCtrl},
      {"bad tag", bad_tag, kCtrl},
      {"other key", wrong_key, kCtrl},
      {"other type", wrong_type, kCtrl},
      {"role 0", role_byte(0), kCtrl},
      {"role 3", role_byte(3), kCtrl},
      {"own role", role_byte(2), kCtrl},
      {"virtual source", good, mux::virtual_addr(9)},
  };
  // One engine takes all the refused packets in a row. A refused probe must leave neither a heard
  // entry nor an answer, otherwise a later row would fail for an earlier packet.
  for (const auto& c : refused) {
    e().on_raw(0, c.from, c.bytes);
    EXPECT_TRUE(e().heard().empty()) << c.what;
    EXPECT_TRUE(net().sent.empty()) << c.what;
  }
  e().on_raw(0, kCtrl, good);
  EXPECT_EQ(e().heard().size(), 1u);
  ASSERT_EQ(net().sent.size(), 1u);  // one answer, and the host probes nothing back
  auto ans = raw::read_probe(net().sent[0].bytes);
  EXPECT_EQ(ans->answer, 1);
  // The echo returns the side number the request came from, here 0. The controller uses it to
  // match an answer to the socket that asked.
  EXPECT_EQ(ans->echo, 0);
  EXPECT_EQ(ans->role, 2);
  EXPECT_EQ(net().sent[0].bytes.size(), 22u);
  // The tag covers the answer flag and the sender's role, so a request's tag cannot be reused for
  // an answer.
  EXPECT_EQ(ans->tag, tag(test_key(), 0, 0, 0, true, 2));
}

// With this setting a correctly tagged probe from a private address is dropped before it is heard.
// The same probe from a public address then gets through, which shows that the source made the
// difference.
TEST_F(HostEngine, SrflxOnlyRefusesPrivateSources) {
  make(mavu_base::Env::table({{"MAVU_ONLY", "srflx"}}));
  e().on_raw(0, v4(192, 168, 1, 5, 5000), probe_from(Role::Controller, 1, 0, kNoSide, 0, 22));
  EXPECT_TRUE(e().heard().empty());
  e().on_raw(0, kCtrl, probe_from(Role::Controller, 1, 0, kNoSide, 0, 22));
  EXPECT_EQ(e().heard().size(), 1u);
}

// The limit is kept per source and per size class, and the gap must exceed 50 ms. The small probe
// is answered at 0 ms, refused at 10 and at exactly 50, and answered at 51. The refusal at 10 ms
// does not restart the wait, as 51 is only 41 ms after it.
TEST_F(HostEngine, OneAnswerPerSizeClassWithin50ms) {
  auto small = probe_from(Role::Controller, 1, 0, kNoSide, 0, 22);
  auto big = probe_from(Role::Controller, 1, 0, kNoSide, 0, 1200);
  e().on_raw(0, kCtrl, small);
  clock->advance(10ms);
  e().on_raw(0, kCtrl, small);
  EXPECT_EQ(net().answers(), 1u);
  e().on_raw(0, kCtrl, big);
  EXPECT_EQ(net().answers(), 2u);
  EXPECT_EQ(net().sent.back().bytes.size(), 1200u);  // a big request gets a padded answer
  clock->advance(40ms);  // 50 ms after the first: not more than 50 ms
  e().on_raw(0, kCtrl, small);
  EXPECT_EQ(net().answers(), 2u);
  clock->advance(1ms);
  e().on_raw(0, kCtrl, small);
  EXPECT_EQ(net().answers(), 3u);
  // Another source is its own class.
  e().on_raw(0, v4(203, 0, 113, 1, 5001), small);
  EXPECT_EQ(net().answers(), 4u);
}

// Being heard and being answered are separate: any valid probe makes a pair heard, but only an
// answer of at least 1000 bytes that echoes our side proves the pair carries full-size packets.
// With 999 bytes it is heard only, and with echo 5 it does not match side 0.
TEST_F(HostEngine, AnAnswerCountsOnlyFrom1000BytesWithTheRightEcho) {
  e().on_tick();
  e().on_raw(0, kCtrl, probe_from(Role::Controller, 1, 0, 0, 1, 999));
  EXPECT_EQ(e().heard().size(), 1u);
  EXPECT_TRUE(e().answered().empty());
  e().on_raw(0, kCtrl, probe_from(Role::Controller, 1, 0, 5, 1, 1000));  // echo is not our side
  EXPECT_TRUE(e().answered().empty());
  mavu_base::log::Capture cap("info");
  e().on_raw(0, kCtrl, probe_from(Role::Controller, 1, 0, 0, 1, 1000));
  EXPECT_EQ(e().answered().size(), 1u);
  ASSERT_EQ(cap.records().size(), 1u);
  EXPECT_EQ(cap.records()[0].message, "path upgrade: a direct pair answers");
  // Answers are never answered.
  EXPECT_EQ(net().sent.size(), 0u);
}

// Only the value 1 marks an answer. With 2 the packet is handled as a request and gets a reply,
// provided the tag was computed with the answer flag false.
TEST_F(HostEngine, AnAnswerByte2IsARequest) {
  // Its tag is the request's (byte 18 = 0).
  raw::PathProbe p{4, 0, kNoSide, 2, 1, tag(test_key(), 4, 0, kNoSide, false, 1)};
  e().on_raw(0, kCtrl, raw::encode(p));
  EXPECT_EQ(net().answers(), 1u);
}

// A run is a stretch of packets with no gap above 2500 ms. A gap of exactly 2500 ms keeps `since`
// at t0 and moves only `last`; the following gap of 3 s begins a new run at t0 + 5500 ms.
TEST_F(HostEngine, SeenRunsRestartAfterMoreThan2500ms) {
  auto small = probe_from(Role::Controller, 1, 0, kNoSide, 0, 22);
  const auto t0 = clock->now();
  e().on_raw(0, kCtrl, small);
  clock->advance(2500ms);
  e().on_raw(0, kCtrl, small);
  auto s = e().heard().begin()->second;
  EXPECT_EQ(s.since, t0);
  EXPECT_EQ(s.last, t0 + 2500ms);
  clock->advance(3s);
  e().on_raw(0, kCtrl, small);
  s = e().heard().begin()->second;
  EXPECT_EQ(s.since, t0 + 5500ms);
}

TEST_F(HostEngine, PairBackToTheRelayClearsTheAliasUnanswered) {
  // Planted by hand to stand for a pair used earlier, so that the message has something to clear.
  net().aliases.emplace(mux::virtual_addr(1), std::pair{uint16_t(3), kCtrl});
  mavu_base::log::Capture cap("info");
  // Two kNoSide values mean that no direct pair is to be used. The host obeys without a
  // PairAnswer, since there is nothing it could refuse.
  e().on_msg(Pair{kNoSide, kNoSide});
  EXPECT_TRUE(net().aliases.empty());
  EXPECT_TRUE(net().msgs.empty());
  EXPECT_EQ(cap.records().at(0).message, "path upgrade: back to the relay");
}

// A pair needs both a packet heard on it and a live socket on the host's side. The first request
// fails on the former, the second on the latter. The answer carries the host's side number, 0 or
// 7, by which the controller matches it.
TEST_F(HostEngine, PairsItNeverHeardOrWhoseSideIsGoneAreRefused) {
  e().on_msg(Pair{0, 0});
  e().on_raw(7, kCtrl, probe_from(Role::Controller, 1, 0, kNoSide, 0, 22));  // heard on side 7
  e().on_msg(Pair{0, 7});  // no side socket 7 here
  auto answers = net().msgs_of<PairAnswer>();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], (PairAnswer{0, false}));
  EXPECT_EQ(answers[1], (PairAnswer{7, false}));
  EXPECT_FALSE(e().in_use());
}

TEST_F(HostEngine, ASharedSocketPairIsUsedWithoutAnAlias) {
  // An alias left from an earlier pair on side 3. Keeping it would still steer QUIC to that side
  // socket after the move to the shared one.
  net().aliases.emplace(mux::virtual_addr(1), std::pair{uint16_t(3), kCtrl});
  e().on_raw(0, kCtrl, probe_from(Role::Controller, 1, 0, kNoSide, 0, 22));
  e().on_msg(Pair{0, 0});
  EXPECT_EQ(net().msgs_of<PairAnswer>().at(0), (PairAnswer{0, true}));
  EXPECT_TRUE(net().aliases.empty());  // QUIC follows the controller's own address
  EXPECT_EQ(e().in_use(), kCtrl);
  EXPECT_EQ(h->state().direct, kCtrl);
  e().on_msg(Pair{kNoSide, kNoSide});
  EXPECT_FALSE(h->state().direct);
}

// Both sources were heard with the same two side numbers, 0 and 2, and a Pair message names only
// those numbers. The host has to choose the address itself and takes the one heard 10 ms later.
TEST_F(HostEngine, TheLatestHeardSourceOfAPairIsUsed) {
  make(mavu_base::Env::table({}), kCtrl);
  e().start_birthday(1, true);  // opens side sockets
  ASSERT_GT(e().sides().size(), 2u);
  auto other = v4(203, 0, 113, 1, 5999);
  e().on_raw(2, other, probe_from(Role::Controller, 1, 0, kNoSide, 0, 22));
  clock->advance(10ms);
  e().on_raw(2, kCtrl, probe_from(Role::Controller, 1, 0, kNoSide, 0, 22));
  e().on_msg(Pair{0, 2});
  ASSERT_EQ(net().aliases.size(), 1u);
  EXPECT_EQ(net().aliases.begin()->second, (std::pair{uint16_t(2), kCtrl}));
  EXPECT_FALSE(e().birthday());  // a used pair ends the round
}

// Punching and the birthday round each remember the attempt that started them. Stop{1} ends the
// punching of attempt 1 but leaves the round of attempt 2 running until Stop{2} arrives.
TEST_F(HostEngine, StopEndsPunchingAndOnlyItsOwnBirthday) {
  make(mavu_base::Env::table({}), kCtrl);
  e().on_msg(Attempt{1, std::nullopt});
  EXPECT_TRUE(e().punching());
  EXPECT_EQ(e().attempt(), 1u);
  e().on_msg(Attempt{2, false});  // the host probes, the controller opens sides
  ASSERT_TRUE(e().birthday());
  e().on_msg(Stop{1});
  EXPECT_FALSE(e().punching());
  EXPECT_TRUE(e().birthday());
  e().on_msg(Stop{2});
  EXPECT_FALSE(e().birthday());
}

// Two engines run side by side on one clock and get the same packets. They differ only in whether
// the initial address is real or virtual, so the difference in keep-alives comes from that.
TEST_F(HostEngine, TheHostKeepsARealInitialPathAlive) {
  // Relayed through a virtual address: no keep-alive.
  auto init = init_for(Role::Host, mux::virtual_addr(1), mux::virtual_addr(2));
  One virt(clock, std::move(init));
  e().on_raw(0, kCtrl, probe_from(Role::Controller, 1, 0, kNoSide, 0, 22));
  e().on_msg(Pair{0, 0});
  virt.engine->on_raw(0, kCtrl, probe_from(Role::Controller, 1, 0, kNoSide, 0, 22));
  virt.engine->on_msg(Pair{0, 0});
  net().sent.clear();
  virt.net.sent.clear();
  for (int i = 0; i < 260; ++i) {  // 13 s of ticks
    clock->advance(50ms);
    // Without these probes the direct path would count as silent after 1.5 s, and the fall back to
    // the relay would send requests of its own and spoil the count.
    if (i % 6 == 0) {  // the controller probes the pair in use every 300 ms
      e().on_raw(0, kCtrl, probe_from(Role::Controller, 1, 0, kNoSide, 0, 1200));
      virt.engine->on_raw(0, kCtrl, probe_from(Role::Controller, 1, 0, kNoSide, 0, 1200));
    }
    e().on_tick();
    virt.engine->on_tick();
  }
  // A keep-alive goes out at the first tick more than 5 s after the previous one. A third would be
  // due at 15.15 s, beyond the 13 s run.
  EXPECT_EQ(net().requests(kRelay), 2u);  // at 5.05 s and 10.1 s
  EXPECT_EQ(virt.net.requests(), 0u);
  for (const auto& s : net().sent) {
    if (s.to == kRelay) {
      EXPECT_EQ(s.bytes.size(), 22u);
    }
  }
}

TEST_F(HostEngine, WhatCrossesARelayIsAnsweredButNeverAPair) {
  // The initial address, and another relay the connection may come through.
  const SocketAddr other_relay = v4(192, 0, 2, 60, 3478);
  auto init = init_for(Role::Host, mux::virtual_addr(1), kRelay, mavu_base::Env::table({}));
  // The relay is given in its mapped form while its packets arrive from the plain IPv4 address, so
  // the two spellings have to compare equal.
  init.relays = {*SocketAddr::parse("[::ffff:192.0.2.60]:3478")};
  h = std::make_unique<One>(clock, std::move(init));
  for (const auto& from : {kRelay, other_relay}) {
    e().on_raw(0, from, probe_from(Role::Controller, 1, 0, kNoSide, 0, 22));
    // This answer has the right echo and is large enough to prove a pair. Only its source, a
    // relay, keeps it from counting.
    e().on_raw(0, from, probe_from(Role::Controller, 1, 0, 0, 1, 1200));
  }
  EXPECT_TRUE(e().heard().empty());
  EXPECT_TRUE(e().answered().empty());
  EXPECT_EQ(net().answers(), 2u);  // a keep-alive still gets its answer
  EXPECT_EQ(net().requests(), 0u);
  // Nothing was recorded as heard from the relays, so the host refuses the pair by the same rule
  // as for one it never heard.
  e().on_msg(Pair{0, 0});
  EXPECT_EQ(net().msgs_of<PairAnswer>(), (std::vector<PairAnswer>{{0, false}}));
  EXPECT_FALSE(h->state().direct);
}

TEST_F(HostEngine, ASilentDirectPathTakesTheHostBackAndItPunchesAgain) {
  auto init = init_for(Role::Host, mux::virtual_addr(1), kRelay, mavu_base::Env::table({}));
  // The punch that follows the loss needs somewhere to go; without a target there would be no
  // request to kCtrl to count.
  init.targets = {kCtrl};
  h = std::make_unique<One>(clock, std::move(init));
  e().on_raw(0, kCtrl, probe_from(Role::Controller, 1, 0, kNoSide, 0, 1200));
  e().on_msg(Pair{0, 0});
  ASSERT_EQ(h->state().direct, kCtrl);
  // The controller probes the pair in use every 300 ms: the path stays.
  for (int i = 1; i <= 60; ++i) {
    clock->advance(50ms);
    // The last of these probes falls on i = 60, the final pass, so the silence measured below
    // starts exactly at the end of this loop.
    if (i % 6 == 0) e().on_raw(0, kCtrl, probe_from(Role::Controller, 1, 0, kNoSide, 0, 1200));
    e().on_tick();
  }
  ASSERT_EQ(h->state().direct, kCtrl);
  // Then nothing comes: 1.45 s later the path is still in use, at 1.5 s it is gone.
  for (int i = 0; i < 29; ++i) {
    clock->advance(50ms);
    e().on_tick();
  }
  EXPECT_EQ(e().in_use(), kCtrl);
  // Cleared so that the counts below cover only what the fall back itself sends.
  net().sent.clear();
  mavu_base::log::Capture cap("info");
  clock->advance(50ms);
  e().on_tick();
  EXPECT_FALSE(e().in_use());
  EXPECT_FALSE(h->state().direct);
  EXPECT_EQ(cap.records().at(0).message, "path upgrade: direct path went silent, back to the relay");
  // The relay hears from us at once (our router may have moved our
  // mapping), and a punch starts towards the controller.
  EXPECT_EQ(net().requests(kRelay), 1u);
  EXPECT_TRUE(e().punching());
  EXPECT_GE(net().requests(kCtrl), 1u);
  // Nothing of it repeats while the path stays gone.
  for (int i = 0; i < 20; ++i) {
    clock->advance(50ms);
    e().on_tick();
  }
  EXPECT_EQ(net().requests(kRelay), 1u);
}

// ---------------------------------------------------------------- controller

class CtrlEngine : public ::testing::Test {
 protected:
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  std::unique_ptr<One> c;
  void SetUp() override { make(mavu_base::Env::table({}), {}, {}); }
  // The two flags say whether our NAT and the host's are symmetric, with an empty value for not
  // known. Together with the host's public address they decide whether a birthday round may start
  // and which side opens the sockets.
  void make(mavu_base::Env env, std::optional<bool> me_sym, std::optional<bool> peer_sym,
            std::optional<SocketAddr> peer_public = std::nullopt) {
    // Unlike the host, the controller knows the connection by the relay's own address, so its
    // alias is keyed by kRelay.
    auto init = init_for(Role::Controller, kRelay, kRelay, std::move(env));
    init.targets = {kHost};
    init.me_symmetric = me_sym;
    init.peer_symmetric = peer_sym;
    init.peer_public = peer_public;
    c = std::make_unique<One>(clock, std::move(init));
  }
  Engine& e() { return *c->engine; }
  FakeNet& net() { return c->net; }
  // The host answers every padded request of the controller to `from`, on side `peer_k`.
  void answer_all(const SocketAddr& from, uint16_t peer_k) {
    for (const auto& s : net().sent) {
      auto p = raw::read_probe(s.bytes);
      // Skips our own answers, packets to other addresses and short requests, since an answer
      // counts as proof only from 1000 bytes.
      if (p->answer == 1 || s.to != from || s.bytes.size() < 1000) continue;
      // The answer arrives on the socket that sent the request and echoes its number, as the
      // engine ignores an answer whose echo is another side.
      e().on_raw(s.my_k, from, probe_from(Role::Host, 0, peer_k, s.my_k, 1, 1200));
    }
    // Each request is answered once; left in the list, it would be answered again on the next
    // call.
    net().sent.clear();
  }
  // The clock moves before each tick, so the first tick falls 50 ms after the call and the last
  // one at d, when d is a multiple of 50 ms.
  void tick_for(std::chrono::milliseconds d) {
    for (auto t = 0ms; t < d; t += 50ms) {
      clock->advance(50ms);
      e().on_tick();
    }
  }
};

// The controller, unlike the host, reacts to a new pair with two packets: the answer, then a
// padded request of its own to test the pair at full size. A repeat within 50 ms gets no answer,
// and because the pair is no longer new, no request either.
TEST_F(CtrlEngine, ProbesBackANewlyHeardPair) {
  e().on_raw(0, kHost, probe_from(Role::Host, 1, 0, kNoSide, 0, 22));
  ASSERT_EQ(net().sent.size(), 2u);
  EXPECT_EQ(raw::read_probe(net().sent[0].bytes)->answer, 1);
  EXPECT_EQ(net().sent[1].bytes.size(), 1200u);
  EXPECT_EQ(raw::read_probe(net().sent[1].bytes)->echo, kNoSide);
  EXPECT_EQ(e().probes(), 1u);
  e().on_raw(0, kHost, probe_from(Role::Host, 1, 0, kNoSide, 0, 22));  // within 50 ms, not fresh
  EXPECT_EQ(net().sent.size(), 2u);
}

TEST_F(CtrlEngine, PunchesEvery200msFor3s) {
  // The setting keeps on_tick from starting punches by itself, so the count covers only the one
  // started by hand. start_punch still works with it.
  make(mavu_base::Env::table({{"MAVU_UPGRADE_SKIP_PUNCH", "1"}}), {}, {});
  e().start_punch(1);
  tick_for(3000ms);
  EXPECT_FALSE(e().punching());
  // An opener at once, then rounds at 50 ms (first tick), 250, ... 2850:
  // 15 rounds of one target. The host is not heard, so the opener and the
  // rounds of the first second (50 ... 850 ms) die before its NAT.
  EXPECT_EQ(net().requests(kHost), 16u);
  size_t openers = 0;
  for (const auto& s : net().sent) {
    EXPECT_EQ(s.bytes.size(), 22u);
    if (s.hops) {
      EXPECT_EQ(*s.hops, raw::kOpenerHops);
      ++openers;
    }
  }
  // One opener at the start, then one in each of the rounds at 50, 250, 450, 650 and 850 ms. From
  // 1050 ms on the packets go out with the full hop count.
  EXPECT_EQ(openers, 6u);
  EXPECT_TRUE(net().sent.front().hops);
  EXPECT_FALSE(net().sent.back().hops);
}

TEST_F(CtrlEngine, PunchingSendsFullProbesOnceTheHostIsHeard) {
  make(mavu_base::Env::table({{"MAVU_UPGRADE_SKIP_PUNCH", "1"}}), {}, {});
  e().start_punch(1);
  ASSERT_EQ(net().sent.size(), 1u);
  EXPECT_TRUE(net().sent[0].hops);
  // The host's probe arrives: answered and probed back at full range, and
  // the next round is no opener either.
  e().on_raw(0, kHost, probe_from(Role::Host, 1, 0, kNoSide, 0, 22));
  clock->advance(50ms);
  e().on_tick();
  ASSERT_GE(net().sent.size(), 3u);
  // Index 0 is the opener sent before the host was heard. Everything after it must travel all the
  // way.
  for (size_t i = 1; i < net().sent.size(); ++i) EXPECT_FALSE(net().sent[i].hops) << i;
}

TEST_F(CtrlEngine, PunchingSkipsATargetThatAnswers) {
  e().on_raw(0, kHost, probe_from(Role::Host, 0, 0, 0, 1, 1200));
  e().start_punch(1);
  net().sent.clear();
  clock->advance(50ms);
  e().on_tick();
  size_t punches = 0;
  // Punches are recognised by their 22 bytes. The tick may still send padded probes to the same
  // address, and those do not count here.
  for (const auto& s : net().sent) punches += s.bytes.size() == 22;
  EXPECT_EQ(punches, 0u);
}

// Answers begin at the first answer_all call. The loop ends 0.9 s later without a switch, then 50
// + 50 ms complete the second, and the next tick switches.
TEST_F(CtrlEngine, SwitchesToAPairAnsweringForOneSecond) {
  e().on_raw(0, kHost, probe_from(Role::Host, 1, 0, kNoSide, 0, 22));
  answer_all(kHost, 0);
  // Answered for 0.9 s: not yet.
  for (int i = 0; i < 18; ++i) {
    clock->advance(50ms);
    answer_all(kHost, 0);
    e().on_raw(0, kHost, probe_from(Role::Host, 0, 0, 0, 1, 1200));
    e().on_tick();
  }
  EXPECT_FALSE(e().in_use());
  EXPECT_TRUE(net().msgs_of<Pair>().empty());
  clock->advance(50ms);
  e().on_raw(0, kHost, probe_from(Role::Host, 0, 0, 0, 1, 1200));
  clock->advance(50ms);
  e().on_raw(0, kHost, probe_from(Role::Host, 0, 0, 0, 1, 1200));
  mavu_base::log::Capture cap("info");
  e().on_tick();
  ASSERT_EQ(e().in_use(), kHost);
  // Both side numbers are 0, the shared sockets, so the switch happens in the same tick as the
  // message. A pair on one of the host's side sockets has to wait for a PairAnswer.
  EXPECT_EQ(net().msgs_of<Pair>().at(0), (Pair{0, 0}));
  EXPECT_EQ(net().aliases.at(kRelay), (std::pair{uint16_t(0), kHost}));
  auto st = c->state();
  EXPECT_EQ(st.direct, kHost);
  EXPECT_EQ(st.step, "punch");
  EXPECT_EQ(cap.records().at(0).message, "path upgrade: switched to the direct path");
}

TEST_F(CtrlEngine, ASilentPathGoesBackAndAnotherPairIsProposedAtOnce) {
  const SocketAddr other = v4(198, 51, 100, 2, 6001);
  // Delivers answers every 100 ms from 0 to d inclusive but advances the clock by exactly d. For
  // 1000 ms that is 11 answers, with the last one at the current time.
  auto heard_for = [&](const SocketAddr& a, std::chrono::milliseconds d) {
    for (auto t = 0ms; t <= d; t += 100ms) {
      e().on_raw(0, a, probe_from(Role::Host, 0, 0, 0, 1, 1200));
      if (t < d) clock->advance(100ms);
    }
  };
  heard_for(kHost, 1000ms);
  e().on_tick();
  ASSERT_EQ(e().in_use(), kHost);
  // The other pair keeps answering, the one in use falls silent.
  clock->advance(100ms);
  heard_for(other, 1000ms);
  clock->advance(300ms);  // 1.4 s since kHost's last answer
  e().on_raw(0, other, probe_from(Role::Host, 0, 0, 0, 1, 1200));
  e().on_tick();
  EXPECT_EQ(e().in_use(), kHost);
  clock->advance(100ms);  // 1.5 s
  e().on_raw(0, other, probe_from(Role::Host, 0, 0, 0, 1, 1200));
  mavu_base::log::Capture cap("info");
  e().on_tick();
  EXPECT_EQ(e().in_use(), other);
  auto pairs = net().msgs_of<Pair>();
  // The first Pair is the switch to kHost, the second the return to the relay, the third the move
  // to `other`. The first and third are equal because the message carries side numbers and no
  // address.
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[1], (Pair{kNoSide, kNoSide}));
  EXPECT_EQ(pairs[2], (Pair{0, 0}));
  EXPECT_EQ(cap.records().at(0).message, "path upgrade: direct path went silent, back to the relay");
}

TEST_F(CtrlEngine, TheRelayNeverBecomesTheDirectPath) {
  // The host's keep-alives reach us through the relay, our initial address,
  // and whatever we send back there is answered through it too.
  for (int i = 0; i < 200; ++i) {
    // 200 ticks make 10 s, far longer than the one second of answers that would make any other
    // address the direct path.
    clock->advance(50ms);
    if (i % 20 == 0) e().on_raw(0, kRelay, probe_from(Role::Host, 1, 0, kNoSide, 0, 22));
    for (const auto& s : net().sent)
      if (s.to == kRelay && raw::read_probe(s.bytes)->answer != 1)
        e().on_raw(0, kRelay, probe_from(Role::Host, 1, 0, s.my_k, 1, s.bytes.size() >= 1000 ? 1200 : 22));
    net().sent.clear();
    e().on_tick();
  }
  EXPECT_TRUE(e().heard().empty());
  EXPECT_TRUE(e().answered().empty());
  EXPECT_FALSE(e().in_use());
  EXPECT_FALSE(c->state().direct);
  EXPECT_TRUE(net().msgs_of<Pair>().empty());
}

TEST_F(CtrlEngine, NewAddressesOfTheHostBecomeTargets) {
  mavu_base::log::Capture cap("info");
  auto port = [](uint16_t p) { return v4(198, 51, 100, 2, p); };
  e().on_raw(0, port(21000), probe_from(Role::Host, 1, 0, kNoSide, 0, 22));
  EXPECT_EQ(e().targets(), (std::vector<SocketAddr>{kHost, port(21000)}));
  EXPECT_EQ(cap.records().at(0).message, "path upgrade: the peer speaks from a new address");
  // Not from a side socket of either side, and not twice.
  e().on_raw(3, port(21001), probe_from(Role::Host, 1, 0, kNoSide, 0, 22));
  // Here the host's own side number is 5, so the port belongs to a side socket and is no lasting
  // address to punch towards.
  e().on_raw(0, port(21002), probe_from(Role::Host, 1, 5, kNoSide, 0, 22));
  e().on_raw(0, port(21000), probe_from(Role::Host, 1, 0, kNoSide, 0, 22));
  EXPECT_EQ(e().targets().size(), 2u);
  // At most four learnt ones, the oldest giving way; the given ones stay.
  for (uint16_t p = 21010; p < 21015; ++p) e().on_raw(0, port(p), probe_from(Role::Host, 1, 0, kNoSide, 0, 22));
  EXPECT_EQ(e().targets(),
            (std::vector<SocketAddr>{kHost, port(21011), port(21012), port(21013), port(21014)}));
}

// The address is refused in both ways it could come into use: when switch_to is called directly,
// and when it answers for a full second, which would otherwise lead to a proposal.
TEST_F(CtrlEngine, ATakenAddressIsNeitherSwitchedToNorProposed) {
  net().taken.insert(kHost.to_string());
  e().switch_to(DirectPair{kHost, 0, 0});
  EXPECT_FALSE(e().in_use());
  for (int i = 0; i <= 10; ++i) {
    e().on_raw(0, kHost, probe_from(Role::Host, 0, 0, 0, 1, 1200));
    if (i < 10) clock->advance(100ms);
  }
  e().on_tick();
  EXPECT_TRUE(e().answered().empty());
  EXPECT_TRUE(net().msgs_of<Pair>().empty());
}

TEST_F(CtrlEngine, AHostSidePairWaitsForItsAnswer) {
  for (int i = 0; i <= 10; ++i) {
    // The host's side number is 4, so using the pair requires the host to set up an alias. The
    // controller may not switch until the host confirms that it can.
    e().on_raw(0, kHost, probe_from(Role::Host, 0, 4, 0, 1, 1200));  // the host's side socket 4
    if (i < 10) clock->advance(100ms);
  }
  e().on_tick();
  EXPECT_TRUE(e().pending());
  EXPECT_FALSE(e().in_use());
  EXPECT_EQ(net().msgs_of<Pair>().at(0), (Pair{0, 4}));
  // An answer is matched by the host's side number, so one for side 5 leaves the proposal for side
  // 4 waiting.
  e().on_msg(PairAnswer{5, true});  // not the pending one
  EXPECT_TRUE(e().pending());
  mavu_base::log::Capture cap("info");
  e().on_msg(PairAnswer{4, false});
  EXPECT_FALSE(e().pending());
  EXPECT_EQ(cap.records().at(0).message, "path upgrade: host cannot use that pair");
  // Proposed again later; answered this time.
  e().on_raw(0, kHost, probe_from(Role::Host, 0, 4, 0, 1, 1200));
  e().on_tick();
  ASSERT_TRUE(e().pending());
  // Still inside the 3 s that a proposal may wait, so the confirmation that follows is accepted.
  clock->advance(2900ms);
  e().on_tick();
  EXPECT_TRUE(e().pending());
  e().on_msg(PairAnswer{4, true});
  EXPECT_EQ(e().in_use(), kHost);
  // The step is "birthday" because the pair uses a side socket, here the host's; a pair between
  // two shared sockets reports "punch".
  EXPECT_EQ(c->state().step, "birthday");
}

TEST_F(CtrlEngine, APendingPairIsGivenUpAfter3s) {
  for (int i = 0; i <= 10; ++i) {
    e().on_raw(0, kHost, probe_from(Role::Host, 0, 4, 0, 1, 1200));
    if (i < 10) clock->advance(100ms);
  }
  e().on_tick();
  ASSERT_TRUE(e().pending());
  // At exactly 3 s the proposal is dropped, so a host that does not reply cannot hold up other
  // pairs.
  clock->advance(3s);
  e().on_tick();
  EXPECT_FALSE(e().pending());
}

TEST_F(CtrlEngine, AttemptSpacing) {
  make(mavu_base::Env::table({}), false, false);
  // The first attempt starts 300 ms after the engine was made. One millisecond less gives none.
  clock->advance(299ms);
  e().on_tick();
  EXPECT_TRUE(net().msgs_of<Attempt>().empty());
  clock->advance(1ms);
  e().on_tick();
  ASSERT_EQ(net().msgs_of<Attempt>().size(), 1u);
  EXPECT_EQ(net().msgs_of<Attempt>()[0], (Attempt{1, std::nullopt}));
  // Punching again only 60 s after the previous one began.
  tick_for(59'600ms);
  EXPECT_EQ(net().msgs_of<Attempt>().size(), 1u);
  tick_for(6000ms);
  ASSERT_EQ(net().msgs_of<Attempt>().size(), 2u);
  EXPECT_EQ(net().msgs_of<Attempt>()[1].attempt, 2u);
}

TEST_F(CtrlEngine, SkipPunchNeverStartsAndLooksAgainEvery5s) {
  make(mavu_base::Env::table({{"MAVU_UPGRADE_SKIP_PUNCH", "1"}}), false, false);
  tick_for(60'000ms);
  EXPECT_TRUE(net().msgs_of<Attempt>().empty());
  EXPECT_FALSE(e().punching());
}

TEST_F(CtrlEngine, BirthdayRoundsNeedExactlyOneSymmetricSideAndThePeersPublicAddress) {
  struct Case {
    std::optional<bool> me, peer;
    std::optional<SocketAddr> pub;
    // The value is true when the host is the symmetric side and opens the sockets, and false when
    // the controller does. In the last row the peer is unknown, which is enough for a round as
    // long as our own side is symmetric.
    std::optional<bool> value;  // the Attempt's birthday value, if one starts
  } cases[] = {
      {true, true, kHost, std::nullopt},
      {false, false, kHost, std::nullopt},
      {false, true, std::nullopt, std::nullopt},
      {false, true, kHost, true},
      {true, std::nullopt, kHost, false},
  };
  for (const auto& k : cases) {
    make(mavu_base::Env::table({}), k.me, k.peer, k.pub);
    clock->advance(300ms);
    e().on_tick();
    std::optional<bool> got;
    // Plain punches are Attempts as well, with an empty birthday value. They are passed over so
    // that only a round sets the result.
    for (const auto& a : net().msgs_of<Attempt>())
      if (a.birthday) got = a.birthday;
    EXPECT_EQ(got, k.value);
  }
}

TEST_F(CtrlEngine, BirthdayRoundsAreSpacedAndCapped) {
  // With punching switched off, each new Attempt in this test is a birthday round, so counting
  // Attempts counts rounds.
  make(mavu_base::Env::table({{"MAVU_UPGRADE_SKIP_PUNCH", "1"}}), false, true, kHost);
  std::vector<mavu_base::Clock::Instant> started;
  auto t0 = clock->now();
  for (int i = 0; i < 20 * 60 * 20; ++i) {  // 20 minutes
    clock->advance(50ms);
    size_t before = net().msgs_of<Attempt>().size();
    e().on_tick();
    if (net().msgs_of<Attempt>().size() > before) started.push_back(clock->now());
  }
  ASSERT_EQ(started.size(), 6u);  // the seventh is never started
  EXPECT_EQ(e().birthdays(), 6u);
  EXPECT_EQ(started[0], t0 + 300ms);
  // The rounds keep at least 120 s between their starts, so six of them fit well within the 20
  // minutes and the cap, not the time, ends the series.
  for (size_t i = 1; i < started.size(); ++i) EXPECT_GE(started[i] - started[i - 1], 120s);
  EXPECT_EQ(net().msgs_of<Attempt>().back().birthday, true);
}

TEST_F(CtrlEngine, BirthdayDisabledStartsNone) {
  make(mavu_base::Env::table({{"MAVU_BIRTHDAY", "0"}}), false, true, kHost);
  tick_for(2000ms);
  for (const auto& a : net().msgs_of<Attempt>()) EXPECT_FALSE(a.birthday);
}

TEST_F(CtrlEngine, SixPairsPerTickAndThePairInUseAlwaysAmongThem) {
  // Seven pairs heard; the last one is the one in use.
  std::vector<SocketAddr> addrs;
  for (uint16_t i = 0; i < 7; ++i) addrs.push_back(v4(198, 51, 100, 2, uint16_t(6000 + i)));
  for (const auto& a : addrs) e().on_raw(0, a, probe_from(Role::Host, 0, 0, kNoSide, 0, 22));
  // The last pair is put in use on purpose: a tick that simply took the first six in the order
  // heard would leave it out.
  e().switch_to(DirectPair{addrs[6], 0, 0});
  ASSERT_EQ(e().in_use(), addrs[6]);
  // Longer than the 300 and 500 ms probe intervals, so all seven pairs are due at once, and
  // shorter than the 1.5 s after which the path in use would be given up.
  clock->advance(600ms);
  net().sent.clear();
  e().on_tick();
  std::set<std::string> probed;
  for (const auto& s : net().sent)
    if (s.bytes.size() == 1200) probed.insert(s.to.to_string());
  EXPECT_EQ(probed.size(), 6u);
  EXPECT_TRUE(probed.count(addrs[6].to_string()));
}

TEST_F(CtrlEngine, ProbeIntervalsOfThePairInUseAndTheOthers) {
  const SocketAddr other = v4(198, 51, 100, 2, 6001);
  e().on_raw(0, kHost, probe_from(Role::Host, 0, 0, kNoSide, 0, 22));
  e().on_raw(0, other, probe_from(Role::Host, 0, 0, kNoSide, 0, 22));
  e().switch_to(DirectPair{kHost, 0, 0});
  e().on_raw(0, kHost, probe_from(Role::Host, 0, 0, 0, 1, 1200));
  // Keep both heard (requests from the host every second) and count the
  // padded requests over 20 s of ticks.
  std::map<std::string, std::vector<mavu_base::Clock::Instant>> at;
  net().sent.clear();
  for (int i = 1; i <= 400; ++i) {
    clock->advance(50ms);
    // One packet per second keeps both pairs' runs unbroken, as a gap has to exceed 2500 ms to
    // restart one. The 10 s that slow down the other pair are counted within such a run.
    if (i % 20 == 0) {
      e().on_raw(0, kHost, probe_from(Role::Host, 0, 0, kNoSide, 0, 22));
      e().on_raw(0, other, probe_from(Role::Host, 0, 0, kNoSide, 0, 22));
      e().on_raw(0, kHost, probe_from(Role::Host, 0, 0, 0, 1, 1200));  // keeps the path in use
    }
    // Packets sent in reply to the ones above are dropped here, so only requests that the tick
    // itself sends enter the timings.
    net().sent.clear();
    e().on_tick();
    for (const auto& s : net().sent)
      if (s.bytes.size() == 1200 && raw::read_probe(s.bytes)->answer == 0) at[s.to.to_string()].push_back(clock->now());
  }
  auto gaps = [](const std::vector<mavu_base::Clock::Instant>& v) {
    std::set<int64_t> g;
    for (size_t i = 1; i < v.size(); ++i)
      g.insert(std::chrono::duration_cast<std::chrono::milliseconds>(v[i] - v[i - 1]).count());
    return g;
  };
  EXPECT_EQ(gaps(at[kHost.to_string()]), (std::set<int64_t>{300}));
  auto og = gaps(at[other.to_string()]);
  EXPECT_TRUE(og.count(500));   // before it was heard for 10 s
  EXPECT_TRUE(og.count(1000));  // afterwards, while a direct path is in use
}

TEST_F(CtrlEngine, AnInFlightRequestRanksAsNotSent) {
  // Two pairs; A has one unanswered request 0.4 s old, B none: they rank by
  // `since` (A first). At 0.5 s A's request counts and B comes first.
  const SocketAddr a = v4(198, 51, 100, 2, 6001), b = v4(198, 51, 100, 2, 6002);
  e().on_raw(0, a, probe_from(Role::Host, 0, 0, kNoSide, 0, 22));  // probed back now
  clock->advance(1ms);
  e().on_raw(0, b, probe_from(Role::Host, 0, 0, kNoSide, 0, 22));
  ASSERT_EQ(e().probed().size(), 2u);
  // Both have been probed back; unanswered counts only come from the tick.
  // Give A one unanswered request through a tick 500 ms later.
  clock->advance(499ms);
  net().sent.clear();
  e().on_tick();  // A is 500 ms old: probed; B 499 ms: skipped
  ASSERT_EQ(e().unanswered().at(PairKey{0, 0, a}), 1u);
  EXPECT_FALSE(e().unanswered().count(PairKey{0, 0, b}));
  // (The tick may also start a punch, whose openers go to the host.)
  std::erase_if(net().sent, [](const Sent& s) { return s.hops.has_value(); });
  ASSERT_EQ(net().sent.size(), 1u);
  EXPECT_EQ(net().sent[0].to, a);
}

// ---------------------------------------------------------------- birthday rounds

TEST_F(CtrlEngine, ThePeersPortCounterReordersThePorts) {
  make(mavu_base::Env::table({}), false, true, v4(198, 51, 100, 2, 40000));
  e().start_birthday(2, true);  // the host is symmetric: we probe
  ASSERT_TRUE(e().birthday());
  EXPECT_FALSE(e().birthday()->me_side);
  // A copy, because the counter message reorders the round's list in place and the test compares
  // against its size afterwards.
  auto all = e().birthday()->ports;
  // The list holds 64512 different ports, so a round does not try the same port twice.
  EXPECT_EQ(all.size(), 65536u - 1024u);
  EXPECT_EQ(std::set<uint16_t>(all.begin(), all.end()).size(), all.size());
  mavu_base::log::Capture cap("info");
  e().on_msg(FreshPort{1, 1100});  // another attempt: ignored
  EXPECT_FALSE(e().birthday()->counter_used);
  e().on_msg(FreshPort{2, 1100});
  ASSERT_TRUE(e().birthday()->counter_used);
  const auto& ports = e().birthday()->ports;
  std::vector<uint16_t> head(ports.begin(), ports.begin() + 8);
  // The search around 1100 leans downwards: three ports below, one above, then more below. The
  // rest of the list follows, and the check after this shows that no port is lost or doubled by
  // the reordering.
  EXPECT_EQ(head, (std::vector<uint16_t>{1099, 1098, 1097, 1101, 1096, 1095, 1094, 1093}));
  EXPECT_EQ(std::set<uint16_t>(ports.begin(), ports.end()).size(), all.size());
  auto again = ports;
  e().on_msg(FreshPort{2, 3000});  // once per round
  EXPECT_EQ(e().birthday()->ports, again);
  EXPECT_EQ(cap.records().size(), 1u);
  EXPECT_EQ(cap.records()[0].message, "path upgrade: probing around the peer's port counter first");
}

TEST_F(CtrlEngine, TheProbingSideQueuesFiveAtATimeAndWaitsForTheCounter) {
  const SocketAddr pub = v4(198, 51, 100, 2, 40000);
  make(mavu_base::Env::table({{"MAVU_UPGRADE_SKIP_PUNCH", "1"}}), false, true, pub);
  e().start_birthday(1, true);
  tick_for(1450ms);
  EXPECT_FALSE(net().prober);  // waits 1.5 s for the counter
  tick_for(50ms);
  ASSERT_TRUE(net().prober);
  // `queued` counts the packets handed over but not yet sent. The test plays the sender, so it has
  // to lower the count itself after taking packets out.
  EXPECT_EQ(net().queued->load(), 5u);
  tick_for(200ms);
  EXPECT_EQ(net().queued->load(), 5u);  // nothing sent: nothing more queued
  // The paced sender sends three.
  for (int i = 0; i < 3; ++i) {
    auto item = net().prober->try_recv();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->second.size(), 22u);
    EXPECT_TRUE(item->first.ip4() == pub.ip4());
    net().queued->fetch_sub(1);
  }
  tick_for(50ms);
  // Two packets were left, so the tick adds three to reach five again. That makes 5 + 3 = 8 probes
  // in the round.
  EXPECT_EQ(net().queued->load(), 5u);
  EXPECT_EQ(e().birthday()->probes, 8u);
}

TEST_F(CtrlEngine, TheProbingSideStopsAt3000AndOnceTheTargetAnswers) {
  const SocketAddr pub = v4(198, 51, 100, 2, 40000);
  make(mavu_base::Env::table({{"MAVU_UPGRADE_SKIP_PUNCH", "1"}}), false, true, pub);
  e().start_birthday(1, true);
  // Knowing the counter removes the 1.5 s wait for it.
  e().on_msg(FreshPort{1, 2000});  // counter known: probing starts at once
  uint64_t total = 0;
  // The queue is emptied after each tick, so each tick can add five and 3000 are reached after
  // about 600 ticks, or 12 s. The whole loop lasts 20 s, which is inside the round's 32 s, so the
  // round can still be read below.
  for (int i = 0; i < 1000; ++i) {
    clock->advance(20ms);
    e().on_tick();
    if (!net().prober) continue;
    while (auto item = net().prober->try_recv()) {
      ++total;
      net().queued->fetch_sub(1);
    }
  }
  EXPECT_EQ(total, 3000u);
  EXPECT_EQ(e().birthday()->probes, 3000u);

  make(mavu_base::Env::table({{"MAVU_UPGRADE_SKIP_PUNCH", "1"}}), false, true, pub);
  e().start_birthday(1, true);
  e().on_msg(FreshPort{1, 2000});
  // An answer from the target's IP (any port) is fresh: nothing is queued.
  e().on_raw(0, v4(198, 51, 100, 2, 1999), probe_from(Role::Host, 0, 3, 0, 1, 1200));
  // The hit comes before the first tick of the round, so no sender is created at all.
  EXPECT_TRUE(e().birthday()->hit);
  tick_for(200ms);
  EXPECT_FALSE(net().prober);
}

TEST_F(CtrlEngine, ABirthdayTooSoonIsRefusedAndTheRoundEndsAtItsDeadline) {
  const SocketAddr pub = v4(198, 51, 100, 2, 40000);
  make(mavu_base::Env::table({}), false, true, pub);
  e().start_birthday(1, true);
  mavu_base::log::Capture cap("info");
  clock->advance(32s);
  e().on_tick();
  EXPECT_FALSE(e().birthday());
  bool over = false;
  for (const auto& r : cap.records())
    if (r.message == "path upgrade: birthday attempt over") {
      over = true;
      // The field holds its value with the quotation marks, so they are part of the expected text.
      EXPECT_EQ(r.field("why"), "\"time\"");
    }
  EXPECT_TRUE(over);
  clock->advance(100s - 32s);  // 100 s after it began
  // The round ended at 32 s, yet 100 s after its start a new one is still refused: the spacing
  // counts from the start of the previous round, not from its end.
  e().start_birthday(2, true);
  EXPECT_FALSE(e().birthday());
  clock->advance(16s);  // 116 s
  e().start_birthday(3, true);
  EXPECT_TRUE(e().birthday());
}

// Groups the tests in which the host opens side sockets while the controller probes.
class SideSide : public HostEngine {};

TEST_F(SideSide, FortySideSocketsSendTenThenTwoPerTickInOrder) {
  make(mavu_base::Env::table({}), kCtrl);
  // The number of open side sockets is shared and limited to 128. Starting at 88 leaves 40, fewer
  // than the 64 a round opens when there is room.
  h->open = 88;  // 40 places left
  e().on_msg(Attempt{1, true});
  ASSERT_EQ(e().sides().size(), 40u);
  EXPECT_EQ(h->open.load(), 128u);
  EXPECT_EQ(net().port_counters, 1);
  std::vector<uint16_t> order;
  net().on_send = [&](const Sent& s) { order.push_back(s.my_k); };
  clock->advance(50ms);
  e().on_tick();
  EXPECT_EQ(order, (std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  // The first sending goes out ten sockets per tick, so the four ticks cover all 40. Later
  // sendings take two per tick, beginning again with the lowest number.
  for (int i = 0; i < 3; ++i) {
    clock->advance(50ms);
    e().on_tick();
  }
  EXPECT_EQ(order.size(), 40u);
  clock->advance(3s);
  order.clear();
  e().on_tick();
  EXPECT_EQ(order, (std::vector<uint16_t>{1, 2}));
  for (const auto& s : net().sent) {
    EXPECT_EQ(s.to, kCtrl);
    EXPECT_EQ(s.bytes.size(), 22u);
  }
  // 40 packets from the first pass and 2 from the tick after the pause.
  EXPECT_EQ(e().side_packets(), 42u);
}

TEST_F(SideSide, AFailingSideSocketGivesBackTheRest) {
  make(mavu_base::Env::table({}), kCtrl);
  // Sockets are opened in order from 1. The fifth fails, so four stay open and the places reserved
  // for the others return to the shared count, which must end at 4.
  net().side_fails = {5};
  mavu_base::log::Capture cap("info");
  e().on_msg(Attempt{1, true});
  EXPECT_EQ(e().sides().size(), 4u);
  EXPECT_EQ(h->open.load(), 4u);
  bool warned = false;
  for (const auto& r : cap.records())
    if (r.message == "path upgrade: side socket: no socket for you") {
      warned = true;
      EXPECT_EQ(r.field("k"), "5");
    }
  EXPECT_TRUE(warned);
  e().on_msg(Stop{1});
  // Destroying the engine gives back the places of the sockets that were still open. A place kept
  // here would shrink the limit for every later engine that shares the count.
  h->engine.reset();
  EXPECT_EQ(h->open.load(), 0u);
}

TEST_F(SideSide, ARoundKeepsEightSidesThenFour) {
  make(mavu_base::Env::table({}), kCtrl);
  e().on_msg(Attempt{1, true});
  ASSERT_EQ(e().sides().size(), 64u);
  // Sides 10..19 heard, 19 first; then the pair on side 30 is used.
  for (uint16_t k = 19; k >= 10; --k) {
    e().on_raw(k, kCtrl, probe_from(Role::Controller, 1, 0, kNoSide, 0, 22));
    clock->advance(10ms);
  }
  e().on_raw(30, kCtrl, probe_from(Role::Controller, 1, 0, kNoSide, 0, 22));
  e().on_msg(Pair{0, 30});
  ASSERT_FALSE(e().birthday());
  std::vector<uint16_t> kept;
  for (const auto& [id, s] : e().sides()) kept.push_back(id);
  // The side in use is kept, and the seven other places go to the sides heard earliest, 19 down to
  // 13. Sides 12, 11 and 10 were heard later and are closed.
  EXPECT_EQ(kept, (std::vector<uint16_t>{13, 14, 15, 16, 17, 18, 19, 30}));
  EXPECT_EQ(h->open.load(), 8u);
  // 30 s later, at the next tick: four.
  for (int i = 0; i < 601; ++i) {
    clock->advance(50ms);
    if (i % 20 == 0)
      for (uint16_t k : {19, 18, 17, 30}) e().on_raw(k, kCtrl, probe_from(Role::Controller, 1, 0, kNoSide, 0, 22));
    e().on_tick();
  }
  kept.clear();
  for (const auto& [id, s] : e().sides()) kept.push_back(id);
  EXPECT_EQ(kept, (std::vector<uint16_t>{17, 18, 19, 30}));
  EXPECT_EQ(h->open.load(), 4u);
}

// Having no place for a single side socket is no failure of the round: it starts, logs zero opened
// sockets and goes on without them.
TEST_F(SideSide, TheLimitOf128LeavesTheRoundWithoutSides) {
  make(mavu_base::Env::table({}), kCtrl);
  h->open = 128;
  mavu_base::log::Capture cap("info");
  e().on_msg(Attempt{1, true});
  EXPECT_TRUE(e().birthday());
  EXPECT_TRUE(e().sides().empty());
  bool logged = false;
  for (const auto& r : cap.records())
    if (r.message == "path upgrade: birthday, side sockets open") logged = r.field("opened") == "0";
  EXPECT_TRUE(logged);
}

TEST_F(SideSide, AVanishedSideSocketIsNotUsedForProbes) {
  // Side 9 was not opened, so the probe is dropped without being sent and is not counted as a side
  // packet. A late send to a closed side therefore has no effect.
  e().send_probe(9, kCtrl, false, kNoSide, false);
  EXPECT_TRUE(net().sent.empty());
  EXPECT_EQ(e().side_packets(), 0u);
}

}  // namespace
}  // namespace mavu_net::upgrade::test

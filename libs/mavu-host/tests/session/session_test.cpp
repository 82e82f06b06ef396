/*
 * Tests the pieces of a session one by one: start values and opening messages, the outgoing queue,
 * the control reader and writer, the intervals, the wait for the next event, and the tasks beside
 * the loop. Coroutines run to their end with block_on, or are spawned and joined when the test has
 * to act while they wait. Time comes from a manual clock, so timeouts and ticks need no real
 * delay; a test that has spawned a waiting coroutine lets it park on the clock before advancing.
 * The last tests check that guard objects clean up when they are dropped.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "fakes.hpp"
#include "mavu_base/log.hpp"
#include "mavu_proto/codec.hpp"
#include "mavu_core/wifi.hpp"
#include "mavu_testing/temp_dir.hpp"

#include <sys/wait.h>
#include <unistd.h>
#include <fstream>

namespace session_test {
namespace {

using namespace std::chrono_literals;
namespace ps = mavu_proto::session;
using hs::SessionMsg;
using Text = mavu_proto::text::Text;

// read_control is fed bodies, so the four bytes in front of an encoded frame are removed.
Bytes body_of(const SessionMsg& m) {
  Bytes f = mavu_proto::encode(m);
  return Bytes(f.begin() + 4, f.end());
}

// ---------------------------------------------------------------- spread

TEST(SpreadMs, Table) {
  struct Case {
    std::vector<std::uint32_t> samples;
    // Samples in microseconds give three figures in milliseconds, picked by position from the
    // sorted list. For 20000, 1200 and 5000 that list is 1.2, 5.0 and 20.0: the first figure is
    // the middle one, and the other two land on the largest.
    const char* want;
  } cases[] = {
      {{}, "0.0/0.0/0.0"},
      {{1500}, "1.5/1.5/1.5"},
      {{3000, 1000}, "3.0/3.0/3.0"},  // round(0.5) = 1: halves away from zero
      {{20000, 1200, 5000}, "5.0/20.0/20.0"},
  };
  // The empty list has no position to pick from and must give zeros.
  for (auto& c : cases) EXPECT_EQ(hs::spread_ms(c.samples), c.want);
  std::vector<std::uint32_t> s{3, 1, 2};
  // The caller's vector is reordered, so a caller that needs the order of arrival has to keep a
  // copy.
  hs::spread_ms(s);
  EXPECT_EQ(s, (std::vector<std::uint32_t>{1, 2, 3}));  // sorted in place
}

// -------------------------------------------------------------- start-up

TEST(StartBitrate, Table) {
  struct Case {
    std::uint32_t max;
    std::chrono::microseconds rtt;
    // The flag chooses the share of the remembered rate: 85 per cent with true, 80 with false. The
    // result is then kept between the base and c: 80 per cent of 100,000 is 80,000 and is raised
    // to 2,500,000, while 80 per cent of 900,000,000 is cut to 20,000,000.
    std::optional<hs::PriorEstimate> prior;
    // In the last row an eighth of 10,000,000 would be 1,250,000, yet 1,500,000 is wanted: the
    // base has a lower bound, which gives way only to a smaller cap, as in the first row.
    std::uint32_t want;
  } cases[] = {
      {200'000, 20ms, std::nullopt, 300'000},            // raised cap, base clipped to it
      {50'000'000, 20ms, std::nullopt, 2'500'000},       // c/8 of 20 Mbit/s
      {50'000'000, 5ms, std::nullopt, 4'000'000},        // short round trip
      {50'000'000, 20ms, hs::PriorEstimate{10'000'000, true}, 8'500'000},
      {50'000'000, 20ms, hs::PriorEstimate{10'000'000, false}, 8'000'000},
      {50'000'000, 20ms, hs::PriorEstimate{100'000, false}, 2'500'000},  // never below the base
      {50'000'000, 20ms, hs::PriorEstimate{900'000'000, false}, 20'000'000},  // never above c
      {3'000'000, 5ms, std::nullopt, 3'000'000},         // short round trip within the cap
      {10'000'000, 20ms, std::nullopt, 1'500'000},
  };
  for (auto& c : cases) {
    // start_bitrate takes the cap after session_cap has raised it, so a setting of 200,000 enters
    // as 300,000.
    const auto cap = hs::session_cap(c.max);
    EXPECT_EQ(hs::start_bitrate(cap, c.rtt, c.prior), c.want) << c.max << " " << c.rtt.count();
  }
  // The edge of the minimum: 300,000 passes unchanged, and one less is raised to it.
  EXPECT_EQ(hs::session_cap(300'000), 300'000u);
  EXPECT_EQ(hs::session_cap(299'999), 300'000u);
}

TEST(ForcedViewOnly, OnlyTheExactOne) {
  struct Case {
    std::optional<std::string> value;
    bool want;
  } cases[] = {{"1", true}, {"true", false}, {"01", false}, {"1 ", false}, {"", false}, {std::nullopt, false}};
  for (auto& c : cases) {
    std::map<std::string, std::string> vars;
    // An unset case stays out of the map, so it is tested apart from a variable that is set but
    // empty.
    if (c.value) vars["MAVU_HOST_VIEW_ONLY"] = *c.value;
    EXPECT_EQ(hs::forced_view_only(mavu_base::Env::table(vars)), c.want) << c.value.value_or("(unset)");
  }
}

TEST(StartFailure, ScreenPermissionAnywhereInTheChain) {
  mavu_base::Error plain("no display listed");
  EXPECT_EQ(hs::start_failure(plain).key, "host-no-video");
  mavu_base::Error perm(mavu_proto::text::text_payload(Text("screen-recording-unavailable")));
  // Adds a layer around the payload. A check of the outermost error alone would miss it and answer
  // host-no-video.
  perm.context("start capture");
  EXPECT_EQ(hs::start_failure(perm).key, "host-mac-screen-permission");
  EXPECT_TRUE(hs::start_failure(perm).args.empty());
}

// Without the helper's file the result is 3 whatever the flag says. With the file, a false flag
// gives 0, and a true one gives 1 or 2 depending on ACTIVE.
TEST(Enhancements, HelperPresenceAndHold) {
  mavu_testing::TempDir dir;
  // Absolute paths are resolved below the temporary directory, so a helper installed on the test
  // machine does not matter.
  mavu_base::Root root(dir.path());
  EXPECT_EQ(hs::enhancements(false, root), 3);
  EXPECT_EQ(hs::enhancements(true, root), 3);
  std::filesystem::create_directories(root.path("/Library/PrivilegedHelperTools"));
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the next check.
  std::ofstream(root.path(hs::kHelperPath)) << "x";
  EXPECT_EQ(hs::enhancements(false, root), 0);
  mavu_core::wifi::ACTIVE = false;
  EXPECT_EQ(hs::enhancements(true, root), 1);
  mavu_core::wifi::ACTIVE = true;
  EXPECT_EQ(hs::enhancements(true, root), 2);
  // ACTIVE is shared by the whole process, so it is set back for the tests that run later.
  mavu_core::wifi::ACTIVE = false;
}

// Reduces messages to their variant positions, so that their order can be compared as a plain
// list.
std::vector<std::size_t> kinds(const std::vector<hs::OutItem>& items) {
  std::vector<std::size_t> k;
  for (auto& i : items) k.push_back(i.first.index());
  return k;
}

TEST(OpeningMessages, ByVersion) {
  const auto E = SessionMsg{ps::Enhancements{}}.index();
  const auto P = SessionMsg{ps::HostPlatform{}}.index();
  const auto N = SessionMsg{ps::DeviceName{}}.index();
  const auto V = SessionMsg{ps::VirtualDisplayState{}}.index();
  hs::Opening named{3, "Studio", false, 0};
  hs::Opening unnamed{0, std::nullopt, false, 1};
  // Version 3 gets nothing, 4 the platform, 6 also the name and the virtual display state, and 11
  // puts Enhancements in front; 10 checks the step just below. With no name, DeviceName is left
  // out rather than sent empty.
  struct Case {
    std::uint32_t version;
    hs::Opening o;
    std::vector<std::size_t> want;
  } cases[] = {
      {3, named, {}},
      {4, named, {P}},
      {6, named, {P, N, V}},
      {6, unnamed, {P, V}},
      {10, named, {P, N, V}},
      {11, named, {E, P, N, V}},
  };
  for (auto& c : cases) EXPECT_EQ(kinds(hs::opening_messages(c.version, c.o)), c.want) << c.version;

  // The fixed positions used below rest on the order E, P, N, V that the last row has just
  // checked.
  auto msgs = hs::opening_messages(11, named);
  auto& e = std::get<ps::Enhancements>(msgs[0].first);
  // The 3 in named, which is also what enhancements() returns when the helper's file is absent,
  // arrives as Missing.
  EXPECT_EQ(std::get<mavu_proto::enhancement_state::Helper>(e.state).state, mavu_proto::HelperState::Missing);
  EXPECT_EQ(std::get<ps::HostPlatform>(msgs[1].first).platform, mavu_proto::Platform::MacOs);
  auto& vd = std::get<ps::VirtualDisplayState>(msgs[3].first);
  EXPECT_FALSE(vd.available);
  EXPECT_EQ(vd.max, 2);
  // Asserted and not merely expected, because the next line dereferences it.
  ASSERT_TRUE(msgs[3].second);
  EXPECT_EQ(msgs[3].second->key, "host-vd-unsupported-system");
  EXPECT_TRUE(vd.reason && !vd.reason->empty());  // the English rendering beside the Text
  EXPECT_FALSE(hs::virtual_supported());          // no virtual displays on this system
}

// ------------------------------------------------------------------- Out

TEST(Out, CloseCarriesTheRenderedReasonAndItsText) {
  // A Text given to close travels twice: rendered inside the message, and as itself beside it.
  // Without one the Close is still queued, with an empty reason and nothing beside it.
  auto [out, rx] = hs::Out::channel();
  EXPECT_TRUE(out.close(Text("host-ended")));
  EXPECT_TRUE(out.close(std::nullopt));
  auto a = rx.try_recv();
  ASSERT_TRUE(a && a->second);
  EXPECT_EQ(a->second->key, "host-ended");
  EXPECT_FALSE(std::get<ps::Close>(a->first).reason.empty());
  auto b = rx.try_recv();
  ASSERT_TRUE(b);
  EXPECT_EQ(std::get<ps::Close>(b->first).reason, "");
  EXPECT_FALSE(b->second);
  { auto gone = std::move(rx); }
  EXPECT_FALSE(out.send(SessionMsg{ps::KeyframeRequest{}}));  // writer gone: reported, harmless
}

// ------------------------------------------------------- reader and writer

struct RtFixture : ::testing::Test {
  // Must stay above runtime: members are initialised in the order of declaration, and the runtime
  // is built with this clock.
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2, .clock = clock}};

  // Waits until n waiters are parked on the clock. A coroutine that began its sleep only after the
  // jump would count from the new time and never wake. On running out of tries it returns without
  // failing.
  void wait_parked(std::size_t n = 1) {
    for (int i = 0; i < 20000 && clock->watchers() < n; ++i) std::this_thread::sleep_for(100us);
  }
};

using Reader = RtFixture;

TEST_F(Reader, DeliversMessagesWithoutTailsAndStopsAtBrokenFrames) {
  struct Case {
    const char* name;
    std::deque<FakeFrameIn::Item> items;
    std::size_t delivered;
  };
  // body_of cannot add a tail, so this frame is encoded and cut by hand.
  Bytes close_with_tail = mavu_proto::encode_with(SessionMsg{ps::Close{"bye"}}, Text("host-ended"));
  close_with_tail.erase(close_with_tail.begin(), close_with_tail.begin() + 4);
  Bytes unknown{0x7f};  // no such variant
  std::vector<Case> cases;
  cases.push_back({"clean end", {{body_of(SessionMsg{ps::KeyframeRequest{}})}, {std::nullopt}}, 1});
  cases.push_back({"tail dropped", {{close_with_tail}, {body_of(SessionMsg{ps::KeyframeRequest{}})}}, 2});
  // The good frame behind the bad one shows that the reader stops and does not skip: if it went
  // on, one message would arrive instead of none.
  cases.push_back({"zero-length frame", {{Bytes{}}, {body_of(SessionMsg{ps::KeyframeRequest{}})}}, 0});
  cases.push_back({"unknown variant", {{unknown}, {body_of(SessionMsg{ps::KeyframeRequest{}})}}, 0});
  // The item marked true breaks the stream. The frame after it must not be read, so the count is 1
  // and not 2.
  cases.push_back({"broken stream", {{body_of(SessionMsg{ps::KeyframeRequest{}})}, {std::nullopt, true},
                                     {body_of(SessionMsg{ps::KeyframeRequest{}})}}, 1});
  for (auto& c : cases) {
    auto [tx, rx] = rt::mpsc::unbounded_channel<hs::Stamped>();
    // Returns only when the reader has ended, so whatever it delivered is already queued and
    // try_recv need not wait.
    runtime.block_on(hs::read_control(std::make_unique<FakeFrameIn>(std::move(c.items)), std::move(tx)));
    std::size_t n = 0;
    while (auto m = rx.try_recv()) {
      ++n;
      EXPECT_GT(m->first, 1'600'000'000'000'000u);  // wall-clock microseconds
      if (auto* cl = std::get_if<ps::Close>(&m->second)) EXPECT_EQ(cl->reason, "bye");
    }
    EXPECT_EQ(n, c.delivered) << c.name;
    EXPECT_TRUE(rx.is_closed()) << c.name;  // the loop sees the controller messages end
  }
}

// Nothing is left to assert: the test passes when read_control returns normally although its
// receiver was gone before the first message.
TEST_F(Reader, EndsWhenTheSessionIsGone) {
  auto [tx, rx] = rt::mpsc::unbounded_channel<hs::Stamped>();
  { auto gone = std::move(rx); }
  std::deque<FakeFrameIn::Item> items{{body_of(SessionMsg{ps::KeyframeRequest{}})}};
  runtime.block_on(hs::read_control(std::make_unique<FakeFrameIn>(std::move(items)), std::move(tx)));
}

using Writer = RtFixture;

TEST_F(Writer, WritesInOrderWithTailsAndFinishes) {
  auto log = std::make_shared<FrameLog>();
  auto [out, rx] = hs::Out::channel();
  out.send(SessionMsg{ps::KeyframeRequest{}});
  out.close(Text("host-ended"));
  { auto last = std::move(out); }
  // The only Out was dropped just above, which closes the queue. The writer still writes what is
  // queued before it returns true; with a sender alive it would wait for more.
  EXPECT_TRUE(runtime.block_on(hs::write_control(std::make_unique<FakeFrameOut>(log), std::move(rx))));
  ASSERT_EQ(log->frames.size(), 2u);
  EXPECT_TRUE(log->finished);
  auto second = mavu_proto::decode_tail<SessionMsg>(std::span(log->frames[1]).subspan(4));
  EXPECT_TRUE(std::holds_alternative<ps::Close>(second.msg));
  auto tail = second.tail.get<Text>();
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->key, "host-ended");
}

TEST_F(Writer, FailureClosesTheQueueAndEndsTheRelay) {
  auto log = std::make_shared<FrameLog>();
  auto [out, rx] = hs::Out::channel();
  auto [ntx, nrx] = rt::mpsc::unbounded_channel<hs::OutItem>();
  out.send(SessionMsg{ps::KeyframeRequest{}});
  out.send(SessionMsg{ps::KeyframeRequest{}});
  // The 2 makes the second write fail. One frame is logged, the result is false, and the stream is
  // finished all the same.
  EXPECT_FALSE(runtime.block_on(hs::write_control(std::make_unique<FakeFrameOut>(log, 2), std::move(rx))));
  EXPECT_EQ(log->frames.size(), 1u);
  EXPECT_TRUE(log->finished);
  // The queue closed with the writer, so senders learn of the failure from this refusal.
  EXPECT_FALSE(out.send(SessionMsg{ps::KeyframeRequest{}}));
  // The relay ends at its next send although its input stays open.
  auto relay = runtime.spawn(hs::forward_notices(std::move(nrx), out));
  (void)ntx.send(hs::OutItem{SessionMsg{ps::KeyframeRequest{}}, std::nullopt});
  // Would hang if the relay ignored the refused send, because ntx is still open.
  runtime.block_on(relay.join());
}

// -------------------------------------------------------------- intervals

TEST(Interval, SkipGivesOneLateTickCatchUpGivesEveryMissedOne) {
  auto clock = std::make_shared<mavu_base::ManualClock>();
  hs::Interval rate(clock, 100ms, hs::Interval::Missed::Skip);
  hs::Interval stats(clock, 1s, hs::Interval::Missed::CatchUp);
  auto drain = [&](hs::Interval& i) {
    int n = 0;
    // take() moves due() on, so the loop counts the ticks owed at the present time and then ends.
    while (i.due() <= clock->now()) {
      i.take();
      ++n;
    }
    return n;
  };
  EXPECT_EQ(drain(rate), 1);  // first tick at once
  EXPECT_EQ(drain(stats), 1);
  clock->advance(350ms);
  // At 350 ms the ticks of 100, 200 and 300 ms are overdue. Skip gives one for all three and sets
  // the next to 400 ms.
  EXPECT_EQ(drain(rate), 1);
  EXPECT_EQ(rate.due() - clock->now(), 50ms);  // back on the 100 ms schedule
  clock->advance(2150ms);  // 2.5 s in all
  // The ticks of 1 s and 2 s are both owed and both given; the next is due at 3 s.
  EXPECT_EQ(drain(stats), 2);
  EXPECT_EQ(stats.due() - clock->now(), 500ms);
}

// ---------------------------------------------------------------- the wait

struct Wait : RtFixture {
  std::shared_ptr<FakeEnv> env_ptr = std::make_shared<FakeEnv>();
  // Bound once to the object in env_ptr, so a test must not replace env_ptr.
  FakeEnv& env = *env_ptr;
  std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
  std::shared_ptr<hs::EndSignal> end = std::make_shared<hs::EndSignal>();
  rt::mpsc::UnboundedSender<mavu_host::hub::imp::Event> hub_tx;
  mavu_host::hub::imp::EventReceiver hub_rx;
  rt::mpsc::UnboundedSender<hs::Stamped> ctl_tx;
  rt::mpsc::Receiver<hs::Stamped> ctl_rx;
  rt::mpsc::UnboundedSender<bool> ans_tx;
  rt::mpsc::Receiver<bool> ans_rx;
  std::optional<hs::Interval> pace, rate, stats;
  std::optional<rt::watch::Receiver<mavu_host::ViewSwitch>> view;
  std::unique_ptr<hs::Pumps> pumps;
  // Holds plain pointers to the receivers, intervals, view and pumps above, which must stay in
  // place as long as next() is used.
  hs::Sources src;

  void SetUp() override {
    std::tie(hub_tx, hub_rx) = rt::mpsc::unbounded_channel<mavu_host::hub::imp::Event>();
    std::tie(ctl_tx, ctl_rx) = rt::mpsc::unbounded_channel<hs::Stamped>();
    std::tie(ans_tx, ans_rx) = rt::mpsc::unbounded_channel<bool>();
    // Its first tick is not taken below, so pacing is due at once when a test asks for it.
    pace.emplace(clock, 2ms, hs::Interval::Missed::Skip);
    rate.emplace(clock, 100ms, hs::Interval::Missed::Skip);
    stats.emplace(clock, 1s, hs::Interval::Missed::CatchUp);
    rate->take();
    stats->take();  // neither due until the clock moves
    view = env.view_switch();
  }
  // Pumps spawn on the runtime, so they are made from it.
  void start() {
    // The fixture is passed as a parameter and not captured: a coroutine copies its parameters
    // into its own frame, while captures stay in the lambda object, which can be gone before the
    // coroutine has finished.
    runtime.block_on([](Wait* w) -> rt::awaitable<void> {
      w->pumps = std::make_unique<hs::Pumps>(w->link, w->env_ptr, w->end);
      co_return;
    }(this));
    // Filled only now because it needs the pumps; next() must not be called before start().
    src = hs::Sources{&hub_rx, &ctl_rx, &*pace, &*rate, &*stats, &ans_rx, &*view, pumps.get(), end};
  }
  void TearDown() override {
    // The pumps are also taken down on the runtime, while the link and the environment they use
    // are still alive.
    runtime.block_on([](Wait* w) -> rt::awaitable<void> {
      w->pumps.reset();
      co_return;
    }(this));
  }
  // Blocks until some source is ready, so a test has to make one ready first or it hangs.
  hs::SessionEvent next(bool pace_wanted) { return runtime.block_on(hs::next_event(src, pace_wanted)); }
  void message() { (void)ctl_tx.send(hs::Stamped{1, SessionMsg{ps::KeyframeRequest{}}}); }
};

TEST_F(Wait, IdlePacingGivesNoTicksAndReadySourcesShareTurns) {
  start();
  std::set<std::size_t> seen;
  // Pacing is due all along but not wanted, so it must not come up. One round would prove little,
  // as several sources can be ready together.
  for (int i = 0; i < 60; ++i) {
    message();
    auto e = next(false);
    EXPECT_FALSE(std::holds_alternative<hs::ev::PaceTick>(e));
    while (ctl_rx.try_recv()) {
    }
  }
  for (int i = 0; i < 200; ++i) {
    message();
    auto e = next(true);  // the pacing tick is due at once: both are ready
    seen.insert(e.index());
    // A turn that went to another source leaves its message queued; draining it starts each round
    // with a single message.
    while (ctl_rx.try_recv()) {
    }
  }
  // Over 200 turns both must have come up at least once, so neither ready source starves the
  // other.
  EXPECT_TRUE(seen.count(1));
  EXPECT_TRUE(seen.count(2));
}

TEST_F(Wait, EndRequestReasons) {
  start();
  end->end(Text("first"));
  end->end(Text("second"));
  auto e = next(false);
  ASSERT_TRUE(std::holds_alternative<hs::ev::EndRequested>(e));
  // Until the request is picked up, a later reason replaces an earlier one.
  EXPECT_EQ(std::get<hs::ev::EndRequested>(e).reason.key, "second");
}

TEST_F(Wait, EndWithoutReasonIsHostEnded) {
  start();
  end->end();
  auto e = next(false);
  ASSERT_TRUE(std::holds_alternative<hs::ev::EndRequested>(e));
  EXPECT_EQ(std::get<hs::ev::EndRequested>(e).reason.key, "host-ended");
}

TEST_F(Wait, SignalsFiredWhileBusyAreNotLost) {
  start();
  env.disconnect.fire();  // nobody waits at this moment
  auto e = next(false);
  // A firing has to be kept until the next wait, because the loop may be handling another event
  // when it comes.
  EXPECT_TRUE(std::holds_alternative<hs::ev::Disconnect>(e)) << e.index();
  env.restart.fire();
  EXPECT_TRUE(std::holds_alternative<hs::ev::Restart>(next(false)));
}

TEST_F(Wait, ViewSwitchesAndAClosedWatch) {
  start();
  env.switches.send(mavu_host::ViewSwitch{7, true});
  EXPECT_TRUE(std::holds_alternative<hs::ev::LocalSwitch>(next(false)));
  { auto gone = std::move(env.switches); }
  // Repeated because a closed watch that wrongly counted as ready might win only some of the
  // turns.
  for (int i = 0; i < 30; ++i) {  // a gone watch is silent, never a switch
    message();
    EXPECT_TRUE(std::holds_alternative<hs::ev::Controller>(next(false)));
  }
}

TEST_F(Wait, DatagramsThenTheClose) {
  start();
  link->push(Bytes{1, 2, 3});
  auto e = next(false);
  ASSERT_TRUE(std::holds_alternative<hs::ev::Datagram>(e));
  EXPECT_EQ(std::get<Bytes>(std::get<hs::ev::Datagram>(e).item), (Bytes{1, 2, 3}));
  mavu_net::quic::CloseReason r;
  r.kind = mavu_net::quic::CloseReason::Kind::ApplicationClosed;
  r.reason = "bye";
  link->close(r);
  bool lost = false;
  // Other events may come before the loss, so up to six are looked at.
  for (int i = 0; i < 6 && !lost; ++i) {
    auto x = next(false);
    if (auto* c = std::get_if<hs::ev::ConnectionLost>(&x)) {
      lost = true;
      // The flag tells a deliberate close by the other side from a broken link.
      EXPECT_TRUE(c->why.application);
      EXPECT_NE(c->why.debug.find("bye"), std::string::npos);
    }
  }
  EXPECT_TRUE(lost);
}

TEST_F(Wait, RateTickAfterTheClockMoves) {
  start();
  auto waiting = runtime.spawn(hs::next_event(src, false));
  // Two waiters, for rate and stats, since pacing is not wanted here.
  wait_parked(2);
  clock->advance(350ms);
  auto e = runtime.block_on(waiting.join());
  EXPECT_TRUE(std::holds_alternative<hs::ev::RateTick>(e)) << e.index();
  // The tick of 0 was taken in SetUp, so 100, 200 and 300 ms are overdue at 350. One event covers
  // them and the next is due at 400 ms; stats is not due before 1 s.
  EXPECT_GT(rate->due(), clock->now());  // one tick, not three
}

// ------------------------------------------------------- beside the loop

using Beside = RtFixture;

TEST_F(Beside, ControlRequestTimesOutAsARefusal) {
  auto env = std::make_shared<FakeEnv>();
  auto never = std::make_shared<rt::Notify>();
  // Nobody notifies, so only the timeout can end the request. The capture stays valid because
  // env->answer keeps the lambda while the coroutine waits.
  env->answer = [never]() -> rt::awaitable<bool> {
    co_await never->notified();
    co_return true;
  };
  auto [tx, rx] = rt::mpsc::unbounded_channel<bool>();
  auto task = runtime.spawn(hs::request_control({"Ann", "", 5}, env, tx, clock));
  wait_parked();
  clock->advance(35s);
  runtime.block_on(task.join());
  auto a = rx.try_recv();
  ASSERT_TRUE(a);
  // The timeout arrives as an ordinary false, so the receiver needs no separate case for it.
  EXPECT_FALSE(*a);
}

TEST_F(Beside, ControlRequestAnswersAndLateAnswersAreDropped) {
  auto env = std::make_shared<FakeEnv>();
  env->answer = []() -> rt::awaitable<bool> { co_return true; };
  auto [tx, rx] = rt::mpsc::unbounded_channel<bool>();
  runtime.block_on(hs::request_control({"Ann", "", 5}, env, tx, clock));
  EXPECT_EQ(rx.try_recv(), std::optional<bool>(true));
  { auto gone = std::move(rx); }
  runtime.block_on(hs::request_control({"Ann", "", 5}, env, tx, clock));  // session gone: ignored
}

TEST_F(Beside, CopiedFilesOfferedOnlyWhenAllowed) {
  struct Case {
    std::uint32_t version;
    bool clipboard, browse, view_only;
    // An offer needs version 4, clipboard, browse and no view-only. The first row meets all four
    // conditions, and each other row breaks exactly one.
    bool offered;
  } cases[] = {
      {4, true, true, false, true},   {3, true, true, false, false}, {4, false, true, false, false},
      {4, true, false, false, false}, {4, true, true, true, false},
  };
  for (auto& c : cases) {
    auto env = std::make_shared<FakeEnv>();
    env->set_features({c.clipboard, true, true, c.browse});
    auto flag = std::make_shared<std::atomic<bool>>(c.view_only);
    auto [out, out_rx] = hs::Out::channel();
    // Builds entries from the bare paths, so the file named below need not exist.
    auto items = [](const mavu_host::CopiedFiles& paths) {
      std::vector<mavu_proto::RemoteEntry> e;
      for (auto& p : paths) {
        mavu_proto::RemoteEntry r;
        r.name = p;
        e.push_back(r);
      }
      return e;
    };
    // Subscribed before anything is sent, so that neither list can be missed.
    auto rx = env->copied.subscribe();
    auto task = runtime.spawn(hs::offer_copied_files(std::move(rx), env, flag, out, c.version, items));
    (void)env->copied.send({"/Users/a/x.txt"});
    (void)env->copied.send({});  // nothing to offer: no message
    { auto closed = std::move(env->copied); }
    // Returns because the sender was moved out and destroyed just above, which ends the task's
    // input.
    runtime.block_on(task.join());
    auto m = out_rx.try_recv();
    EXPECT_EQ(m.has_value(), c.offered) << c.version << c.clipboard << c.browse << c.view_only;
    if (m) EXPECT_EQ(std::get<ps::CopiedFiles>(m->first).files.size(), 1u);
    // The empty list, sent second, must not have produced a message of its own.
    EXPECT_FALSE(out_rx.try_recv());
  }
}

// --------------------------------------------------------------- guards

TEST(KillOnDrop, KillsAndReapsTheChild) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child closes its copy of the write end and blocks in read, so it lives until it is killed
  // or the parent's end closes. It would leave through _exit, which skips the exit handlers
  // inherited from the test program.
  if (pid == 0) {
    ::close(fds[1]);
    char c;
    (void)!::read(fds[0], &c, 1);  // blocks until killed
    ::_exit(0);
  }
  ::close(fds[0]);
  {
    hs::KillOnDrop child(pid, fds[1]);
    // The child still runs, so there is nothing to reap yet, and the guard must stay in charge of
    // it.
    EXPECT_FALSE(child.try_reap());
  }
  // For a pid that is no longer a child, waitpid gives -1. A 0 would mean that it still runs, and
  // the pid itself that it was dead but not yet reaped.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);  // already reaped
}

TEST(MacVirtual, DropRemovesOnlyItsSessionsEntries) {
  { hs::MacVirtual claim(9); }
  // Counted after the guard's scope has ended, so nothing may remain for session 9.
  EXPECT_EQ(hs::virtual_count(), 0u);
}

}  // namespace
}  // namespace session_test

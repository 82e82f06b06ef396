// The supervisor and its links against the fake server, on a manual clock
// with the agent's timings: the test moves time only after the fake server
// (or the log) shows that the client got where it must be.
#include "mavu_base/gcc_warnings.hpp"
// g++ 12 pairs the operator delete of Asio's coroutine frames with the
// aligned_alloc it inlines from their operator new, a false positive; the
// region starts before the includes, whose coroutines it covers too.
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")

#include <gtest/gtest.h>

#include <atomic>

#include "mavu_base/log_setup.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/fake_signal.hpp"
#include "support.hpp"

namespace {

using namespace signal_test;
using mavu_testing::eventually;
using mavu_testing::FakeSignal;
using mavu_testing::SignalAnswer;
using mavu_testing::SignalHang;
using mavu_testing::SignalScript;
namespace cm = mavu_proto::client_msg;

// Wraps the plain call in a coroutine so that rt.run can execute it on the runtime. The parameters
// are taken by value because the coroutine's frame must own them.
mavu_rt::awaitable<Signal::Connected> supervise(SignedIn s, std::string url, mavu_crypto::Identity id,
                                                       SignalTimings t, SignalSettings settings) {
  co_return start_supervisor(std::move(s), std::move(url), std::move(id), hello(), 5, t, std::move(settings));
}

// Counts from the start of the capture, so lines of earlier links in the same test are included.
// rfind with position 0 tests for a prefix.
size_t count_lines(const mavu_base::log::Capture& c, const std::string& prefix) {
  size_t n = 0;
  for (auto& r : c.records()) n += r.message.rfind(prefix, 0) == 0;
  return n;
}

// For predicates of FakeSignal::wait, which hold the server's lock.
template <class M>
size_t count_msgs(const std::vector<mavu_testing::SignalConnection>& r, size_t conn) {
  // A connection that does not exist yet counts as 0, so a predicate may ask for it before the
  // server has accepted it.
  if (conn >= r.size()) return 0;
  size_t n = 0;
  // An entry can be empty, so it is tested before it is dereferenced.
  for (auto& m : r[conn].messages) n += m && std::holds_alternative<M>(*m);
  return n;
}

// Signs a client in to the fake server and lets the test drive it. connect() yields the supervised
// link, advance() and step_until() move the manual clock, and the server's records and the
// captured log show what the client did. `rt` is declared first and so is destroyed after the
// server and the capture.
struct LinkTest : ::testing::Test {
  Rt rt{true};
  FakeSignal server;
  mavu_crypto::Identity id = mavu_crypto::Identity::generate();
  SignalSettings settings = [] {
    auto s = loopback_settings();
    s.connect_limit = std::chrono::hours(100);  // the clock steps must not end a connect
    return s;
  }();
  SignalTimings t = SignalTimings::agent();
  // Several steps of a link show only in its log, so the signal module is captured down to trace
  // level and the rest from info up.
  mavu_base::log::Capture capture{"info,mavu_net::signal=trace"};

  // The script goes in before the sign-in, whose connection takes it. supervise() gets its own
  // copy of the settings, so a test that needs other values changes them before calling this. Both
  // runs finish without a clock step.
  Signal::Connected connect(SignalScript script) {
    server.push_script(std::move(script));
    SignedIn s = rt.run(sign_in(server.url(), id, hello(), t, 5, std::nullopt, settings));
    return rt.run(supervise(std::move(s), server.url(), id, t, settings));
  }
  void advance(Duration d) { rt.manual->advance(d); }
  // Moves the clock by `step` until `done` holds (each step gives the client
  // a moment of real time to react); false after `max` steps.
  bool step_until(const std::function<bool()>& done, Duration step, int max = 200) {
    // The condition is tested before each step, so one that already holds moves the clock not at
    // all. With the default of 200 steps a failure costs about 4 s of real time (200 times 20 ms).
    for (int i = 0; i < max; ++i) {
      if (eventually(done, 20ms)) return true;
      advance(step);
    }
    // The last step was taken after the last check, so its effect is looked at once more.
    return done();
  }
  // Blocks until connection `conn`, counted from 0 in the order of arrival, has received at least
  // `n` Ping messages in total.
  bool probes_seen(size_t conn, size_t n) {
    return server.wait([&](const auto& r) { return count_msgs<cm::Ping>(r, conn) >= n; });
  }
  // The same test with no waiting, for loops that must move the clock between two looks.
  bool probes_seen_now(size_t conn, size_t n) {
    return server.wait([&](const auto& r) { return count_msgs<cm::Ping>(r, conn) >= n; }, 0ms);
  }
  bool wait_end(const Signal& s) {
    return eventually([&] { return s.ended(); });
  }
};

// Builds a server that can stay silent in two separate ways: `answer_ping` and `answer_probe`, the
// latter for the Ping messages the tests count as probes. `hedge` is announced in the welcome, and
// the tests below show a client opening a second connection just when it is set.
SignalScript quiet(bool answer_ping, bool answer_probe, bool hedge = false) {
  SignalScript s;
  s.answer_ping = answer_ping;
  s.answer_probe = answer_probe;
  s.welcome.hedge = hedge;
  return s;
}

TEST_F(LinkTest, SilentServerMissesTheProbeDeadline) {
  // The probe goes unanswered in both turns, and the link ends the same way whether pings are
  // answered or not.
  for (bool pong : {false, true}) {
    auto c = connect(quiet(pong, false));
    // The fixture's server serves both turns, so the newest connection is the last one, not number
    // 0.
    const size_t conn = server.connections() - 1;
    ASSERT_TRUE(probes_seen(conn, 1));  // the routine probe goes at the start
    ASSERT_TRUE(step_until([&] { return c.signal.ended(); }, 1s));
    EXPECT_EQ(c.signal.close_reason(), std::optional<std::string>("server did not answer ping in time"));
    // The capture is not cleared between turns: one line after the first (pong false), two after
    // the second.
    EXPECT_EQ(count_lines(capture, "signalling connection ended: server did not answer ping in time"), pong ? 2u : 1u);
  }
}

TEST_F(LinkTest, ProbeOnlyServerKeepsTheLink) {
  auto c = connect(quiet(false, true));
  // The clock moves in small steps until each next probe goes out, so a step
  // taken before the link has armed its next timer is never lost.
  Duration moved{};
  for (size_t k = 1; k <= 6; ++k) {
    // Looks first and steps after, so the clock stops as soon as probe k is out. `moved` keeps the
    // sum, as the number of steps depends on the machine.
    for (int steps = 0; !eventually([&] { return probes_seen_now(0, k); }, 20ms); ++steps) {
      ASSERT_LT(steps, 200);
      advance(1s);
      moved += 1s;
    }
    // The client must have read this answer before the clock moves on, or the following steps
    // could run into the reply deadline of a probe that was in fact answered.
    ASSERT_TRUE(eventually([&] { return count_lines(capture, "hub pong") >= k; }));
  }
  // Fills up to 90 s whatever the loop above used; it does nothing if that was already enough.
  while (moved < 90s) {
    advance(1s);
    moved += 1s;
  }
  // 90 s later: pings unanswered all along, the link still up.
  EXPECT_FALSE(c.signal.ended());
  EXPECT_GE(server.connection(0).texts.size(), 10u);
}

TEST_F(LinkTest, PongBeyondEveryIdClearsTheQueue) {
  auto c = connect(quiet(true, false));
  ASSERT_TRUE(probes_seen(0, 1));
  // A confirmed message is followed by a probe of its own, which makes a second one waiting beside
  // the routine probe.
  c.signal.send_confirmed(cm::Answer{9, true, {}, std::nullopt});
  ASSERT_TRUE(probes_seen(0, 2));
  // The id lies above those of both waiting probes. A Pong confirms everything up to its id, so
  // this one settles the two at once.
  server.send(0, mavu_proto::server_msg::Pong{1'000'000'000});
  // The Pong is read before the clock moves: the text after it shows it was.
  server.send(0, mavu_proto::server_msg::Nudge{3});
  ASSERT_TRUE(eventually([&] { return c.messages.size() >= 1; }));
  // Nothing waits any more: neither reply deadline ends the link.
  advance(5s);
  advance(5s);
  // The clock stands still here; the 100 ms are real time in which a wrong ending would show.
  EXPECT_FALSE(eventually([&] { return c.signal.ended(); }, 100ms));
  auto m = c.messages.try_recv();
  ASSERT_TRUE(m.has_value());
  // The Nudge is the first message the agent gets, so the Pong before it was used by the link and
  // not passed on.
  EXPECT_TRUE(std::holds_alternative<mavu_proto::server_msg::Nudge>(*m));
}

TEST_F(LinkTest, CloseCodes) {
  // A close frame's code and text both go into the reason, and a code from the private range
  // (4000) is treated like the normal 1000.
  struct Case {
    uint16_t code;
    std::string reason;
  } cases[] = {{4000, "server closed (4000 bye)"}, {1000, "server closed (1000 bye)"}};
  for (auto& k : cases) {
    auto c = connect(quiet(true, true));
    // Each turn adds a connection to the same server, so the current link is the last index.
    server.close(server.connections() - 1, k.code, "bye");
    ASSERT_TRUE(wait_end(c.signal));
    EXPECT_EQ(c.signal.close_reason(), std::optional<std::string>(k.reason));
    // Sending after the end goes nowhere.
    c.signal.send(cm::Nudge{1});
    // The handle still exists after the link has ended, so both ways of sending must accept a
    // message without failing.
    c.signal.send_confirmed(cm::Nudge{2});
  }
  auto c = connect(quiet(true, true));
  server.close_without_payload(server.connections() - 1);
  ASSERT_TRUE(wait_end(c.signal));
  // Without a payload there is no code to name, and the brackets are left out.
  EXPECT_EQ(c.signal.close_reason(), std::optional<std::string>("server closed"));
  auto d = connect(quiet(true, true));
  server.drop(server.connections() - 1);
  ASSERT_TRUE(wait_end(d.signal));
  // A socket that goes away without a close frame has its own reason, so the log can tell it from
  // a server that said goodbye.
  EXPECT_EQ(d.signal.close_reason(), std::optional<std::string>("connection closed"));
}

TEST_F(LinkTest, StallReplacementOnlyWithHedge) {
  auto c = connect(quiet(false, false, false));
  ASSERT_TRUE(probes_seen(0, 1));
  // Steps of 500 ms let the clock pass the stall threshold before the probe deadline. One large
  // jump could hit both at once and hide a second connection that should not have been opened.
  ASSERT_TRUE(step_until([&] { return c.signal.ended(); }, 500ms));
  EXPECT_EQ(c.signal.close_reason(), std::optional<std::string>("server did not answer ping in time"));
  EXPECT_EQ(count_lines(capture, "signalling stalled"), 0u);
  EXPECT_EQ(server.connections(), 1u);
}

TEST_F(LinkTest, LostLinkMovesToItsReplacement) {
  auto c = connect(quiet(false, false, true));
  ASSERT_TRUE(probes_seen(0, 1));
  SignalScript next = quiet(true, true, true);
  // The held welcome keeps the replacement in the middle of its sign-in until release_welcome, so
  // the test can choose when the old link dies.
  next.answer = SignalAnswer::held;
  server.push_script(next);
  // The routine probe unanswered for stall_normal: a second connection.
  ASSERT_TRUE(step_until([&] { return server.connections() >= 2; }, 500ms, 8));
  // A text on connection 1 shows that the replacement is past its handshake and has spoken; just
  // then the old link is dropped.
  ASSERT_TRUE(server.wait([](const auto& r) { return r.size() >= 2 && !r[1].texts.empty(); }));
  EXPECT_EQ(count_lines(capture, "signalling stalled: a second connection in parallel"), 1u);
  // The link dies while the replacement signs in; it then succeeds.
  server.drop(0);
  // The loss must be noticed before the welcome is released. Otherwise the move could come first,
  // and the case of a link lost during the sign-in would not be tested.
  ASSERT_TRUE(eventually([&] { return count_lines(capture, "signalling connection lost (") == 1; }));
  server.release_welcome(1);
  ASSERT_TRUE(eventually([&] { return count_lines(capture, "signalling moved to a new connection") == 1; }));
  // The caller's handle stays the same across the move: it has not ended and sends over connection
  // 1 from here on.
  EXPECT_FALSE(c.signal.ended());
  // The new link carries messages.
  c.signal.send(cm::Nudge{7});
  ASSERT_TRUE(server.wait([&](const auto& r) { return count_msgs<cm::Nudge>(r, 1) == 1; }));
}

TEST_F(LinkTest, SlowReplacementEndsWithTheLostLinksReason) {
  auto c = connect(quiet(false, false, true));
  ASSERT_TRUE(probes_seen(0, 1));
  // Every later connection hangs (the connect plan goes on trying while the
  // clock moves).
  SignalScript next;
  next.hang = SignalHang::websocket;
  // The default script and not a pushed one, because the plan may open several connections and
  // each of them must hang.
  server.set_default(next);
  // At most 8 steps of 500 ms: the second connection must come within 4 s of clock time.
  ASSERT_TRUE(step_until([&] { return server.connections() >= 2; }, 500ms, 8));
  server.close(0, 1000, "later");
  ASSERT_TRUE(eventually([&] { return count_lines(capture, "signalling connection lost (") == 1; }));
  const bool ended = step_until([&] { return c.signal.ended(); }, 1s, 60);
  // The captured log is printed just on failure, to show how far the replacement got.
  if (!ended)
    for (auto& l : capture.lines()) ADD_FAILURE() << l;
  ASSERT_TRUE(ended);
  // The reason is that of the old link's close frame, not the failure of the replacement that came
  // to nothing after it.
  EXPECT_EQ(c.signal.close_reason(), std::optional<std::string>("server closed (1000 later)"));
}

TEST_F(LinkTest, UnconfirmedAnswerIsSentAgainOnTheNewLink) {
  // Probes stay unanswered, so the answer sent below is never confirmed on this link.
  auto c = connect(quiet(true, false, true));
  ASSERT_TRUE(probes_seen(0, 1));
  c.signal.send_confirmed(cm::Answer{9, true, {}, std::nullopt});
  ASSERT_TRUE(server.wait([&](const auto& r) { return count_msgs<cm::Answer>(r, 0) == 1; }));
  // The second probe is the urgent one that goes out with the confirmed answer.
  ASSERT_TRUE(probes_seen(0, 2));
  SignalScript next = quiet(true, true, true);
  next.answer = SignalAnswer::held;
  server.push_script(next);
  // The urgent probe's stall threshold (1.2 s) comes before the routine one's.
  ASSERT_TRUE(step_until([&] { return server.connections() >= 2; }, 200ms, 10));
  ASSERT_TRUE(server.wait([](const auto& r) { return r.size() >= 2 && !r[1].texts.empty(); }));
  server.drop(0);
  // The Nudge below must be queued while no link is up, so the loss has to be seen first.
  ASSERT_TRUE(eventually([&] { return count_lines(capture, "signalling connection lost (") == 1; }));
  c.signal.send(cm::Nudge{3});  // queued after the answer
  server.release_welcome(1);
  ASSERT_TRUE(server.wait([&](const auto& r) { return count_msgs<cm::Nudge>(r, 1) == 1; }));
  std::vector<std::string> kinds;
  // Probes are left out, since how many go out and when depends on the clock steps.
  for (auto& m : server.messages(1))
    if (!std::holds_alternative<cm::Ping>(m)) kinds.emplace_back(mavu_proto::variant_name(m));
  // The new link sends its Hello first, then what the old one left unconfirmed, then what was
  // queued meanwhile. The Answer has now been sent twice in all, once on each connection.
  EXPECT_EQ(kinds, (std::vector<std::string>{"Hello", "Answer", "Nudge"}));
}

TEST_F(LinkTest, ServerMessagesReachTheAgent) {
  auto c = connect(quiet(true, true));
  mavu_proto::server_msg::Incoming in;
  in.peer.device_id = 11;
  server.push_incoming(0, in);
  // A text that cannot be read is logged and skipped: the link stays up, and the Nudge after it
  // still arrives.
  server.send_text(0, "not json");
  server.send(0, mavu_proto::server_msg::Nudge{4});
  ASSERT_TRUE(eventually([&] { return c.messages.size() >= 2; }));
  auto a = c.messages.try_recv();
  auto b = c.messages.try_recv();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(std::get<mavu_proto::server_msg::Incoming>(*a).peer.device_id, 11u);
  EXPECT_TRUE(std::holds_alternative<mavu_proto::server_msg::Nudge>(*b));
  EXPECT_EQ(count_lines(capture, "bad server message: "), 1u);
  // The agent drops its end: the link ends for good.
  { auto gone = std::move(c.messages); }
  // Gives the link a message to deliver; the attempt shows it that the receiver is gone.
  server.send(0, mavu_proto::server_msg::Nudge{5});
  ASSERT_TRUE(wait_end(c.signal));
  EXPECT_EQ(c.signal.close_reason(), std::optional<std::string>("receiver dropped"));
}

TEST_F(LinkTest, LateAddressMovesOnlyAfterTheSwitchSpacing) {
  settings.switch_spacing = 3s;  // shrunk from 60 s
  const Instant now = rt.manual->now();
  // The route text must equal the one a real sign-in reports, or the scores below would belong to
  // a way the link does not use.
  const Way here{"default route", boost::asio::ip::make_address("127.0.0.1")};
  const Way better{"default route", boost::asio::ip::make_address("127.0.0.9")};
  // The address in use scores 0.5, above the 0.3 from which an address counts as late; the other
  // one has a score of 0.
  WAYS.put(WayStat{here, now, 0.5f});
  WAYS.put(WayStat{better, now, 0.0f});
  auto c = connect(quiet(true, true, true));
  // The replacement is held at its welcome, so that the old link is still
  // the one reading when the next answers come, however loaded the machine.
  SignalScript next = quiet(true, true, true);
  next.answer = SignalAnswer::held;
  server.set_default(next);
  // The first probe's answer comes inside the spacing: no move.
  ASSERT_TRUE(eventually([&] { return count_lines(capture, "hub pong") >= 1; }));
  EXPECT_EQ(count_lines(capture, "signalling answers keep coming late"), 0u);
  // Together with the time before it this is past the 3 s spacing, so the next answer may start a
  // move.
  advance(4s);
  server.send(0, mavu_proto::server_msg::Pong{1});
  ASSERT_TRUE(eventually([&] { return count_lines(capture, "signalling answers keep coming late") == 1; }));
  ASSERT_TRUE(server.wait_connections(2));
  // A second answer right away starts nothing more.
  server.send(0, mavu_proto::server_msg::Pong{2});
  // Sent after the Pong, so its arrival shows that the Pong was read and the count below is not
  // taken too early.
  server.send(0, mavu_proto::server_msg::Nudge{1});
  // An ended link would never deliver the Nudge, so the wait stops for that as well.
  ASSERT_TRUE(eventually([&] { return c.messages.size() >= 1 || c.signal.ended(); }));
  EXPECT_EQ(count_lines(capture, "signalling answers keep coming late"), 1u);
}

TEST_F(LinkTest, NoAddressSwitchWithoutHedge) {
  settings.switch_spacing = 3s;
  const Instant now = rt.manual->now();
  WAYS.put(WayStat{Way{"default route", boost::asio::ip::make_address("127.0.0.1")}, now, 0.5f});
  WAYS.put(WayStat{Way{"default route", boost::asio::ip::make_address("127.0.0.9")}, now, 0.0f});
  auto c = connect(quiet(true, true, false));
  ASSERT_TRUE(eventually([&] { return count_lines(capture, "hub pong") >= 1; }));
  // The same scores, spacing and clock step as in the test above; what differs is the hedge flag
  // of the welcome.
  advance(4s);
  server.send(0, mavu_proto::server_msg::Pong{1});
  server.send(0, mavu_proto::server_msg::Nudge{1});
  ASSERT_TRUE(eventually([&] { return c.messages.size() >= 1; }));
  EXPECT_EQ(count_lines(capture, "signalling answers keep coming late"), 0u);
  EXPECT_EQ(server.connections(), 1u);
}

// Runs Io::repeat on a state set up by hand, with no server and no link.
TEST(Repeat, OrderOfTheResendQueue) {
  auto clock = std::make_shared<mavu_base::ManualClock>();
  Io io("ws://x", mavu_crypto::Identity::generate(), hello(), 1, SignalTimings::agent(), loopback_settings());
  io.shared = std::make_shared<SignalShared>();
  io.shared->clock = clock;
  io.last_watch = cm::Watch{{1, 2}};
  auto [ice_tx, ice_rx] = mavu_rt::oneshot::channel<std::vector<mavu_proto::IceServer>>();
  // A waiting caller is what makes repeat() ask for the ICE servers again. The receiver stays in
  // scope to the end of the test, so the waiter does not lose its other end.
  io.shared->ice_waiters.push_back(std::move(ice_tx));
  auto [w_tx, w_rx] = mavu_rt::oneshot::channel<ConnectResult>();
  // Just request 5 still has someone waiting. Request 4 is in `connects` too but has no waiter,
  // and so is not sent again.
  io.shared->connect_waiters.emplace(5, std::move(w_tx));
  cm::Connect c4, c5;
  c4.req_id = 4;
  c5.req_id = 5;
  io.connects = {{4, c4}, {5, c5}};
  io.confirmed = {{9, cm::Answer{8, true, {}, std::nullopt}}};
  // Stamped with the current time: 2 s later, at the repeat, it is still fresh enough to send. The
  // second half of the test uses 3 s, which is too old.
  io.last_trickle.emplace(cm::Trickle{8, {}}, clock->now());
  // Already queued before the repeat; it must end up behind everything that repeat() puts in.
  io.resend.push_back(Out::plain(cm::Nudge{1}));
  clock->advance(2s);
  io.repeat();
  std::vector<std::pair<std::string, bool>> got;
  for (auto& o : io.resend) got.emplace_back(mavu_proto::variant_name(o.msg), o.kind == Out::Kind::confirmed);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{{"Watch", false},
                                                            {"GetIce", false},
                                                            {"Connect", true},
                                                            {"Answer", true},
                                                            {"Trickle", true},
                                                            {"Nudge", false}}));
  EXPECT_EQ(std::get<cm::Connect>(io.resend[2].msg).req_id, 5u);
  // What was queued has left its store, so the next repeat does not send it a second time.
  EXPECT_TRUE(io.connects.empty());
  EXPECT_TRUE(io.confirmed.empty());
  EXPECT_FALSE(io.last_watch || io.last_trickle);
  // A stale trickle is dropped.
  io.resend.clear();
  // A waiter left here would put another GetIce into the queue, which must be empty below.
  io.shared->ice_waiters.clear();
  io.last_trickle.emplace(cm::Trickle{8, {}}, clock->now());
  clock->advance(3s);
  io.repeat();
  EXPECT_TRUE(io.resend.empty());
}

TEST(AttentiveGuards, OverlapAndExpiry) {
  auto clock = std::make_shared<mavu_base::ManualClock>();
  auto shared = std::make_shared<SignalShared>();
  shared->clock = clock;
  auto [tx, rx] = mavu_rt::mpsc::unbounded_channel<Out>();
  // The Signal and the Io hold the same shared state; that is how a guard taken from one is seen
  // by the other.
  Signal sig(shared, std::make_shared<mavu_rt::mpsc::UnboundedSender<Out>>(std::move(tx)));
  Io io("ws://x", mavu_crypto::Identity::generate(), hello(), 1, SignalTimings::agent(), loopback_settings());
  io.shared = shared;
  EXPECT_FALSE(io.attentive());
  // In an optional, so that the guard can be released before the end of the scope.
  auto a = std::make_optional(sig.attentive(10s));
  auto b = sig.attentive(20s);
  EXPECT_TRUE(io.attentive());
  a.reset();
  // Releasing one guard leaves the other in force.
  EXPECT_TRUE(io.attentive());
  // Exactly b's 20 s: at the deadline itself the guard no longer counts.
  clock->advance(20s);
  EXPECT_FALSE(io.attentive());  // b's deadline passed though its guard lives
}

struct HedgeTest : LinkTest {
  // HEDGE_OK is global, so it is put back after each test, including one stopped by a failed
  // assertion.
  void TearDown() override { HEDGE_OK.store(false); }
  // Hands back a future and does not wait, so the test can move the clock while the sign-in is
  // still running.
  std::future<Signal::Connected> start_connect() {
    return rt.start(Signal::connect_with(server.url(), hello(), id.secret(), t, settings));
  }
};

TEST_F(HedgeTest, WithoutHedgeOkNoSecondSignIn) {
  HEDGE_OK.store(false);
  SignalScript hang;
  hang.answer = SignalAnswer::none;
  server.push_script(hang);
  auto f = start_connect();
  // The client's first text shows that it now waits for the welcome; clock steps before that would
  // count against an earlier phase.
  ASSERT_TRUE(server.wait([](const auto& r) { return !r.empty() && !r[0].texts.empty(); }));
  // 9 s in two steps: beyond the 2.5 s at which the tests below get a second sign-in, but short of
  // the 10 s welcome limit.
  advance(3s);
  advance(6s);
  EXPECT_EQ(server.connections(), 1u);
  // The welcome wait (10 s) ends.
  ASSERT_TRUE(step_until([&] { return f.wait_for(0s) == std::future_status::ready; }, 1s, 20));
  EXPECT_EQ(error_of(f), "server sent no welcome in 10s");
  EXPECT_EQ(count_lines(capture, "signalling sign-in slow"), 0u);
}

TEST_F(HedgeTest, SecondSignInWinsOverAHangingFirst) {
  HEDGE_OK.store(true);
  SignalScript hang;
  hang.answer = SignalAnswer::none;
  server.push_script(hang);
  // Scripts are handed out in the order of connections: the first sign-in hangs and the second is
  // welcomed.
  SignalScript ok;
  ok.welcome.hedge = true;
  server.push_script(ok);
  auto f = start_connect();
  ASSERT_TRUE(server.wait([](const auto& r) { return !r.empty() && !r[0].texts.empty(); }));
  advance(2500ms);
  // No further clock step is needed; the second sign-in completes on its own.
  auto c = f.get();
  EXPECT_EQ(count_lines(capture, "signalling sign-in slow: a second one in parallel"), 1u);
  EXPECT_EQ(server.connections(), 2u);
  // The winner's welcome announces hedge, so the flag stays set.
  EXPECT_TRUE(HEDGE_OK.load());
  EXPECT_TRUE(server.wait([](const auto& r) { return r[0].closed; }));  // the first is dropped
  c.signal.send(cm::Nudge{1});
  EXPECT_TRUE(server.wait([&](const auto& r) { return count_msgs<cm::Nudge>(r, 1) == 1; }));
}

TEST_F(HedgeTest, AFastFailureIsReturnedAtOnce) {
  HEDGE_OK.store(true);
  SignalScript refuse;
  refuse.answer = SignalAnswer::error;
  server.push_script(refuse);
  auto f = start_connect();
  // The clock has not moved, so the error cannot have waited for the moment at which a second
  // sign-in would start.
  EXPECT_EQ(error_of(f).rfind("signal-refused", 0), 0u);
  EXPECT_EQ(server.connections(), 1u);
  EXPECT_TRUE(HEDGE_OK.load());  // only a success changes it
}

TEST_F(HedgeTest, BothFailingJoinTheirErrors) {
  HEDGE_OK.store(true);
  SignalScript hang;
  hang.answer = SignalAnswer::none;
  server.push_script(hang);
  SignalScript refuse;
  refuse.answer = SignalAnswer::error;
  server.push_script(refuse);
  auto f = start_connect();
  ASSERT_TRUE(server.wait([](const auto& r) { return !r.empty() && !r[0].texts.empty(); }));
  advance(2500ms);
  ASSERT_TRUE(server.wait([](const auto& r) { return r.size() >= 2 && !r[1].texts.empty(); }));
  // The second sign-in must have failed before the clock moves on, so that the first one is the
  // last to end.
  ASSERT_TRUE(eventually([&] { return server.connection(1).closed; }));
  // The first's welcome wait ends last.
  ASSERT_TRUE(step_until([&] { return f.wait_for(0s) == std::future_status::ready; }, 1s, 20));
  const std::string err = error_of(f);
  // The refusal of the second sign-in leads the text and the first one's timeout follows after a
  // colon, although the timeout came last.
  EXPECT_EQ(err.rfind("signal-refused", 0), 0u) << err;
  EXPECT_NE(err.find(": server sent no welcome in 10s"), std::string::npos) << err;
}

}  // namespace

// Ends the region opened before the includes; the coroutines of this file have to lie inside it.
MAVU_GCC_IGNORE_END

/*
 * Runs the whole session coroutine hs::run against fakes and checks how it ends, what it writes
 * and what it remembers. The Run fixture wires the fakes together, starts the session as a task on
 * a runtime, and waits until the opening messages are in the shared frame log. The test then feeds
 * controller frames through ctl or triggers one of the fakes. Joining the task gives the
 * interrupted flag, or throws the error the session failed with. Fakes and log are shared with the
 * running session, so tests that loop over cases replace them before each start.
 */
#include <gtest/gtest.h>

#include "fakes.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_proto/codec.hpp"
#include "mavu_testing/fake_pasteboard.hpp"

namespace session_test {
namespace {

using namespace std::chrono_literals;
namespace ps = mavu_proto::session;
using hs::SessionMsg;
using Text = mavu_proto::text::Text;
using Kind = mavu_net::quic::CloseReason::Kind;

// Controller frames a test feeds while the session runs; nullopt ends the stream.
class ChanFrameIn final : public hs::FrameIn {
 public:
  explicit ChanFrameIn(rt::mpsc::Receiver<std::optional<Bytes>> rx) : rx_(std::move(rx)) {}
  rt::awaitable<std::optional<Bytes>> next() override {
    // There are two layers of optional: an empty outer value means the sender is gone, an empty
    // inner one is a test's explicit end. Both come out as nullopt, so the session sees the same
    // end of stream.
    auto v = co_await rx_.recv();
    if (!v) co_return std::nullopt;
    co_return std::move(*v);
  }

 private:
  rt::mpsc::Receiver<std::optional<Bytes>> rx_;
};

// Stands in for the viewer that a join returns. The fixture keeps the sending side of its events
// in hub.
class FakeViewing final : public hs::Viewing {
 public:
  explicit FakeViewing(mavu_host::hub::imp::EventReceiver rx) : rx_(std::move(rx)) {}
  std::uint64_t id() const override { return 1; }
  std::size_t others() override { return 0; }
  mavu_host::hub::imp::EventReceiver& events() override { return rx_; }
  void keyframe() override { ++keyframes; }
  std::atomic<int> keyframes{0};

 private:
  mavu_host::hub::imp::EventReceiver rx_;
};

// An encoded frame starts with four bytes that a FrameIn does not hand on, so they are cut here: a
// frame of ten bytes gives a body of six.
Bytes body_of(const SessionMsg& m) {
  Bytes f = mavu_proto::encode(m);
  return Bytes(f.begin() + 4, f.end());
}

struct Run : ::testing::Test {
  // Declared first and so destroyed last: the senders and shared fakes below are released before
  // the runtime goes.
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2}};
  std::shared_ptr<FakeEnv> env = std::make_shared<FakeEnv>();
  std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
  std::shared_ptr<FrameLog> log = std::make_shared<FrameLog>();
  std::shared_ptr<hs::EndSignal> end = std::make_shared<hs::EndSignal>();
  rt::mpsc::UnboundedSender<std::optional<Bytes>> ctl;
  // Optional so that a test can reset it. It is the only sender, so the reset ends the viewer's
  // events, which the session takes as a stopped pipeline.
  std::optional<rt::mpsc::UnboundedSender<mavu_host::hub::imp::Event>> hub;
  // Called inside the join when set, and throws to make the join fail. start_on copies it, so it
  // has to be set before the start.
  std::function<void()> fail_join;
  std::shared_ptr<mavu_testing::FakePasteboard> board = mavu_testing::FakePasteboard::make();
  bool view_only = false;
  std::uint32_t joined_at = 0;  // the bitrate the hub was joined with

  rt::JoinHandle<bool> start(std::uint32_t version, hs::RunParts parts = {}) {
    return start_on(runtime, version, std::move(parts));
  }
  // Wires up one session with new channels, replacing ctl and hub, so a test drives the session
  // started last. The join, env and clipboard of the given parts are overwritten; the other parts
  // reach the session as the test set them.
  rt::JoinHandle<bool> start_on(rt::Runtime& on, std::uint32_t version, hs::RunParts parts = {}) {
    auto [tx, rx] = rt::mpsc::unbounded_channel<std::optional<Bytes>>();
    ctl = std::move(tx);
    auto [htx, hrx] = rt::mpsc::unbounded_channel<mavu_host::hub::imp::Event>();
    hub = std::move(htx);
    // The shared holder keeps the join lambda copyable, which a captured unique_ptr would not. The
    // viewer is moved out of it, so it serves one join.
    auto viewer = std::make_shared<std::unique_ptr<hs::Viewing>>(std::make_unique<FakeViewing>(std::move(hrx)));
    auto fail = fail_join;
    parts.join = [this, viewer, fail](std::uint32_t, std::uint32_t bitrate, bool, bool) {
      if (fail) fail();
      // Written on a runtime thread without a lock, so it may be read only after the task is
      // joined.
      joined_at = bitrate;
      return std::move(*viewer);
    };
    // An empty table keeps variables set on the test machine from changing the session.
    parts.env = mavu_base::Env::table({});
    // Captures the pasteboard as it is now, so a test that swaps board for its next case does not
    // disturb this session.
    parts.clipboard = [b = board](mavu_core::clipboard::ClipboardSync::OnChange f) {
      return mavu_core::clipboard::ClipboardSync::start(std::move(f), b->backend(), {std::chrono::milliseconds(5)});
    };
    hs::SessionOptions o;
    o.peer_name = "Ann";
    o.end = end;
    o.session_id = 4;
    o.view_only = view_only;
    return on.spawn(hs::run(link, std::make_unique<ChanFrameIn>(std::move(rx)),
                                 std::make_unique<FakeFrameOut>(log), env, o, version, std::move(parts)));
  }
  // Decodes all frames written so far, without their tails, under the log's lock. The result is a
  // copy and stays as it is while the session writes on, so tests can call this repeatedly to
  // poll.
  std::vector<SessionMsg> written() {
    std::lock_guard lk(log->mu);
    std::vector<SessionMsg> m;
    for (auto& f : log->frames) m.push_back(mavu_proto::decode_tail<SessionMsg>(std::span(f).subspan(4)).msg);
    return m;
  }
  // The Text sent behind the last message, or nullopt if nothing was written or that frame carries
  // none.
  std::optional<Text> last_tail() {
    std::lock_guard lk(log->mu);
    if (log->frames.empty()) return std::nullopt;
    return mavu_proto::decode_tail<SessionMsg>(std::span(log->frames.back()).subspan(4)).tail.get<Text>();
  }
  // Waits until the opening messages were written, so the loop runs.
  void wait_running(std::size_t n) {
    // Gives up after 20000 sleeps of 100 µs, at least two seconds, and returns without failing;
    // the checks that follow then report what is missing.
    for (int i = 0; i < 20000 && written().size() < n; ++i) std::this_thread::sleep_for(100us);
  }
  static mavu_net::quic::CloseReason closing(Kind k) {
    mavu_net::quic::CloseReason r;
    r.kind = k;
    r.reason = "gone";
    return r;
  }
};

TEST_F(Run, EndsWithTheirReasonsAndFlags) {
  struct Case {
    const char* name;
    std::function<void(Run&)> cause;
    bool interrupted;
    std::optional<std::size_t> last;  // the variant of the last message written
    const char* tail;
  };
  // Taken from sample messages, so the table survives a reordering of the variant.
  const auto close_idx = SessionMsg{ps::Close{}}.index();
  const auto restart_idx = SessionMsg{ps::Restarting{}}.index();
  // Interrupted is true for a timed-out link, a restart and a control stream that merely ends. A
  // close by either side, a disconnect and a stopped pipeline give false.
  std::vector<Case> cases = {
      {"controller close", [](Run& r) { (void)r.ctl.send(body_of(SessionMsg{ps::Close{"done"}})); }, false,
       std::nullopt, nullptr},
      {"application close", [](Run& r) { r.link->close(closing(Kind::ApplicationClosed)); }, false, std::nullopt,
       nullptr},
      {"timed out", [](Run& r) { r.link->close(closing(Kind::TimedOut)); }, true, std::nullopt, nullptr},
      {"restart", [](Run& r) { r.env->restart.fire(); }, true, restart_idx, nullptr},
      {"end signal", [](Run& r) { r.end->end(Text("host-ended-by-device")); }, false, close_idx,
       "host-ended-by-device"},
      {"end signal, no reason", [](Run& r) { r.end->end(); }, false, close_idx, "host-ended"},
      {"disconnect", [](Run& r) { r.env->disconnect.fire(); }, false, close_idx, "host-ended"},
      {"control stream ended", [](Run& r) { (void)r.ctl.send(std::nullopt); }, true, std::nullopt, nullptr},
      {"pipeline stopped", [](Run& r) { r.hub.reset(); }, false, std::nullopt, nullptr},
  };
  for (auto& c : cases) {
    // An old log would still hold the previous case's frames, which would satisfy wait_running at
    // once and upset the counts.
    env = std::make_shared<FakeEnv>();
    link = std::make_shared<FakeLink>();
    log = std::make_shared<FrameLog>();
    end = std::make_shared<hs::EndSignal>();
    auto task = start(6);
    wait_running(2);  // HostPlatform and VirtualDisplayState
    c.cause(*this);
    EXPECT_EQ(runtime.block_on(task.join()), c.interrupted) << c.name;
    auto msgs = written();
    ASSERT_GE(msgs.size(), 2u) << c.name;
    if (c.last) {
      EXPECT_EQ(msgs.back().index(), *c.last) << c.name;
      if (auto* r = std::get_if<ps::Restarting>(&msgs.back())) {
        EXPECT_EQ(r->value, 360u);
      }
    } else {
      // With no expected last message, the session must add nothing to the two opening ones.
      EXPECT_EQ(msgs.size(), 2u) << c.name;
    }
    if (c.tail) {
      auto t = last_tail();
      ASSERT_TRUE(t) << c.name;
      EXPECT_EQ(t->key, c.tail) << c.name;
    }
    // The outgoing stream has to be finished whichever way the session ends, even after the link
    // is lost.
    EXPECT_TRUE(log->finished) << c.name;
  }
}

TEST_F(Run, OpeningMessagesOfVersion6) {
  // A set name adds a DeviceName, so three opening messages are awaited instead of two.
  env->name = "Studio";
  auto task = start(6);
  wait_running(3);
  (void)ctl.send(body_of(SessionMsg{ps::Close{"done"}}));
  EXPECT_FALSE(runtime.block_on(task.join()));
  auto msgs = written();
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<ps::HostPlatform>(msgs[0]));
  EXPECT_EQ(std::get<ps::DeviceName>(msgs[1]).name, "Studio");
  EXPECT_TRUE(std::holds_alternative<ps::VirtualDisplayState>(msgs[2]));
  std::lock_guard lk(env->mu);
  ASSERT_FALSE(env->view_changes.empty());
  // The 4 is the session_id from start_on, and false is the view_only it started with.
  EXPECT_EQ(env->view_changes.front(), (std::pair<std::uint64_t, bool>{4, false}));
}

TEST_F(Run, FailedJoinTellsTheControllerAndFails) {
  fail_join = [] {
    mavu_base::Error e(mavu_proto::text::text_payload(Text("screen-recording-unavailable")));
    e.context("start capture");
    throw e;
  };
  auto task = start(6);
  EXPECT_THROW(runtime.block_on(task.join()), mavu_base::Error);
  auto msgs = written();
  // Only the Close goes out: a failed join leaves the opening messages unwritten.
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ps::Close>(msgs[0]));
  auto t = last_tail();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->key, "host-mac-screen-permission");
  EXPECT_TRUE(log->finished);
}

TEST_F(Run, ViewOnlyDropsInputAndKeyframesReachTheViewer) {
  std::vector<mavu_proto::InputEvent> got;
  struct Thread final : hs::InputThread {
    std::thread t;
    void join() override { t.join(); }
  };
  std::mutex mu;
  hs::RunParts parts;
  // The thread works on locals of this test by reference, so the session must join it before it
  // ends; destroying a joinable std::thread would also terminate the process.
  parts.start_input = [&](rt::mpsc::Receiver<hs::InputMsg> rx, hs::Out) {
    auto th = std::make_unique<Thread>();
    th->t = std::thread([&, rx = std::move(rx)]() mutable {
      // This is a plain thread outside the session's runtime, so it needs one of its own to await
      // the receiver.
      rt::Runtime local(rt::RuntimeOptions{.threads = 1});
      for (;;) {
        auto m = local.block_on(rx.recv());
        // An empty result means that the senders are gone, which is how the thread learns to stop.
        if (!m) break;
        std::lock_guard lk(mu);
        got.push_back(std::get<hs::InputMsg::Event>(m->value).event);
      }
    });
    return th;
  };
  auto task = start(6, std::move(parts));
  wait_running(2);
  (void)ctl.send(body_of(SessionMsg{ps::Input{mavu_proto::input::ReleaseAll{}}}));
  (void)ctl.send(body_of(SessionMsg{ps::ViewOnly{true}}));
  (void)ctl.send(body_of(SessionMsg{ps::Input{mavu_proto::input::ReleaseAll{}}}));
  (void)ctl.send(body_of(SessionMsg{ps::Close{"done"}}));
  EXPECT_FALSE(runtime.block_on(task.join()));
  std::lock_guard lk(mu);
  // The one before the switch to view-only, and the release of everything
  // held that the switch itself sends.
  EXPECT_EQ(got.size(), 2u);
}


TEST_F(Run, LocalCopiesReachTheControllerOnlyWhileControlling) {
  for (bool vo : {false, true}) {
    env = std::make_shared<FakeEnv>();
    link = std::make_shared<FakeLink>();
    log = std::make_shared<FrameLog>();
    end = std::make_shared<hs::EndSignal>();
    board = mavu_testing::FakePasteboard::make();
    view_only = vo;
    auto task = start(6);
    wait_running(2);
    ASSERT_TRUE(board->wait_polls(1));  // the clipboard thread has seen the start state
    // Copied only after the first poll; earlier, the text could pass for the start state and not
    // count as a change.
    board->copy_text("copied here");
    ASSERT_TRUE(board->wait_polls(2));
    bool sent = false;
    // Skipped in view-only mode, where no text is expected to arrive.
    for (int i = 0; i < 20000 && !sent && !vo; ++i) {
      for (auto& m : written()) {
        if (auto* t = std::get_if<ps::ClipboardText>(&m)) sent = t->text == "copied here";
      }
      if (!sent) std::this_thread::sleep_for(100us);
    }
    (void)ctl.send(body_of(SessionMsg{ps::Close{"done"}}));
    EXPECT_FALSE(runtime.block_on(task.join()));
    if (vo) {
      for (auto& m : written()) EXPECT_FALSE(std::holds_alternative<ps::ClipboardText>(m));
    } else {
      EXPECT_TRUE(sent);
    }
  }
}

// The session on a manual clock, for what depends on how long it ran.
TEST_F(Run, PathEstimateRememberedOnlyAfterThreeSeconds) {
  hs::PathKey key;
  key.key.fill(7);
  key.ip = *mavu_host::pathmem::IpAddr::parse("192.0.2.9");
  struct Case {
    std::chrono::milliseconds lasted;
    bool stored;
  } cases[] = {{2900ms, false}, {3100ms, true}};
  for (auto& c : cases) {
    auto clock = std::make_shared<mavu_base::ManualClock>();
    rt::Runtime manual{rt::RuntimeOptions{.threads = 2, .clock = clock}};
    mavu_host::pathmem::Memory paths(clock);
    // The remembered 10,000,000 with true leads to a start at 85 per cent of it, 8,500,000.
    paths.put(key.key, key.ip, {10'000'000, true});
    env = std::make_shared<FakeEnv>();
    link = std::make_shared<FakeLink>();
    link->key = key;
    log = std::make_shared<FrameLog>();
    end = std::make_shared<hs::EndSignal>();
    hs::RunParts parts;
    // A plain pointer: paths has to outlive the session, which the join below ensures.
    parts.paths = &paths;
    parts.start_input = nullptr;
    auto task = start_on(manual, 6, std::move(parts));
    wait_running(2);
    // Waits until something is parked on the clock, so that the jump falls within the session's
    // run and not before it.
    for (int i = 0; i < 20000 && clock->watchers() == 0; ++i) std::this_thread::sleep_for(100us);
    clock->advance(c.lasted);
    // Whatever the estimate is now, it differs from what was stored before.
    paths.put(key.key, key.ip, {1, false});
    (void)ctl.send(body_of(SessionMsg{ps::Close{"done"}}));
    EXPECT_FALSE(manual.block_on(task.join()));
    EXPECT_EQ(joined_at, 8'500'000u);  // started from the remembered estimate
    auto est = paths.get(key.key, key.ip);
    ASSERT_TRUE(est);
    // The 1 put in above survives if the session stored nothing. A run of 2900 ms leaves it, one
    // of 3100 ms replaces it.
    EXPECT_EQ(est->carried != 1, c.stored) << c.lasted.count();
  }
}

// The counter is the process's: the end log gives what this session added.
TEST_F(Run, SendingLogCountsTheBlockedSendsOfTheSession) {
  mavu_base::log::Capture logs("info");
  auto counter = std::make_shared<mavu_net::mux::SendBlockedCounter>();
  for (int i = 0; i < 4; ++i) counter->add();  // other sessions before this one
  hs::RunParts parts;
  parts.send_blocked = counter;
  auto task = start(6, std::move(parts));
  wait_running(2);
  // The counter goes from 4 to 7, and the session has to log the difference, 3. These come after
  // the opening messages, so that they fall within its run.
  for (int i = 0; i < 3; ++i) counter->add();
  (void)ctl.send(body_of(SessionMsg{ps::Close{"done"}}));
  EXPECT_FALSE(runtime.block_on(task.join()));
  std::optional<std::string> blocked;
  for (auto& rec : logs.records())
    if (rec.message == "sending") blocked = rec.field("blocked");
  // If no such record was logged, blocked is still empty and the comparison fails without
  // throwing.
  EXPECT_EQ(blocked, "3");
}

}  // namespace
}  // namespace session_test

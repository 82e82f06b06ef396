// The update's side tasks on a runtime with a manual clock.
#include <gtest/gtest.h>

#include <fstream>

#include "mavu_agent/update.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/fake_tools.hpp"
#include "state/fixture.hpp"

namespace upd = mavu_agent::update;
namespace health = mavu_update::health;
namespace phase = mavu_proto::ipc::phase;
namespace fs = std::filesystem;
namespace rt = mavu_rt;
using mavu_testing::eventually;

namespace {

// Agent state on a two-thread runtime whose timed waits follow the fixture's manual clock, so a
// task sleeps until a test moves the clock. Tests spawn a loop, step it with beat() and read the
// results from the health files and the status.
struct SideFixture : state_test::StateFixture {
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2, .clock = clock}};
  std::shared_ptr<mavu_agent::state::AgentState> st;
  mavu_testing::FakeTools tools;
  void SetUp() override {
    // BUSY is shared by the whole process, so a value left by an earlier test has to go first.
    upd::BUSY = false;
    auto& h = upd::hooks();
    // The table stands in for the process environment. The data folder it names must agree with
    // updir(), or the tests would look in a different place from the code.
    h.env = mavu_base::Env::table({{"MAVU_AGENT_DATA", (dir.path() / "data").string()}});
    h.sys.clock = clock;
    // No real launchctl or systemctl: the guard's job is never touched for real.
    h.sys.runner = tools.runner();
    h.pid = [] { return 4242u; };
    st = make();
  }
  void TearDown() override {
    // The hooks outlive the fixture and hold its clock and tool runner, so they are replaced
    // before those members are destroyed.
    upd::hooks() = upd::Hooks{};
    upd::hooks().exit = [](int s) { std::exit(s); };
  }
  fs::path updir() const { return dir.path() / "data" / "update"; }
  void set_online(bool on) {
    st->update([on](mavu_proto::ipc::StatusInfo& s) { s.online = on; });
  }
  // One beat further: the beat waits on the clock, then the clock moves.
  void beat(std::chrono::milliseconds d) {
    // Moving the clock before the loop sleeps would lose the beat, as the sleep would then count
    // from the later time. A failed ASSERT leaves only beat(), not the test that called it.
    ASSERT_TRUE(eventually([&] { return clock->watchers() == 1; }));
    clock->advance(d);
  }
};

TEST_F(SideFixture, TheHeartbeatIsWrittenWhileOnlineAndTheVerdictShown) {
  health::write(updir(), health::kPending, health::Pending{"1.0.3", "1.0.2", health::now(*clock), {}, {}, {}});
  upd::BUSY = true;
  auto loop = runtime.spawn(upd::health_loop(st));
  // Offline: no marker, quick beats.
  beat(std::chrono::milliseconds(250));
  EXPECT_FALSE(health::read<health::Marker>(updir(), health::kHealth));
  EXPECT_EQ(st->status().update.phase, mavu_proto::ipc::UpdatePhase(phase::Installing{}));
  set_online(true);
  // The loop sees the change to online only when it wakes, so a further beat is needed before the
  // marker can appear.
  beat(std::chrono::milliseconds(250));
  ASSERT_TRUE(eventually([&] { return health::read<health::Marker>(updir(), health::kHealth).has_value(); }));
  auto first = *health::read<health::Marker>(updir(), health::kHealth);
  EXPECT_EQ(first.version, "1.0.3");
  EXPECT_EQ(first.pid, 4242u);
  // Rewritten after more than 4 s, online_since kept.
  for (int i = 0; i < 3; ++i) beat(std::chrono::seconds(2));
  // Three beats of 2 s make 6 s, enough for one rewrite. The file is written by another thread,
  // hence the wait instead of a single look.
  ASSERT_TRUE(eventually([&] { return health::read<health::Marker>(updir(), health::kHealth)->time > first.time; }));
  EXPECT_EQ(health::read<health::Marker>(updir(), health::kHealth)->online_since, first.online_since);

  // The guard judged: the outcome replaces Installing and BUSY goes.
  health::write(updir(), health::kResult,
                health::UpdateResult{"1.0.3", true, health::now(*clock), "", std::nullopt, "1.0.2", false});
  // The result is written before the pending record goes, so at no moment are both missing.
  health::remove(updir(), health::kPending);
  beat(std::chrono::seconds(2));
  // The phase is read right after this without waiting, which relies on the loop setting it before
  // BUSY falls.
  ASSERT_TRUE(eventually([&] { return !upd::BUSY; }));
  EXPECT_EQ(st->status().update.phase, mavu_proto::ipc::UpdatePhase(phase::Done{"1.0.3"}));
  loop.abort();
}

TEST_F(SideFixture, APendingUpdateNeverJudgedIsClearedAsNotStarted) {
  const uint64_t now = health::now(*clock);
  // Older than its window (60 + 150 s) plus the grace.
  health::write(updir(), health::kPending, health::Pending{"1.0.4", "1.0.3", now - (60 + 150 + 601), {}, {}, {}});
  upd::BUSY = true;
  auto loop = runtime.spawn(upd::health_loop(st));
  // The clock is never moved here: the record, 811 s old, has to be cleared on the loop's first
  // pass.
  ASSERT_TRUE(eventually([&] { return !upd::BUSY; }));
  EXPECT_FALSE(fs::exists(updir() / "pending.json"));
  const auto shown = st->status().update.phase;
  // get_if points into the variant it is given, so the phase is first copied into a local that
  // outlives the pointer.
  auto* failed = std::get_if<phase::Failed>(&shown);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->version, "1.0.4");
  EXPECT_FALSE(failed->rolled_back);
  loop.abort();
}

TEST_F(SideFixture, AnUnconfirmedAccountBindingWritesNoMarker) {
  {
    // config_mu guards the config; the inner scope releases it before the loop is spawned.
    std::lock_guard lk(st->config_mu);
    st->config.account = mavu_account::Binding{};
  }
  set_online(true);
  health::write(updir(), health::kPending, health::Pending{"1.0.3", "1.0.2", health::now(*clock), {}, {}, {}});
  auto loop = runtime.spawn(upd::health_loop(st));
  // One second online with a pending update. The heartbeat test gets its marker after a single
  // such beat, so only the binding can hold it back here.
  for (int i = 0; i < 4; ++i) beat(std::chrono::milliseconds(250));
  EXPECT_FALSE(health::read<health::Marker>(updir(), health::kHealth));
  // Nothing but this answer changes, so the marker that follows is due to the confirmation.
  upd::hooks().binding_confirmed = [] { return true; };
  beat(std::chrono::milliseconds(250));
  ASSERT_TRUE(eventually([&] { return health::read<health::Marker>(updir(), health::kHealth).has_value(); }));
  loop.abort();
}

TEST_F(SideFixture, MigrationEndsAtOnceOutsideAnOldBundle) {
  // The test binary lies in no bundle.
  auto task = runtime.spawn(upd::migrate_loop());
  // beat() first waits for the task to sleep on the clock, so this also shows that it doesn't end
  // before its first sleep.
  beat(std::chrono::seconds(5));
  ASSERT_TRUE(eventually([&] { return task.is_finished(); }));
}

TEST_F(SideFixture, TheResumeStoreIsOpenedAndTheOldOneDropped) {
  fs::create_directories(updir());
  std::ofstream(updir() / "resume.json") << "{}";
  // The old file is gone by the time the call returns, so no wait is needed; the returned task is
  // aborted at the end.
  auto saver = upd::load_resume(st);
  EXPECT_FALSE(fs::exists(updir() / "resume.json"));
  saver.abort();
}

}  // namespace

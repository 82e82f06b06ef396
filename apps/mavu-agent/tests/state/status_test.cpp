/*
 * Covers what the agent state reports and how it wakes others. A Config is turned into the first
 * status snapshot, update() changes that snapshot and sends a copy to subscribers, and calls such
 * as rotate_temp_password do the same by themselves. The last two tests compare the signals:
 * disconnect and hosting_changed keep a firing as an epoch number that a late waiter can still
 * compare against, while reconnect reaches only those already waiting.
 */
#include <thread>

#include "fixture.hpp"

namespace state_test {
namespace {

namespace rt = mavu_rt;
using mavu_proto::ipc::IpcEvent;
using mavu_proto::ipc::StatusInfo;

TEST_F(StateFixture, InitialStatusFromDefaults) {
  auto s = make()->status();
  EXPECT_EQ(s.device_name, "Test Mac");
  EXPECT_EQ(s.temp_password.size(), 8u);
  EXPECT_FALSE(s.online);
  EXPECT_FALSE(s.server);
  EXPECT_FALSE(s.has_fixed_password);
  EXPECT_EQ(s.features, (mavu_proto::ipc::Features{true, true, true, true}));
  EXPECT_TRUE(s.sessions.empty());
  EXPECT_FALSE(s.session);
  EXPECT_FALSE(s.account);
  EXPECT_FALSE(s.account_control);
  EXPECT_TRUE(s.hosting);
  EXPECT_TRUE(s.keep_awake);
  EXPECT_TRUE(s.port_mapping);
  EXPECT_FALSE(s.awake_held);
  EXPECT_EQ(s.share_wallpaper, true);
  EXPECT_FALSE(s.locale);
  EXPECT_EQ(s.build, "1.0.3 (908)");
  EXPECT_FALSE(s.mac_permissions);
  EXPECT_FALSE(s.device_id);
  EXPECT_EQ(s.update, mavu_proto::ipc::UpdateInfo{});
}

TEST_F(StateFixture, InitialStatusFromSettings) {
  // Each case edits a default Config, builds a state from it and checks only the fields that the
  // edit should affect.
  struct Case {
    const char* name;
    std::function<void(Config&)> set;
    std::function<void(const StatusInfo&)> check;
  };
  const Case cases[] = {
      {"empty language gives no locale", [](Config& c) { c.language = ""; },
       [](const StatusInfo& s) { EXPECT_FALSE(s.locale); }},
      {"language", [](Config& c) { c.language = "fr"; }, [](const StatusInfo& s) { EXPECT_EQ(s.locale, "fr"); }},
      {"account_control without binding", [](Config& c) { c.account_control = true; },
       [](const StatusInfo& s) {
         // The setting alone is not enough: without a binding there is no account whose control
         // could be on.
         EXPECT_FALSE(s.account_control);
         EXPECT_FALSE(s.account);
       }},
      {"binding, control unset", [](Config& c) { c.account = mavu_account::Binding{"u", "anna@example.com"}; },
       [](const StatusInfo& s) {
         // An unset control setting counts as on once a binding exists; only an explicit false
         // turns it off, as in the next case.
         EXPECT_TRUE(s.account_control);
         EXPECT_EQ(s.account, "a***@example.com");
       }},
      {"binding, control off",
       [](Config& c) {
         c.account = mavu_account::Binding{"u", "x"};
         c.account_control = false;
       },
       [](const StatusInfo& s) {
         EXPECT_FALSE(s.account_control);
         // Without an "@" there is no domain to keep, so even the single letter is hidden.
         EXPECT_EQ(s.account, "***");
       }},
      {"flags off",
       [](Config& c) {
         c.hosting = false;
         c.keep_awake = false;
         c.port_mapping = false;
         c.share_wallpaper = false;
         c.audio = false;
       },
       [](const StatusInfo& s) {
         EXPECT_FALSE(s.hosting);
         EXPECT_FALSE(s.keep_awake);
         EXPECT_FALSE(s.port_mapping);
         EXPECT_EQ(s.share_wallpaper, false);
         // Audio is the second of the four flags; the other three stay on.
         EXPECT_EQ(s.features, (mavu_proto::ipc::Features{true, false, true, true}));
       }},
      {"empty server is copied", [](Config& c) { c.server = ""; }, [](const StatusInfo& s) { EXPECT_EQ(s.server, ""); }},
      {"configured name", [](Config& c) { c.device_name = "Desk"; },
       [](const StatusInfo& s) { EXPECT_EQ(s.device_name, "Desk"); }},
      {"permanent password", [](Config& c) {
         c.fixed_salt = std::string(32, '0');
         c.fixed_hash = std::string(64, '1');
       },
       [](const StatusInfo& s) { EXPECT_TRUE(s.has_fixed_password); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg;
    c.set(cfg);
    c.check(make(cfg)->status());
  }
}

TEST_F(StateFixture, UpdateWithoutSubscriberKeepsTheChange) {
  auto state = make();
  EXPECT_EQ(state->events.receiver_count(), 0u);
  // Nobody receives the event here; that must neither fail nor undo the change.
  state->update([](StatusInfo& s) { s.online = true; });
  EXPECT_TRUE(state->status().online);
}

TEST_F(StateFixture, UpdateBroadcastsTheSnapshot) {
  auto state = make();
  auto rx = state->events.subscribe();
  state->update([](StatusInfo& s) { s.last_error = "x"; });
  auto got = rx.try_recv();
  ASSERT_TRUE(got);
  // Events are variants inside a variant: first the IPC kind is picked out of the stream's item,
  // then the status out of that.
  auto* ev = std::get_if<IpcEvent>(&*got);
  ASSERT_TRUE(ev);
  auto* status = std::get_if<mavu_proto::ipc::event::Status>(ev);
  ASSERT_TRUE(status);
  // The event carries the whole snapshot, not just the changed field, so a subscriber can replace
  // its copy.
  EXPECT_EQ(status->info, state->status());
  // Operations that change the status themselves broadcast too.
  state->rotate_temp_password();
  // The earlier event was already taken from the queue, so this one can only come from the
  // rotation.
  got = rx.try_recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<mavu_proto::ipc::event::Status>(std::get<IpcEvent>(*got)).info.temp_password,
            state->status().temp_password);
}

TEST_F(StateFixture, DisconnectFiredWhileBusyIsSeenLater) {
  rt::Runtime runtime(rt::RuntimeOptions{.threads = 2});
  auto state = make();
  // A session has to note the epoch when it starts; wait_after(seen) returns once the epoch has
  // moved past that number, whether this happened before or during the wait.
  const auto seen = state->disconnect.epoch();
  // The session is "busy" (not waiting) when the signal fires.
  state->disconnect.fire();
  runtime.block_on(state->disconnect.wait_after(seen));  // returns: the firing was kept
  // A session that starts after the firing is not ended by it.
  const auto later = state->disconnect.epoch();
  EXPECT_NE(later, seen);
  auto waiting = runtime.spawn(state->disconnect.wait_after(later));
  // Gives the spawned wait time to run, so that being unfinished shows that the old firing did not
  // wake it.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(waiting.is_finished());
  state->disconnect.fire();
  // Returns only because of the second firing; if that were lost, the test would hang here.
  runtime.block_on(waiting.join());
}

TEST_F(StateFixture, HostingChangedIsLatchedReconnectIsNot) {
  rt::Runtime runtime(rt::RuntimeOptions{.threads = 2});
  auto state = make();
  const auto seen = state->hosting_changed.epoch();
  state->hosting_changed.fire();
  state->reconnect.notify_waiters();  // nobody waits: forgotten
  runtime.block_on(state->hosting_changed.wait_after(seen));
  // The sleep puts a bound on a wait that is not expected to be woken. Index 1 is the sleep; index
  // 0 would mean the earlier notification had been kept.
  auto r = runtime.block_on(
      rt::select_biased(rt::on::notified(state->reconnect), rt::on::sleep(std::chrono::milliseconds(20))));
  EXPECT_EQ(r.index(), 1u);
}

}  // namespace
}  // namespace state_test

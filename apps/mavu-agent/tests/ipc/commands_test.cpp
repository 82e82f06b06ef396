// The commands over a socketpair, with fake account and update operations.
#include <sys/stat.h>

#include <fstream>

#include "fixture.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_testing/eventually.hpp"

namespace {
using namespace ipc_test;
namespace cmd = mavu_proto::ipc::cmd;
using mavu_testing::eventually;
using SI = mavu_proto::ipc::StatusInfo;

// Each test sends requests over a connection and then compares three places: the answer, the live
// status, and the settings saved on disk.
struct CommandTest : IpcFixture {
  // A running remote session for the refusal tests.
  std::shared_ptr<mavu_host::session::EndSignal> session;
  // Commands that are refused while somebody is connected look at the state's sessions, so adding
  // a row is enough; no real connection is needed. The assertion makes sure the state counts it as
  // remote.
  void start_session() {
    pipc::SessionInfo row;
    row.peer_name = "Controller";
    row.peer_id = "123 456 789";
    session = st->add_session(row);
    ASSERT_TRUE(st->remote_active());
  }
  // Replaces agent.json behind the running agent's back, as another process would.
  void write_settings(const std::string& json) { dir.write("agent.json", json); }
  // Anything but an error becomes the event's name in angle brackets, so a comparison with an
  // expected text fails with a readable message instead of throwing.
  static std::string message(const pipc::IpcEvent& e) {
    if (auto* err = std::get_if<ev::Error>(&e)) return err->message;
    return "<" + std::string(pipc::event_name(e)) + ">";
  }
};

const pipc::IpcEvent kOk = ev::Ok{};

TEST_F(CommandTest, StatusAnswersTheSnapshot) {
  st->update([](SI& s) { s.device_id = "111 222 333"; });
  auto c = connect();
  EXPECT_EQ(ask(c, cmd::Status{}), pipc::IpcEvent(ev::Status{st->status()}));
}

TEST_F(CommandTest, ApproveAndDenyAnswerTheWaitingRequest) {
  auto c = connect();
  // Subscribing makes this connection receive the approval events that the loop below waits for.
  ASSERT_TRUE(std::holds_alternative<ev::Status>(ask(c, cmd::Subscribe{})));
  // No request waits.
  EXPECT_EQ(ask(c, cmd::Approve{77}), pipc::IpcEvent(ev::Error{"no such request"}));
  EXPECT_EQ(ask(c, cmd::Deny{77}), pipc::IpcEvent(ev::Error{"no such request"}));

  for (bool allow : {true, false}) {
    // The request stays pending until somebody answers, so it runs as a task while the test plays
    // the user on the connection.
    auto wait = runtime.spawn(st->request_approval("Laptop", "1234", 42, mavu_proto::SessionKind::Control));
    auto asked = c.peer.event();
    ASSERT_TRUE(std::holds_alternative<ev::ApprovalRequest>(asked));
    const auto id = std::get<ev::ApprovalRequest>(asked).request;
    // Sent without expecting the answer next, because the closing event for the same request may
    // arrive before it.
    c.peer.request(allow ? pipc::IpcRequest(cmd::Approve{id}) : pipc::IpcRequest(cmd::Deny{id}));
    // The answer and the closing event, in whichever order they were queued.
    std::vector<pipc::IpcEvent> got{c.peer.event(), c.peer.event()};
    EXPECT_NE(std::find(got.begin(), got.end(), kOk), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), pipc::IpcEvent(ev::ApprovalClosed{id})), got.end());
    auto join = [](rt::JoinHandle<bool>& h) -> rt::awaitable<bool> { co_return co_await h.join(); };
    EXPECT_EQ(runtime.block_on(join(wait)), allow);
  }
}

TEST_F(CommandTest, PasswordDuringASession) {
  auto c = connect();
  EXPECT_EQ(ask(c, cmd::SetPassword{"secret-1"}), kOk);
  EXPECT_TRUE(saved().fixed_secret());
  EXPECT_TRUE(st->status().has_fixed_password);
  start_session();
  // Taken after the session began, so the comparison below shows that the refused command left the
  // stored settings as they were.
  const auto before = saved();
  // A new password is refused while someone is connected...
  EXPECT_EQ(message(ask(c, cmd::SetPassword{"another-2"})), tr("agent-busy-password"));
  EXPECT_EQ(saved(), before);
  // ...clearing it never is.
  EXPECT_EQ(ask(c, cmd::SetPassword{std::nullopt}), kOk);
  EXPECT_FALSE(saved().fixed_hash);
  EXPECT_FALSE(st->status().has_fixed_password);
}

TEST_F(CommandTest, PasswordsThatCannotBeOneAreRefusedByTheSettings) {
  auto c = connect();
  // Seven characters as typed but three without the outer spaces. The refusal, which names the
  // minimum of 6, shows that the spaces do not count.
  const auto answer = ask(c, cmd::SetPassword{"  abc  "});
  ASSERT_TRUE(std::holds_alternative<ev::Error>(answer));
  EXPECT_NE(message(answer).find('6'), std::string::npos) << message(answer);
  // What the app may send too: a line break, more than anyone types.
  EXPECT_EQ(message(ask(c, cmd::SetPassword{"two\nlines"})), tr("agent-password-unusable"));
  EXPECT_EQ(message(ask(c, cmd::SetPassword{std::string(100'000, 'a')})),
            mavu_i18n::tr("agent-password-too-long", {{"max", std::int64_t{128}}}));
  EXPECT_FALSE(saved().fixed_hash);
  EXPECT_FALSE(st->status().has_fixed_password);
}

TEST_F(CommandTest, FeaturesDuringASession) {
  struct Case {
    const char* name;
    std::string file;  // agent.json before
    // What the client asks for. A running session forbids switching a feature on, judged against
    // the file: audio counts as on unless the file says false, so only the second case is refused.
    pipc::Features ask;
    bool accepted;
  };
  const pipc::Features all_on{};
  pipc::Features audio_off = all_on;
  audio_off.audio = false;
  const std::vector<Case> cases = {
      {"turning audio off", R"({"audio":true})", audio_off, true},
      {"turning audio on while off", R"({"audio":false})", all_on, false},
      {"audio unset counts as on", R"({})", all_on, true},
      {"leaving audio off", R"({"audio":false})", audio_off, true},
  };
  start_session();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    write_settings(k.file);
    // New connections for each case, so no status event left over from an earlier case can be
    // taken for this one's.
    auto watcher = connect();
    ASSERT_TRUE(std::holds_alternative<ev::Status>(ask(watcher, cmd::Subscribe{})));
    auto c = connect();
    const auto answer = ask(c, cmd::SetFeatures{k.ask});
    // Every outcome shows the status to subscribers first.
    auto shown = watcher.peer.event();
    ASSERT_TRUE(std::holds_alternative<ev::Status>(shown));
    if (k.accepted) {
      EXPECT_EQ(answer, kOk);
      EXPECT_EQ(saved().features(), k.ask);
      EXPECT_EQ(std::get<ev::Status>(shown).info.features, k.ask);
    } else {
      EXPECT_EQ(message(answer), tr("agent-busy-switch"));
      // A refusal sends the unchanged status, which lets an app that already moved its switch put
      // it back.
      EXPECT_EQ(std::get<ev::Status>(shown).info, st->status());
      // The file must still mean exactly what the test wrote into it.
      EXPECT_EQ(saved(), Config::parse(k.file).value());
    }
  }
}

TEST_F(CommandTest, FeaturesLogTheirValues) {
  mavu_base::log::Capture logs("info");
  auto c = connect();
  pipc::Features f;
  f.clipboard = false;
  EXPECT_EQ(ask(c, cmd::SetFeatures{f}), kOk);
  auto recs = logs.records();
  auto it = std::find_if(recs.begin(), recs.end(),
                         [](const auto& r) { return r.message == "features changed by the local user"; });
  ASSERT_NE(it, recs.end());
  EXPECT_EQ(it->target, "mavu_agent::ipc");
  ASSERT_TRUE(it->field("f"));
  // The features are logged as JSON inside a quoted string, which is why the quote after the name
  // appears with a backslash.
  EXPECT_NE(it->field("f")->find("clipboard\\\":false"), std::string::npos) << *it->field("f");
}

TEST_F(CommandTest, HostingOffDuringASessionEndsEverything) {
  start_session();
  // Adds a resume entry so that the check for an empty list below has something to prove.
  st->issue_resume(key(1), false);
  // The epochs grow with each signal, so comparing them before and after shows whether one was
  // raised without having to wait for it.
  const auto disconnects = st->disconnect.epoch(), hosting = st->hosting_changed.epoch();
  auto c = connect();
  EXPECT_EQ(ask(c, cmd::SetHosting{false}), kOk);
  EXPECT_EQ(saved().hosting, false);
  EXPECT_FALSE(st->status().hosting);
  EXPECT_TRUE(st->resume_entries().empty());
  EXPECT_GT(st->disconnect.epoch(), disconnects);
  EXPECT_GT(st->hosting_changed.epoch(), hosting);
  // Back on: nobody is disconnected, the rendezvous loop is woken.
  const auto d2 = st->disconnect.epoch(), h2 = st->hosting_changed.epoch();
  EXPECT_EQ(ask(c, cmd::SetHosting{true}), kOk);
  EXPECT_EQ(st->disconnect.epoch(), d2);
  EXPECT_GT(st->hosting_changed.epoch(), h2);
  EXPECT_TRUE(st->status().hosting);
}

TEST_F(CommandTest, SettingsChangesKeepWhatTheFileGainedMeanwhile) {
  auto c = connect();
  // Written by the `config` subcommand after the agent loaded its settings.
  write_settings(R"({"fps":24})");
  // The agent loaded its settings before fps was written. Saving its own copy would lose that
  // value, so the handler has to read the file again and change just its own field.
  EXPECT_EQ(ask(c, cmd::SetHosting{false}), kOk);
  EXPECT_EQ(saved().fps, 24u);
  EXPECT_EQ(saved().hosting, false);
}

TEST_F(CommandTest, ShareWallpaperWakesTheUpload) {
  auto c = connect();
  for (bool on : {false, true}) {
    EXPECT_EQ(ask(c, cmd::SetShareWallpaper{on}), kOk);
    EXPECT_EQ(saved().share_wallpaper, on);
    EXPECT_EQ(st->status().share_wallpaper, on);
  }
  // The wake-ups were kept for the upload loop: its next wait ends at once.
  auto waited = [](std::shared_ptr<st::AgentState> s) -> rt::awaitable<void> { co_await s->wallpaper_wake.notified(); };
  // Returns at once if a wake-up was stored while nobody was waiting; if wake-ups were lost
  // without a waiter, this call would block.
  runtime.block_on(waited(st));
}

TEST_F(CommandTest, BusIds) {
  // The limit is 31 characters, so 31 passes and 32 does not. An empty ID, a slash, a space and
  // letters outside ASCII are refused, and unsharing applies the same rules as sharing.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"1-1.2", true},
      {"usb:3_4-5.6", true},
      {std::string(31, '1'), true},
      {"", false},
      {std::string(32, '1'), false},
      {"1-1/2", false},
      {"1-1 2", false},
      {"b\xc3\xbcs", false},
  };
  auto c = connect();
  for (const auto& [busid, good] : cases) {
    SCOPED_TRACE(busid);
    for (bool share : {true, false}) {
      auto r = share ? pipc::IpcRequest(cmd::UsbShare{busid}) : pipc::IpcRequest(cmd::UsbUnshare{busid});
      auto answer = ask(c, r);
      if (good) {
        EXPECT_EQ(answer, kOk);
      } else {
        EXPECT_EQ(message(answer), tr("usb-bad-device"));
      }
    }
  }
}

TEST_F(CommandTest, StunChoiceChangesNothing) {
  const auto before = st->status();
  auto c = connect();
  EXPECT_EQ(ask(c, cmd::SetStun{false, {"stun.example:3478"}}), kOk);
  EXPECT_EQ(st->status(), before);
  // The fixture starts without a settings file, so its absence shows that the command stored
  // nothing.
  EXPECT_FALSE(std::filesystem::exists(dir / "agent.json"));
}

TEST_F(CommandTest, Locale) {
  mavu_base::log::Capture logs("info");
  auto c = connect();
  EXPECT_EQ(ask(c, cmd::SetLocale{"de"}), kOk);
  EXPECT_EQ(mavu_i18n::current(), "de");
  EXPECT_EQ(saved().language, "de");
  EXPECT_EQ(st->status().locale, "de");
  // Refusals now come in German.
  EXPECT_EQ(message(ask(c, cmd::UsbShare{""})), mavu_i18n::tr("usb-bad-device"));
  EXPECT_NE(mavu_i18n::tr("usb-bad-device"), mavu_i18n::format_text(mavu_proto::text::Text("usb-bad-device"), 0));

  // The same tag again: answered without writing the file.
  struct stat before{}, after{};
  // A save that puts a new file in place gives it another inode, so an equal inode means that
  // nothing was written.
  ASSERT_EQ(::stat((dir / "agent.json").c_str(), &before), 0);
  EXPECT_EQ(ask(c, cmd::SetLocale{"de"}), kOk);
  ASSERT_EQ(::stat((dir / "agent.json").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);

  // Empty: the system's language, nothing stored, null in the status.
  EXPECT_EQ(ask(c, cmd::SetLocale{""}), kOk);
  EXPECT_EQ(mavu_i18n::current(), "en");
  EXPECT_FALSE(saved().language);
  EXPECT_FALSE(st->status().locale);
  auto recs = logs.records();
  auto n = std::count_if(recs.begin(), recs.end(),
                         [](const auto& r) { return r.message == "interface language set by the app"; });
  // All three language commands are logged, including the repeated one that did not touch the
  // file.
  EXPECT_EQ(n, 3);
  EXPECT_EQ(recs.back().field("language"), "\"en\"");  // rendered as a string
}

TEST_F(CommandTest, SessionViewForAnUnknownSession) {
  auto rx = st->view_switch_receiver();
  const auto before = st->status();
  auto c = connect();
  EXPECT_EQ(ask(c, cmd::SetSessionView{true, 999}), kOk);
  // The session number is passed on although no such session exists. Note the order: the command
  // has the switch first, the published pair has the session first.
  EXPECT_EQ(rx.borrow(), std::make_pair(std::uint64_t{999}, true));
  EXPECT_EQ(st->status(), before);
}

TEST_F(CommandTest, CopiedFilesReachTheSessions) {
  auto c = connect();
  EXPECT_EQ(ask(c, cmd::CopiedFiles{{"/tmp/a"}}), kOk);  // no session listens: still ok
  // Subscribed after the first command, so the first item received is the second list.
  auto rx = st->copied_files_receiver();
  EXPECT_EQ(ask(c, cmd::CopiedFiles{{"/tmp/a", "/tmp/b"}}), kOk);
  auto got = rx.try_recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<0>(*got), (std::vector<std::string>{"/tmp/a", "/tmp/b"}));
}

TEST_F(CommandTest, ReconnectClearsTheOfflineReason) {
  // Sets the reason as a failed sign-in would leave it. Reconnecting while offline clears it at
  // once, so the app does not show an outdated error during the new attempt.
  st->update([](SI& s) {
    s.online = false;
    s.last_error = "refused";
    s.offline_why = "server";
  });
  auto c = connect();
  EXPECT_EQ(ask(c, cmd::Reconnect{}), kOk);
  EXPECT_FALSE(st->status().last_error);
  EXPECT_FALSE(st->status().offline_why);
  // Online: the status stays as it is.
  st->update([](SI& s) {
    s.online = true;
    s.last_error = "old";
  });
  EXPECT_EQ(ask(c, cmd::Reconnect{}), kOk);
  EXPECT_EQ(st->status().last_error, "old");
}

TEST_F(CommandTest, DisconnectEndsEveryController) {
  start_session();
  // The tracked peer and the resume entry use different keys, so the checks below cover two
  // effects: the connected key is held afterwards, and the other one loses its way to resume.
  st->track_peer("123 456 789", key(1), true);
  st->issue_resume(key(2), false);
  const auto seen = st->disconnect.epoch();
  auto c = connect();
  EXPECT_EQ(ask(c, cmd::Disconnect{}), kOk);
  EXPECT_GT(st->disconnect.epoch(), seen);
  EXPECT_TRUE(st->resume_entries().empty());
  // Holding the key is what remains after the disconnect; ending the session alone would not set
  // it.
  EXPECT_TRUE(st->held(key(1)));
  EXPECT_EQ(ask(c, cmd::DisconnectPeer{"nobody"}), kOk);
}

TEST_F(CommandTest, RefreshTempReplacesThePassword) {
  const auto before = st->status().temp_password;
  auto c = connect();
  EXPECT_EQ(ask(c, cmd::RefreshTemp{}), kOk);
  EXPECT_NE(st->status().temp_password, before);
}

TEST_F(CommandTest, AccountCommandsOfTheAgentItself) {
  auto c = connect();
  // Unbound: nothing to remove, the e-mail is null.
  EXPECT_EQ(ask(c, cmd::AccountUnbind{}), pipc::IpcEvent(ev::AccountUnbound{std::nullopt}));
  // Not yet signed in at the signalling server.
  EXPECT_EQ(message(ask(c, cmd::AccountSignedIn{"token"})), tr("agent-not-online-yet"));
  start_session();
  // The same command as before now gets another refusal, so the check for a running session comes
  // before the one for being online.
  EXPECT_EQ(message(ask(c, cmd::AccountSignedIn{"token"})), tr("agent-busy-sign-in"));
  EXPECT_EQ(message(ask(c, cmd::AnswerLogin{"r1", true})), tr("agent-busy-login-request"));
  EXPECT_EQ(message(ask(c, cmd::SetAccountControl{true})), tr("agent-busy-switch"));
}

TEST_F(CommandTest, AccountAnswersThroughTheHooks) {
  std::atomic<int> checks{0};
  hooks.account_signed_in = [](ipc::AgentPtr, std::string token) -> rt::awaitable<mavu_agent::account::SignIn> {
    // The token picks the outcome, so one hook covers the three ways a sign-in can go: bound, a
    // code needed, or an error whose text reaches the app.
    if (token == "code") co_return mavu_agent::account::SignIn::CodeNeeded;
    if (token == "bad") throw mavu_proto::text::TextError(mavu_proto::text::Text("agent-not-online-yet"));
    co_return mavu_agent::account::SignIn::Bound;
  };
  hooks.account_unbind = [](ipc::AgentPtr) -> rt::awaitable<std::optional<std::string>> {
    co_return std::string("owner@example.com");
  };
  hooks.account_check = [&checks](ipc::AgentPtr) -> rt::awaitable<void> {
    ++checks;
    throw mavu_base::Error("service down");
    // Not reached, but its presence is what makes the lambda a coroutine, so the error is raised
    // inside the awaited operation and not by the plain call.
    co_return;
  };
  auto c = connect();
  EXPECT_EQ(ask(c, cmd::AccountSignedIn{"ok"}), kOk);
  EXPECT_EQ(ask(c, cmd::AccountSignedIn{"code"}), pipc::IpcEvent(ev::AccountNeedCode{}));
  EXPECT_EQ(message(ask(c, cmd::AccountSignedIn{"bad"})), tr("agent-not-online-yet"));
  EXPECT_EQ(ask(c, cmd::AccountUnbind{}), pipc::IpcEvent(ev::AccountUnbound{"owner@example.com"}));
  // Whatever the check found.
  EXPECT_EQ(ask(c, cmd::AccountCheck{}), kOk);
  EXPECT_EQ(checks.load(), 1);
}

TEST_F(CommandTest, UpdateCommandsStartTasksAndAnswerAtOnce) {
  // Each fake waits on a gate the test opens only after the answer came.
  auto gate = std::make_shared<rt::watch::Sender<bool>>(false);
  std::atomic<int> checks{0}, applies{0}, quits{0};
  // Makes a hook that waits for the gate and then counts. The gate is captured by value and stays
  // alive with the hook; the counter is a reference to a local of this test.
  auto job = [gate](std::atomic<int>& n) {
    return [gate, &n](ipc::AgentPtr) -> rt::awaitable<void> {
      auto rx = gate->subscribe();
      auto open = [](bool v) { return v; };
      auto wait = rx.wait_for(open);
      co_await std::move(wait);
      ++n;
    };
  };
  hooks.update_check = job(checks);
  hooks.update_apply = job(applies);
  hooks.update_at_quit = job(quits);
  hooks.set_auto_update = [](st::AgentState&, bool on) {
    if (!on) throw mavu_base::Error("cannot save agent.json");
  };
  mavu_base::log::Capture logs("info");
  auto c = connect();
  EXPECT_EQ(ask(c, cmd::UpdateCheck{}), kOk);
  EXPECT_EQ(ask(c, cmd::UpdateApply{}), kOk);
  EXPECT_EQ(ask(c, cmd::UpdateAtQuit{}), kOk);
  // All three answers have arrived while the gate is still shut, so the commands cannot have
  // waited for their work.
  EXPECT_EQ(checks + applies + quits, 0);
  gate->send_replace(true);
  // The tasks go on in the background once the gate opens, so the counts have to be polled.
  EXPECT_TRUE(eventually([&] { return checks == 1 && applies == 1 && quits == 1; }));
  EXPECT_EQ(ask(c, cmd::SetAutoUpdate{true}), kOk);
  EXPECT_EQ(message(ask(c, cmd::SetAutoUpdate{false})), "cannot save agent.json");
  std::vector<std::string> msgs;
  for (const auto& r : logs.records())
    if (r.target == "mavu_agent::ipc") msgs.push_back(r.message);
  // The exact list shows that the five commands wrote just these two lines to this log target.
  EXPECT_EQ(msgs, (std::vector<std::string>{
                      "update requested by the local user",
                      "the app here is quitting: installing a downloaded update if nobody is connected"}));
}

TEST_F(CommandTest, KeepAwakeAndPortMappingNeedTheirServices) {
  auto c = connect();
  // With no hook set there is no service to carry out the switch, so the command fails before
  // anything is stored.
  for (const pipc::IpcRequest& r : {pipc::IpcRequest(cmd::SetKeepAwake{false}), pipc::IpcRequest(cmd::SetPortMapping{false})}) {
    const auto answer = ask(c, r);
    ASSERT_TRUE(std::holds_alternative<ev::Error>(answer));
    EXPECT_NE(message(answer).find("not available"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "agent.json"));

  std::vector<bool> awake;
  std::atomic<int> raised{0};
  hooks.set_keep_awake = [&](ipc::AgentPtr, bool on) { awake.push_back(on); };
  hooks.port_mapping_changed = [&] { ++raised; };
  auto c2 = connect();
  EXPECT_EQ(ask(c2, cmd::SetKeepAwake{false}), kOk);
  EXPECT_EQ(awake, std::vector<bool>{false});
  EXPECT_EQ(ask(c2, cmd::SetPortMapping{false}), kOk);
  EXPECT_EQ(raised.load(), 1);
  // For this switch the value is saved and shown in the status as well as announced through the
  // hook.
  EXPECT_EQ(saved().port_mapping, false);
  EXPECT_FALSE(st->status().port_mapping);
}

// agent.json cannot be written: the data folder's parent is a file.
struct WriteFailureTest : CommandTest {
  // The base has already made a state with a usable folder, so the state is made again once the
  // variable points below the regular file. No directory can be created there, whatever rights the
  // test runs with.
  WriteFailureTest() {
    dir.write("blocker", "x");
    env_vars["MAVU_AGENT_DATA"] = (dir / "blocker" / "data").string();
    st = make();
  }
};

TEST_F(WriteFailureTest, EachSettingsStyleLeavesWhatItShould) {
  // An empty hook gets the port-mapping command past the "not available" refusal, so that it fails
  // at the save.
  hooks.port_mapping_changed = [] {};
  auto c = connect();
  const auto status = st->status();
  // Re-read and changed: the loaded settings keep the value, the status does not.
  EXPECT_TRUE(std::holds_alternative<ev::Error>(ask(c, cmd::SetHosting{false})));
  // The failed save leaves the loaded settings and the status apart: the former already say off,
  // the latter still says on.
  EXPECT_EQ(st->config.hosting, false);
  EXPECT_TRUE(st->status().hosting);
  // Copy then commit: nothing changes.
  EXPECT_TRUE(std::holds_alternative<ev::Error>(ask(c, cmd::SetShareWallpaper{false})));
  EXPECT_FALSE(st->config.share_wallpaper);
  // In place: the loaded settings keep it.
  EXPECT_TRUE(std::holds_alternative<ev::Error>(ask(c, cmd::SetPortMapping{false})));
  EXPECT_EQ(st->config.port_mapping, false);
  // Compared after three failed commands, this shows that none of them changed what the app sees,
  // whatever happened to the loaded settings.
  EXPECT_EQ(st->status(), status);
  // The language is switched and shown even though it was not stored.
  EXPECT_TRUE(std::holds_alternative<ev::Error>(ask(c, cmd::SetLocale{"fr"})));
  EXPECT_EQ(mavu_i18n::current(), "fr");
  EXPECT_EQ(st->status().locale, "fr");
}

}  // namespace

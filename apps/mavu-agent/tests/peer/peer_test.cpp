/*
 * Runs the hand-over of an admitted controller against a real agent state, with the network, the
 * picture session and the extra connections replaced by lambdas. Each test builds an Admitted,
 * takes the default parts, swaps the ones it needs and then compares what the state holds
 * afterwards: session rows, tracked peers, resume entries, tickets and the temporary password.
 * Exceptions from the lambdas come back out of block_on, so failures are checked the same way. The
 * first tests cover the session environment alone and the last one the conversion of settings into
 * session options.
 */
#include <gtest/gtest.h>

#include <cxxabi.h>

#include <functional>
#include <new>
#include <system_error>
#include <thread>
#include <typeinfo>

#include "../state/fixture.hpp"
#include "mavu_agent/peer.hpp"
#include "mavu_agent/session_env.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_i18n/i18n.hpp"
#include "mavu_proto/session.hpp"

namespace {

using namespace state_test;
namespace rt = mavu_rt;
namespace ps = mavu_proto::session;
namespace peer = mavu_agent::peer;
using mavu_proto::SessionKind;
using mavu_proto::SessionMsg;
using mavu_proto::ipc::IpcEvent;
using Text = mavu_proto::text::Text;

// ------------------------------------------------------------ the environment

std::vector<mavu_proto::ipc::StatusInfo> statuses(rt::broadcast::Receiver<IpcEvent>& rx) {
  // Takes everything waiting in the receiver, so a second call would return only later events.
  std::vector<mavu_proto::ipc::StatusInfo> out;
  for (const auto& ev : drain(rx))
    if (auto* s = std::get_if<mavu_proto::ipc::event::Status>(&ev)) out.push_back(s->info);
  return out;
}

TEST_F(StateFixture, EnvFeaturesUnsetCountAsOn) {
  Config c;
  // The only switch given a value. It accounts for the single false below, and the unset ones must
  // read as true.
  c.audio = false;
  auto env = mavu_agent::session_env::make(make(c));
  EXPECT_EQ(env->features(), (mavu_proto::ipc::Features{true, false, true, true}));
  EXPECT_EQ(env->device_name(), std::optional<std::string>("Test Mac"));  // the computer's name
  Config named;
  named.device_name = "Studio";
  EXPECT_EQ(mavu_agent::session_env::make(make(named))->device_name(), std::optional<std::string>("Studio"));
  EXPECT_NE(env->restart_signal(), nullptr);
}

TEST_F(StateFixture, EnvUsbAndViewRows) {
  auto st = make();
  auto env = mavu_agent::session_env::make(st);
  mavu_proto::ipc::SessionInfo row;
  row.peer_id = "111 222 333";
  st->add_session(row);
  // Subscribed after the row was added, so the events counted below are only those of the five
  // calls that follow.
  auto rx = st->events.subscribe();
  // The same device is reported twice on purpose: the list keeps both entries, and one removal
  // takes away one of them, leaving a single "1-2".
  env->usb_changed(row.id, "1-2", true);
  env->usb_changed(row.id, "1-2", true);
  EXPECT_EQ(st->status().sessions.at(0).usb, (std::vector<std::string>{"1-2", "1-2"}));
  env->usb_changed(row.id, "1-2", false);
  EXPECT_EQ(st->status().sessions.at(0).usb, (std::vector<std::string>{"1-2"}));
  env->view_changed(row.id, true);
  env->view_changed(row.id + 100, false);  // unknown: no row changes, still broadcast
  auto seen = statuses(rx);
  ASSERT_EQ(seen.size(), 5u);
  // The last event is the one for the unknown id, and it still shows the known row as view-only,
  // so that call did not touch the row.
  EXPECT_TRUE(seen.back().sessions.at(0).view_only);
  for (auto& s : seen) {
    ASSERT_TRUE(s.session);
    EXPECT_EQ(*s.session, s.sessions.at(0));
  }
}

TEST_F(StateFixture, EnvCopiedFilesOnlyFromTheSubscriptionOn) {
  auto st = make();
  auto env = mavu_agent::session_env::make(st);
  // One subscription before "/a" and one after it: the late one must start with "/b", while the
  // early one still gets "/a" first.
  auto early = env->copied_files();
  (void)st->copied_files.send({"/a"});
  auto late = env->copied_files();
  (void)st->copied_files.send({"/b"});
  ASSERT_TRUE(early && late);
  auto first = late->try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<mavu_host::CopiedFiles>(*first), (mavu_host::CopiedFiles{"/b"}));
  EXPECT_EQ(std::get<mavu_host::CopiedFiles>(*early->try_recv()), (mavu_host::CopiedFiles{"/a"}));
}

// ------------------------------------------------------------- the hand-over

struct HandOver : StateFixture {
  // Uses the fixture's clock, the same one parts() hands on, so the runtime and the hand-over
  // agree on the time.
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2, .clock = clock}};
  std::vector<SessionMsg> sent;
  std::mutex mu;
  // Empty until the session part has been called, which lets tests show that a refused controller
  // never reached it.
  std::optional<mavu_host::session::SessionOptions> ran;
  // What the session reports at its end: true for an interruption, false for a regular end. It may
  // also throw, to play a session that failed.
  std::function<bool()> session_result = [] { return false; };
  std::uint32_t version = 15;
  std::vector<SessionKind> extras;

  // The lambdas capture the fixture and record into it, so it must outlive every hand-over. Tests
  // replace single members of the returned value and keep the rest.
  peer::Parts parts() {
    peer::Parts p;
    p.send = [this](mavu_agent::Admitted&, SessionMsg m, std::optional<Text>) -> rt::awaitable<void> {
      std::lock_guard lk(mu);
      sent.push_back(std::move(m));
      co_return;
    };
    p.session = [this](mavu_agent::Admitted&, std::shared_ptr<mavu_host::HostEnv>,
                       mavu_host::session::SessionOptions o) -> rt::awaitable<bool> {
      // Stored before session_result runs, so the options are known even when that throws.
      ran = o;
      co_return session_result();
    };
    p.extra = [this](mavu_agent::Admitted&, std::shared_ptr<mavu_host::HostEnv>, SessionKind k) -> rt::awaitable<void> {
      extras.push_back(k);
      co_return;
    };
    p.version = [this](const mavu_agent::Admitted&) { return version; };
    p.clock = clock;
    return p;
  }
  // The same controller each time, with the text and the number form of its id in agreement and
  // always key(7); only the kind and the way it was let in differ.
  mavu_agent::Admitted admitted(SessionKind kind, std::string method, bool same_account = false) {
    mavu_agent::Admitted a;
    a.hello.name = "Ann";
    a.hello.kind = kind;
    a.device_id = "987 654 321";
    a.peer.device_id = 987654321;
    a.peer_key = key(7);
    a.method = std::move(method);
    a.same_account = same_account;
    return a;
  }
  // Blocks until the hand-over has finished and lets its exception through. The reference to the
  // admitted controller stays valid because the caller's object outlives the call.
  void hand(std::shared_ptr<mavu_agent::state::AgentState> st, mavu_agent::Admitted& a) {
    auto p = parts();
    runtime.block_on(peer::hand_over(st, p, a));
  }
  bool sent_ticket() {
    for (auto& m : sent)
      if (std::holds_alternative<ps::FilesTicket>(m)) return true;
    return false;
  }
};

TEST_F(HandOver, TokenAndTicketByKindAndVersion) {
  // A files ticket goes only to a Control session of another account whose version is at least 9:
  // version 9 gets one and version 8 does not. The same account and View sessions get none, even
  // at version 15.
  struct Case {
    SessionKind kind;
    bool same_account;
    std::uint32_t version;
    bool ticket;
  } cases[] = {
      {SessionKind::Control, false, 9, true},  {SessionKind::Control, false, 8, false},
      {SessionKind::Control, true, 15, false}, {SessionKind::View, false, 15, false},
  };
  for (auto& c : cases) {
    auto st = make();
    // The fixture lives through all cases, so the messages of the previous one have to go first.
    sent.clear();
    version = c.version;
    auto a = admitted(c.kind, "temporary password", c.same_account);
    hand(st, a);
    ASSERT_FALSE(sent.empty());
    // The resume token comes before anything else that is sent, the ticket included.
    EXPECT_TRUE(std::holds_alternative<ps::ResumeToken>(sent.front()));
    EXPECT_EQ(sent_ticket(), c.ticket) << static_cast<int>(c.kind) << " v" << c.version;
    // The state must agree with the messages: a ticket that was sent is also registered, and none
    // is registered unsent.
    EXPECT_EQ(st->files_tickets().size(), c.ticket ? 1u : 0u);
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->view_only, c.kind == SessionKind::View);
    EXPECT_EQ(ran->same_account, c.same_account);
    EXPECT_TRUE(st->status().sessions.empty());  // removed at the end
    EXPECT_TRUE(st->peers_list().empty());
  }
}

TEST_F(HandOver, ResumeTokenKeptOnlyAfterAnInterruption) {
  for (bool interrupted : {false, true}) {
    auto st = make();
    // The same session twice, ending regularly and then by an interruption; only the second may
    // leave a resume entry.
    session_result = [interrupted] { return interrupted; };
    const auto pw = st->secrets().temp_password;
    auto a = admitted(SessionKind::Control, "approval");
    hand(st, a);
    EXPECT_EQ(st->resume_entries().size(), interrupted ? 1u : 0u);
    if (interrupted) {
      EXPECT_TRUE(st->resume_entries()[0].deadline);  // running out, not held
    }
    EXPECT_NE(st->secrets().temp_password, pw);  // rotated after every picture session
  }
  auto st = make();
  // The error passes through hand_over to the caller, but unlike a regular end it leaves the token
  // usable.
  session_result = []() -> bool { throw mavu_base::Error("no picture"); };
  auto a = admitted(SessionKind::View, "approval");
  EXPECT_THROW(hand(st, a), mavu_base::Error);
  EXPECT_EQ(st->resume_entries().size(), 1u);  // a failed start keeps it too
}

// A session's own code may throw what this system never throws itself: a
// thread that cannot start, memory running out, a value of no exception
// class. The clean-up runs all the same, the exception goes on unchanged,
// and the log names its type.
struct NotAnException {
  int code;
};
// One exception to throw, with the type that must come out and the text the warning must contain.
struct Foreign {
  const char* logged;  // in the log line
  const std::type_info& type;
  std::function<void()> raise;
};
// The expected text depends on the type: std::system_error is logged with its message, while the
// others, a plain int among them, are recognised by their type name alone.
const Foreign kForeign[] = {
    {"std::system_error: input thread", typeid(std::system_error),
     [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "input thread"); }},
    {"std::bad_alloc", typeid(std::bad_alloc), [] { throw std::bad_alloc(); }},
    {"NotAnException", typeid(NotAnException), [] { throw NotAnException{7}; }},
    {"ended by int", typeid(int), [] { throw 42; }},
};

// The type of what `run` threw, or null when it threw nothing.
const std::type_info* thrown_by(const std::function<void()>& run) {
  try {
    run();
  } catch (...) {
    // Works for values of any type, also int, but only while the exception is being handled. The
    // type_info itself outlives the handler, so the pointer may be returned.
    return abi::__cxa_current_exception_type();
  }
  return nullptr;
}

// Only warnings count: the same text at another level does not satisfy the test.
bool logged_warning(const mavu_base::log::Capture& logs, std::string_view text) {
  for (const auto& r : logs.records())
    if (r.level == mavu_base::log::Level::warn && r.message.find(text) != std::string::npos) return true;
  return false;
}

TEST_F(HandOver, ForeignExceptionsStillCleanUpAPictureSession) {
  for (const auto& f : kForeign) {
    SCOPED_TRACE(f.logged);
    mavu_base::log::Capture logs("debug");
    auto st = make();
    const auto pw = st->secrets().temp_password;
    // Set from inside the session, to prove that the row and the activity flag were there; without
    // that, finding them gone afterwards would show nothing.
    bool active_during = false;
    session_result = [&]() -> bool {
      active_during = st->remote_active() && st->status().sessions.size() == 1;
      f.raise();
      return false;
    };
    auto a = admitted(SessionKind::Control, "temporary password");
    const auto* type = thrown_by([&] { hand(st, a); });
    ASSERT_TRUE(type);
    // Compares the exact type, so an exception that was wrapped or replaced by a base class on the
    // way fails here.
    EXPECT_EQ(*type, f.type);
    EXPECT_TRUE(active_during);
    EXPECT_TRUE(st->status().sessions.empty());
    EXPECT_TRUE(st->peers_list().empty());
    EXPECT_FALSE(st->remote_active());  // so set-password is not refused as busy
    EXPECT_NE(st->secrets().temp_password, pw);
    const auto entries = st->resume_entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].deadline);  // running out, not held for ever
    EXPECT_TRUE(logged_warning(logs, f.logged));
  }
}

// The controller gone before its resume token reached it: the token runs
// out rather than stand for a session that never started, and the
// temporary password rotates as after every picture session.
TEST_F(HandOver, AResumeTokenThatCouldNotBeSentRunsOut) {
  auto st = make();
  auto p = parts();
  // The co_return after the throw is never reached, but it makes the lambda a coroutine, so the
  // error is raised when the send is awaited and not when it is called.
  p.send = [](mavu_agent::Admitted&, SessionMsg, std::optional<Text>) -> rt::awaitable<void> {
    throw mavu_base::Error("connection closed");
    co_return;
  };
  auto a = admitted(SessionKind::Control, "temporary password");
  const auto pw = st->secrets().temp_password;
  EXPECT_THROW(runtime.block_on(peer::hand_over(st, p, a)), mavu_base::Error);
  // The token is sent before the session starts, so a failed send means that the session part is
  // never called.
  EXPECT_FALSE(ran);
  EXPECT_FALSE(st->remote_active());
  const auto entries = st->resume_entries();
  // The entry exists although the send failed: the token is stored before it is sent.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].deadline);
  // The password that let it in is used up all the same.
  EXPECT_NE(st->secrets().temp_password, pw);
}

TEST_F(HandOver, ForeignExceptionsStillCleanUpAnExtraConnection) {
  for (const auto& f : kForeign) {
    SCOPED_TRACE(f.logged);
    mavu_base::log::Capture logs("debug");
    auto st = make();
    const auto pw = st->secrets().temp_password;
    bool active_during = false;
    auto p = parts();
    // Replaces the extra part, since Files does not go through the picture session. The activity
    // flag is read before throwing, because afterwards it has to be false again.
    p.extra = [&](mavu_agent::Admitted&, std::shared_ptr<mavu_host::HostEnv>, SessionKind) -> rt::awaitable<void> {
      active_during = st->remote_active();
      f.raise();
      co_return;
    };
    auto a = admitted(SessionKind::Files, "temporary password");
    const auto* type = thrown_by([&] { runtime.block_on(peer::hand_over(st, p, a)); });
    ASSERT_TRUE(type);
    EXPECT_EQ(*type, f.type);
    EXPECT_TRUE(active_during);
    EXPECT_TRUE(st->status().extra.empty());
    EXPECT_TRUE(st->peers_list().empty());
    EXPECT_FALSE(st->remote_active());
    // The password rotates although the connection failed, because it was the temporary password
    // that let this controller in.
    EXPECT_NE(st->secrets().temp_password, pw);
    EXPECT_TRUE(logged_warning(logs, f.logged));
  }
}

// Unlike picture sessions, which rotate it however the controller got in, a Files connection uses
// up the temporary password only when it was let in by it.
TEST_F(HandOver, ExtrasRotateOnlyForTheTemporaryPassword) {
  for (auto method : {std::string("temporary password"), std::string("account")}) {
    auto st = make();
    const auto pw = st->secrets().temp_password;
    auto a = admitted(SessionKind::Files, method, method == "account");
    hand(st, a);
    EXPECT_EQ(st->secrets().temp_password != pw, method == "temporary password") << method;
    EXPECT_TRUE(st->status().extra.empty());
  }
  // The list is not cleared between the two cases, so both connections show up here.
  EXPECT_EQ(extras, (std::vector<SessionKind>{SessionKind::Files, SessionKind::Files}));
}

// The rows go to the local interfaces, so their path and kind read in the
// interface language, not in the English of the peer-facing texts.
TEST_F(HandOver, RowLabelsInTheInterfaceLanguage) {
  struct Case {
    const char* lang;
    const char* punched;
    const char* relay_proxy;
    const char* files;
  } cases[] = {
      {"de", "P2P (NAT-Durchdringung)", "Relay (über lokalen Proxy)", "Dateien übertragen"},
      {"fr", "P2P (traversée NAT)", "Relais (via un proxy local)", "Transférer des fichiers"},
      {"en", "P2P (punched)", "Relay (via local proxy)", "Transfer files"},
  };
  // The locale is set for the whole process. The destructor puts English back even when an ASSERT
  // leaves the test early, so later tests do not read German or French labels.
  struct English {
    ~English() { mavu_i18n::set_locale("en", mavu_base::Env::table({})); }
  } restore;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    // The call returns the language really in use; a fallback would make the label checks below
    // meaningless.
    ASSERT_EQ(mavu_i18n::set_locale(c.lang, mavu_base::Env::table({})), c.lang);
    auto st = make();
    // Copied while the connection is open, because its row is gone once hand_over has returned.
    std::optional<mavu_proto::ipc::SessionInfo> picture, extra;
    auto p = parts();
    p.session = [&](mavu_agent::Admitted&, std::shared_ptr<mavu_host::HostEnv>,
                    mavu_host::session::SessionOptions) -> rt::awaitable<bool> {
      picture = st->status().sessions.at(0);
      co_return false;
    };
    p.extra = [&](mavu_agent::Admitted&, std::shared_ptr<mavu_host::HostEnv>, SessionKind) -> rt::awaitable<void> {
      extra = st->status().extra.at(0);
      co_return;
    };
    auto control = admitted(SessionKind::Control, "temporary password");
    runtime.block_on(peer::hand_over(st, p, control));  // no path finder: the punched default
    // Set only after the first hand-over, which had to run without it. The part returns a text
    // key, and the row must show its translation, in English "Relay (via local proxy)".
    p.path = [](const mavu_agent::Admitted&) { return std::string("route-relay-proxy"); };
    auto files = admitted(SessionKind::Files, "temporary password");
    runtime.block_on(peer::hand_over(st, p, files));
    ASSERT_TRUE(picture && extra);
    EXPECT_EQ(picture->path, c.punched);
    EXPECT_EQ(picture->what, "");  // a picture session names no kind
    EXPECT_EQ(extra->path, c.relay_proxy);
    EXPECT_EQ(extra->what, c.files);
  }
}

TEST_F(HandOver, HeldControllerIsRefusedUnlessItClickedWithItsAccount) {
  auto st = make();
  const auto t = st->track_peer("987 654 321", key(7), true);  // owners hold account controllers off
  ASSERT_EQ(st->end_by_owner(key(7), std::string("Phone")), 1u);
  // The hold must outlast the connection it was set on, so the peer is untracked before it is
  // checked.
  st->untrack_peer(t);
  ASSERT_TRUE(st->held(key(7)));
  auto a = admitted(SessionKind::Control, "approval");
  EXPECT_THROW(hand(st, a), mavu_base::Error);
  EXPECT_FALSE(ran);
  auto b = admitted(SessionKind::Control, "account", true);
  // Here the controller comes with its account and the user's own click, which is what lifts the
  // hold; the approval above does neither.
  b.user_initiated = true;
  b.hello.mode = mavu_proto::AuthMode::Account;
  hand(st, b);
  EXPECT_TRUE(ran);
  EXPECT_FALSE(st->held(key(7)));  // lifted
}

TEST_F(HandOver, PreviousSessionThatStaysOpen) {
  auto st = make();
  mavu_proto::ipc::SessionInfo row;
  row.peer_id = "987 654 321";
  st->add_session(row);  // never removed: its end is ignored
  auto a = admitted(SessionKind::Control, "approval");
  auto p = parts();
  p.stale_poll = 0ms;  // the polls themselves are not what this checks
  auto task = runtime.spawn(peer::hand_over(st, p, a));
  EXPECT_THROW(runtime.block_on(task.join()), mavu_base::Error);
  // The refused controller gets a Close and nothing more: no resume token goes out while the
  // earlier session still stands.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ps::Close>(sent[0]));
  EXPECT_FALSE(ran);
}

// Bound to an account, every kind but Manage leaves one record: the picture
// session with its id as what the owner can stop and a resume window after
// an interruption, the others never resumable. Manage leaves nothing but
// the recheck.
TEST_F(HandOver, ConnectionRecordsByKind) {
  // The columns are the kind, whether the session ends by an interruption, whether a record is
  // left and whether that record has a resume window. Control appears twice to show that the
  // window depends on the interruption and not on the kind.
  struct Case {
    SessionKind kind;
    bool interrupted;
    bool record;
    bool resume_window;
  } cases[] = {
      {SessionKind::Control, false, true, false}, {SessionKind::Control, true, true, true},
      {SessionKind::View, true, true, true},      {SessionKind::Ports, false, true, false},
      {SessionKind::Manage, false, false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    Config cfg;
    cfg.account = mavu_account::Binding{"01234567-89ab-cdef-0123-456789abcdef", "o@x"};
    auto st = make(cfg);
    // A log file of its own: the previous case's records stay out.
    auto log = std::make_shared<mavu_agent::connlog::Log>(dir / ("connections-" + std::to_string(n++) + ".json"), clock);
    int rechecks = 0, manages = 0;
    // Looked up while the session runs, since the finished record no longer has a killer.
    std::optional<std::uint64_t> killer_during;
    auto p = parts();
    p.connlog = log;
    p.recheck = [&] { ++rechecks; };
    p.manage = [&](mavu_agent::Admitted&) -> rt::awaitable<void> {
      ++manages;
      co_return;
    };
    p.session = [&](mavu_agent::Admitted&, std::shared_ptr<mavu_host::HostEnv>,
                    mavu_host::session::SessionOptions o) -> rt::awaitable<bool> {
      // The records are read under the log's own mutex. There is no co_await before the end of the
      // block, so the lock is not held across a suspension.
      std::lock_guard lk(log->mu);
      for (auto& r : log->saved.recs)
        if (r.killer)
          if (auto* s = std::get_if<mavu_agent::connlog::Killer::Session>(&r.killer->what))
            if (s->id == o.session_id) killer_during = s->id;
      co_return c.interrupted;
    };
    auto a = admitted(c.kind, "account", true);
    runtime.block_on(peer::hand_over(st, p, a));
    // The recheck runs once for each kind, Manage included.
    EXPECT_EQ(rechecks, 1);
    EXPECT_EQ(manages, c.kind == SessionKind::Manage ? 1 : 0);
    std::lock_guard lk(log->mu);
    ASSERT_EQ(log->saved.recs.size(), c.record ? 1u : 0u);
    if (!c.record) continue;
    const auto& r = log->saved.recs[0];
    EXPECT_EQ(r.ev.kind, std::string(mavu_agent::connlog::kind_name(c.kind)));
    EXPECT_FALSE(r.open());
    EXPECT_FALSE(r.killer);
    EXPECT_EQ(r.resume_until.has_value(), c.resume_window);
    // Only the picture kinds offer a session id to stop; for Ports and Manage the session part
    // never runs and this stays empty.
    EXPECT_EQ(killer_during.has_value(), c.kind == SessionKind::Control || c.kind == SessionKind::View);
  }
}

TEST_F(HandOver, ManageNeedsTheSameAccount) {
  auto st = make();
  int manages = 0;
  auto p = parts();
  p.manage = [&](mavu_agent::Admitted&) -> rt::awaitable<void> {
    ++manages;
    co_return;
  };
  // Approved, but not of the same account: the approval alone is not enough for Manage, and the
  // refusal comes before the manage part is called.
  auto a = admitted(SessionKind::Manage, "approval", false);
  EXPECT_THROW(runtime.block_on(peer::hand_over(st, p, a)), mavu_base::Error);
  EXPECT_EQ(manages, 0);
  EXPECT_TRUE(st->status().extra.empty());
}

TEST(SessionOptions, FromTheSettings) {
  // Without settings the defaults apply: 60 frames a second and 50,000,000 bits a second.
  Config c;
  EXPECT_EQ(peer::session_options(c).fps, 60u);
  EXPECT_EQ(peer::session_options(c).max_bitrate, 50'000'000u);
  c.fps = 30;
  // Given in kilobits and turned into bits: 8000 × 1000 = 8,000,000.
  c.bitrate_kbps = 8000;
  EXPECT_EQ(peer::session_options(c).fps, 30u);
  EXPECT_EQ(peer::session_options(c).max_bitrate, 8'000'000u);
  // 5,000,000 × 1000 = 5,000,000,000 exceeds the 32-bit maximum of 4,294,967,295, so the result is
  // capped there instead of wrapping round to a small bitrate.
  c.bitrate_kbps = 5'000'000;  // the product does not fit in 32 bits
  EXPECT_EQ(peer::session_options(c).max_bitrate, 4'294'967'295u);
}

}  // namespace

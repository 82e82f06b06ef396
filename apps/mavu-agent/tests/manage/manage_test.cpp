// Manage connections and account admission end to end: the agent state
// behind the real accept path, test controllers over QUIC on loopback with
// certificates of a test issuer.
#include "mavu_base/gcc_warnings.hpp"
// g++ 12 pairs the operator delete of Asio's coroutine frames with the
// aligned_alloc it inlines from their operator new, a false positive; the
// region starts before the includes, whose coroutines it covers too.
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>

#include "mavu_account/client.hpp"
#include "mavu_account/device.hpp"
#include "mavu_agent/accept.hpp"
#include "mavu_agent/account.hpp"
#include "mavu_agent/connlog.hpp"
#include "mavu_agent/manage.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_net/mux.hpp"
#include "mavu_net/tls_config.hpp"
#include "mavu_proto/manage.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/fake_account.hpp"
#include "mavu_testing/test_controller.hpp"
#include "state/fixture.hpp"

namespace {

using namespace state_test;
namespace rt = mavu_rt;
namespace cert = mavu_account::cert;
namespace cl = mavu_agent::connlog;
namespace manage = mavu_agent::manage;
namespace mm = mavu_proto::manage;
using mavu_agent::Admitted;
using mavu_proto::AccountReject;
using mavu_proto::AuthMode;
using mavu_proto::SessionKind;
using mavu_testing::AuthEnd;
using mavu_testing::TestController;

// The constructor binds the configuration to this user id and issue() writes the same id into
// certificates, so the two must stay equal.
const std::string kUser = "01234567-89ab-cdef-0123-456789abcdef";
// issue() counts its validity window from this second: 60 s before it to 3600 s after, so
// 1'699'999'940 to 1'700'003'600.
constexpr std::uint64_t kNow = 1'700'000'000;

// The same byte gives the same key on every call, so a test can name a controller by a small
// number. attempt() fills its secret the same way, which makes identity_of(plan.who) the key the
// host sees. Seed 1 is the issuer's, so controllers use others.
mavu_crypto::Identity identity_of(std::uint8_t b) {
  std::array<std::uint8_t, 32> seed;
  seed.fill(b);
  return mavu_crypto::Identity::from_secret(seed);
}

// What one controller did and saw.
struct Plan {
  std::uint8_t who = 2;  // the controller's identity seed
  // Names the pending entry as well as the hello. Tests that connect several times give each
  // attempt its own number.
  std::uint64_t session = 1000;
  AuthMode mode = AuthMode::Account;
  SessionKind kind = SessionKind::Manage;
  std::string name = "Test controller";
  // When false, once() sends the bytes 1, 2, 3 in place of an issued certificate.
  bool with_cert = true;
  std::optional<mm::ManageMsg> request;  // none: silent after the verdict
  std::vector<std::string> guesses;      // the password method
  bool refused_early = false;            // a refusal comes right after the hello
  // Set once the controller has read the verdict.
  std::shared_ptr<std::atomic<bool>> verdict_read;
};
// Filled in by attempt() in the order of the fields. After a refusal, or without a request, the
// answer stays empty and nothing_after stays false, so check the verdict before reading either.
struct Seen {
  AuthEnd end;
  std::optional<mm::ManageMsg> answer;
  bool nothing_after = false;  // the host ended without answering
  std::optional<mavu_net::quic::CloseReason> closed;
};

// Both ends of a connection run in one process: once() spawns host_once() for the accept path and
// drives attempt() as the controller, over a real QUIC endpoint. The accept path calls the
// hand_over hook, which records the admission and serves Manage requests against the shared state.
// Tests set up that state beforehand and inspect it afterwards.
struct ManageTest : StateFixture {
  mavu_base::log::Capture logs{"info"};
  // Declared before the service, whose constructor takes it.
  mavu_testing::TestCa ca;
  mavu_testing::FakeAccountService svc{ca, "testproj"};
  // Not given the fixture's manual clock: advancing that clock moves the waits of the agent state,
  // while the timeouts in once() are there to stop a real hang.
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 3, .max_blocking_threads = 4, .name = "manage-test"}};
  // Its public key is registered under number 5, the number issue() writes into certificates.
  mavu_crypto::Identity issuer = identity_of(1);
  std::shared_ptr<st::AgentState> st;
  std::shared_ptr<cl::Log> log;
  std::shared_ptr<mavu_net::node::Node> node;
  // Shared with the accept context, so an entry that attempt() inserts is visible to the host's
  // side.
  mavu_agent::PendingMap pending = std::make_shared<mavu_agent::PendingRequests>();
  std::shared_ptr<mavu_agent::AcceptContext> cx;
  // Read at each hand-over, so a test may replace the picture callback between two connections.
  manage::Options manage_options;
  // Atomic because the callback can run on a runtime thread while the test thread reads or resets
  // the count.
  std::atomic<int> pictures_taken{0};
  // The last admitted controller, as the hand-over saw it.
  std::mutex mu;
  // Guarded by mu; empty until the first hand-over and overwritten by later ones.
  std::optional<std::pair<std::string, bool>> admitted;  // method, same account

  // The account environment, issuers and connection log are set through free functions and would
  // outlast this object, so the destructor resets them. The configuration is saved before the
  // state is made from the same values, so file and memory start out equal.
  ManageTest() {
    env_vars["MAVU_AGENT_DATA"] = dir.path().string();
    mavu_net::http::trust_test_roots(ca.cert_pem());
    mavu_account::testing::set_account_env(
        mavu_base::Env::table({{"MAVU_ACCOUNT_URL", svc.base()}, {"MAVU_ACCOUNT_ID", "testproj"}}));
    mavu_account::testing::reset_account_globals();
    cert::testing::set_issuers(std::vector<cert::Issuer>{{5, issuer.public_key()}});
    Config c;
    c.account = mavu_account::Binding{kUser, "o@example.com"};
    c.save(mavu_base::Env::table(env_vars));
    st = make(c);
    st->update([](mavu_proto::ipc::StatusInfo& s) { s.device_id = "111 222 333"; });
    log = std::make_shared<cl::Log>(dir / "connections.json", clock);
    cl::testing::use_log(log);
    // The callback captures its own shared pointer to the log, so it stays valid however long the
    // state keeps it.
    st->connlog_over = [l = log](const Key32& k) { cl::over(*l, k); };
    svc.set("/functions/v1/device-event", mavu_testing::FakeAccountService::json(200, R"({"bound":true})"));

    // Nothing is awaited here; co_return alone makes this a coroutine, so the node is created
    // inside the runtime. The captured pointer lives in the lambda object, which therefore has to
    // outlast the block_on call below.
    auto make_node = [this]() -> rt::awaitable<void> {
      std::vector<mavu_crypto::Bytes> alpn;
      for (auto& p : mavu_proto::protocol_ids()) alpn.emplace_back(p.begin(), p.end());
      node = mavu_net::node::Node::create(identity, 0, alpn, mavu_base::Env::table({}));
      co_return;
    };
    runtime.block_on(make_node());
    cx = std::make_shared<mavu_agent::AcceptContext>();
    cx->node = node;
    cx->host = mavu_agent::state_host(st);
    cx->pending = pending;
    cx->gate = std::make_shared<mavu_core::auth::DerivationGate>(2);
    cx->hooks = mavu_agent::account_accept_hooks(st);
    // The Wallpaper test relies on this id 77 and on there being four bytes; change them together.
    manage_options.picture = [this]() -> manage::Picture {
      ++pictures_taken;
      return std::pair<std::uint64_t, std::vector<std::uint8_t>>{77, {0xff, 0xd8, 0xff, 0xd9}};
    };
    // What the session hand-over does with a Manage connection; other kinds
    // end at once, as no session is served here.
    cx->hooks.hand_over = [this](Admitted& adm) -> rt::awaitable<void> {
      {
        // The lock's scope ends before the first co_await. A coroutine may resume on another
        // thread, and a mutex has to be unlocked by the thread that locked it.
        std::lock_guard lk(mu);
        admitted = {adm.method, adm.same_account};
      }
      if (adm.hello.kind == SessionKind::Manage) {
        auto serving = manage::serve(st, adm.conn, adm.tx, adm.rx, adm.peer_key, adm.hello.name, manage_options);
        co_await std::move(serving);
        co_return;
      }
      // Awaited before the close, because closing a QUIC connection abandons data still on its
      // way, and the controller has yet to read its verdict.
      co_await manage::delivered(adm.tx);
      adm.conn.close(0, "bye");
    };
  }
  ~ManageTest() override {
    // The captured log is printed for failed tests alone, to keep passing runs quiet.
    if (HasFailure())
      for (auto& l : logs.lines()) std::cerr << l << "\n";
    // Shutting the node down needs a running runtime. This body runs before the members are
    // destroyed, so the runtime is still there.
    runtime.block_on(node->shutdown());
    cl::testing::use_log(nullptr);
    cert::testing::set_issuers(std::nullopt);
    mavu_account::testing::set_account_env(std::nullopt);
    mavu_account::testing::reset_account_globals();
  }

  // The node was created with port 0, which lets the system pick a free one, so the real port has
  // to be asked for.
  mavu_net::SocketAddr addr() const { return mavu_net::SocketAddr::v4({127, 0, 0, 1}, node->port()); }

  // Builds a certificate by hand: label, SHA-256 of the project name, user id, subject key, start
  // and end times, issuer number, then the signature. The order and widths are part of what is
  // signed, so a changed field has to change wherever certificates are parsed too.
  mavu_crypto::Bytes issue(const Key32& subject) {
    const std::string_view label = "mavu-ctl-cert-v1";
    mavu_crypto::Bytes b(label.begin(), label.end());
    b.reserve(cert::kCertSize);
    // The same project name as MAVU_ACCOUNT_ID in the constructor; the hash ties the certificate
    // to that project.
    auto ph = mavu_crypto::sha256(mavu_crypto::as_bytes(std::string_view("testproj")));
    b.insert(b.end(), ph.begin(), ph.end());
    auto uid = *mavu_account::user_id_bytes(kUser);
    b.insert(b.end(), uid.begin(), uid.end());
    b.insert(b.end(), subject.begin(), subject.end());
    // Both times are written as 8 bytes, lowest byte first. The end time 1'700'003'600 is
    // 0x6553FF10 and becomes 10 ff 53 65 00 00 00 00.
    for (auto v : {kNow - 60, kNow + 3600})
      for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    b.push_back(5);
    // Signed before the signature is appended, so it covers every byte up to and including the
    // issuer number.
    auto sig = issuer.sign(b);
    b.insert(b.end(), sig.begin(), sig.end());
    return b;
  }

  // The host's side of one connection, as the connection task runs it:
  // handle_peer's error text ("ok" for a normal return).
  static rt::awaitable<std::string> host_once(std::shared_ptr<mavu_agent::AcceptContext> cx) {
    auto next = cx->node->endpoint()->accept();
    auto conn = co_await std::move(next);
    if (!conn) co_return "no connection";
    cx->pending->mark_address(mavu_net::mux::canonical(conn->remote_address()));
    std::string result = "ok";
    // An agent error becomes the returned text, which tests compare word for word. Other exception
    // types pass through and surface at the join.
    try {
      auto h = mavu_agent::handle_peer(*cx, *conn);
      co_await std::move(h);
    } catch (const mavu_base::Error& e) {
      result = e.to_string();
    }
    // Reached after success and after an agent error, so attempt() does not wait for a close that
    // never comes. Where the host has already closed with a reason such as "done", the controller
    // still sees that first one.
    conn->close(0, "");
    co_return result;
  }

  // The request travels encoded: the plan's variant stays out of the coroutine frame.
  static rt::awaitable<Seen> attempt(mavu_net::SocketAddr host, mavu_agent::PendingMap pending, Plan plan,
                                     mavu_crypto::Bytes certificate, std::optional<mavu_proto::Bytes> request) {
    mavu_testing::ControllerOptions opts;
    opts.identity_secret = std::array<std::uint8_t, 32>{};
    opts.identity_secret->fill(plan.who);
    opts.name = plan.name;
    opts.limit = std::chrono::seconds(15);
    auto connecting = TestController::connect(host, opts);
    auto ctl = co_await std::move(connecting);
    // The peer info comes from the live connection, so this cannot be done earlier. It has to
    // precede the hello, so that the entry exists before the host can read a hello naming the
    // session.
    pending->insert(mavu_agent::Pending(ctl->peer_info(plan.session), plan.mode));
    co_await ctl->open_control();
    co_await ctl->hello(plan.session, plan.mode, plan.kind);
    Seen seen;
    // The host refuses without waiting for credentials here, so the verdict is read directly and
    // neither certificate nor password is offered.
    if (plan.refused_early) {
      mavu_testing::AuthEnd so_far;  // named: a defaulted class argument of a coroutine trips g++ 12
      auto reading = ctl->verdict(so_far);
      seen.end = co_await std::move(reading);
    } else if (plan.mode == AuthMode::Account) {
      seen.end = co_await ctl->account(std::move(certificate));
    } else {
      mavu_testing::PasswordPlan p;
      p.guesses = plan.guesses;
      seen.end = co_await ctl->password(p);
    }
    if (plan.verdict_read) plan.verdict_read->store(true);
    // A refused controller sends nothing more and goes straight to waiting for the close.
    if (seen.end.accepted() && request) {
      auto sending = ctl->send_frame(std::move(*request));
      co_await std::move(sending);
      try {
        auto frame = co_await ctl->recv_frame();
        if (frame) {
          seen.answer = mavu_proto::decode<mm::ManageMsg>(*frame);
        } else {
          // The stream ended in order, without a frame.
          seen.nothing_after = true;
        }
      } catch (const mavu_base::Error&) {
        seen.nothing_after = true;  // closed under the read
      }
    }
    // Awaited on each path, so an attempt finishes once the connection is closed; a host that
    // keeps it open shows up as a timeout in the caller.
    seen.closed = co_await ctl->closed();
    co_return seen;
  }

  // One controller against one run of the host's side.
  std::pair<Seen, std::string> once(Plan plan) {
    const Key32 subject = identity_of(plan.who).public_key();
    auto certificate = plan.with_cert ? issue(subject) : mavu_crypto::Bytes{1, 2, 3};
    // Spawned first, because attempt() below blocks the test thread and needs a host that accepts
    // meanwhile.
    auto h = runtime.spawn(host_once(cx));
    std::optional<mavu_proto::Bytes> request;
    if (plan.request) request = mavu_proto::encode_value(*plan.request);
    plan.request.reset();
    // The timeouts turn a hung side into a failed test. The controller is run to its end before
    // the host's result is collected.
    auto seen = runtime.block_on(
        rt::timeout(std::chrono::seconds(40), attempt(addr(), pending, plan, certificate, std::move(request))));
    auto err = runtime.block_on(rt::timeout(std::chrono::seconds(40), h.join()));
    return {seen, err};
  }

  // A viewing session of another controller, as the session hand-over
  // registers one.
  struct Viewer {
    // The session row and the tracked peer are separate entries in the state: id goes to
    // remove_session, tracked to untrack_peer.
    std::uint64_t id = 0;
    std::uint64_t tracked = 0;
    std::shared_ptr<mavu_host::session::EndSignal> end;
  };
  // No connection is opened; the viewer exists as state entries, and its end signal tells whether
  // something ended it.
  Viewer viewer(std::uint8_t who, std::string peer_id, bool account) {
    mavu_proto::ipc::SessionInfo row;
    row.peer_id = peer_id;
    row.peer_name = "Viewer " + peer_id;
    row.via = account ? "account" : "approval";
    Viewer v;
    v.end = st->add_session(row);
    // Nothing here assigns the row's id, so it is read after add_session and not before.
    v.id = row.id;
    v.tracked = st->track_peer(peer_id, identity_of(who).public_key(), account);
    return v;
  }

  static std::uint32_t ended(const Seen& s) {
    EXPECT_TRUE(s.answer);
    // 999 is a count no test expects, so a missing or wrong answer also fails the caller's
    // comparison.
    if (!s.answer) return 999;
    auto* e = std::get_if<mm::Ended>(&*s.answer);
    EXPECT_NE(e, nullptr);
    return e ? e->count : 999;
  }
  // Empty both for no answer and for an answer of another type; callers assert on it before use.
  static std::optional<mm::Picture> picture(const Seen& s) {
    if (!s.answer) return std::nullopt;
    auto* p = std::get_if<mm::Picture>(&*s.answer);
    return p ? std::optional(*p) : std::nullopt;
  }
  // Searches everything captured since the fixture was built, so a line from an earlier attempt in
  // the same test matches too.
  bool logged(std::string_view text) {
    for (auto& l : logs.lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST(ManageLabel, ControlCharactersGoAndLengthIsCut) {
  // 64 replacement characters take 192 bytes and the 70 two-byte letters take 140, which separates
  // a limit in characters from one in bytes.
  std::string replacements, wide;
  for (int i = 0; i < 64; ++i) replacements += "\xef\xbf\xbd";
  for (int i = 0; i < 70; ++i) wide += "\xc3\xa9";
  struct Case {
    std::string name, label;
  };
  // The first case drops the newline before cutting: 5 letters of "Phone" plus 59 of the 80 make
  // 64. The 70 stray bytes become one replacement character apiece and are then cut to 64.
  for (const auto& c : std::vector<Case>{
           {"Phone\n" + std::string(80, 'a'), "Phone" + std::string(59, 'a')},
           {"\n" + std::string(80, 'a'), std::string(64, 'a')},
           {"Tab\there\x7f", "Tabhere"},
           {"C1 \xc2\x85 gone, \xc2\xa0 kept", "C1  gone, \xc2\xa0 kept"},
           {std::string(100, 'x'), std::string(64, 'x')},
           {std::string(70, '\xc3'), replacements},  // not UTF-8
           {wide, wide.substr(0, 128)},               // 64 characters, not 64 bytes
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(manage::label(c.name), c.label);
  }
}

TEST_F(ManageTest, CertificateAdmitsSameAccountAndManagePassesWithControlOff) {
  Plan control;
  control.kind = SessionKind::Control;
  auto [seen, err] = once(control);
  EXPECT_EQ(err, "ok");
  EXPECT_TRUE(seen.end.accepted());
  {
    std::lock_guard lk(mu);
    ASSERT_TRUE(admitted);
    EXPECT_EQ(admitted->first, "account");
    EXPECT_TRUE(admitted->second);
  }

  // A certificate of another key is refused.
  Plan stranger = control;
  stranger.session = 1001;
  stranger.with_cert = false;
  auto [bad, bad_err] = once(stranger);
  EXPECT_FALSE(bad.end.accepted());
  EXPECT_EQ(bad.end.account_reject, AccountReject::BadCert);

  mavu_agent::account::set_control(*st, false);
  // The certificate is as good as in the first attempt; the switched-off control setting alone
  // turns the verdict into Disabled.
  Plan off = control;
  off.session = 1002;
  auto [disabled, disabled_err] = once(off);
  EXPECT_FALSE(disabled.end.accepted());
  EXPECT_EQ(disabled.end.account_reject, AccountReject::Disabled);

  // The account's owner still manages this computer.
  Plan manage_plan;
  // Keeps the default kind Manage, which is what lets it through while control is off.
  manage_plan.session = 1003;
  manage_plan.request = mm::EndOthers{};
  auto [managed, managed_err] = once(manage_plan);
  EXPECT_EQ(managed_err, "ok");
  EXPECT_TRUE(managed.end.accepted());
  EXPECT_EQ(ended(managed), 0u) << "only the requester is connected";
  ASSERT_TRUE(managed.closed);
  EXPECT_EQ(managed.closed->code, 0u);
  EXPECT_EQ(managed.closed->reason, "done");
}

TEST_F(ManageTest, EndAndEndOthers) {
  // One viewer came through the account and one by approval, to show that ending does not depend
  // on how a controller got in.
  auto a = viewer(3, "333 333 333", true);
  auto b = viewer(4, "444 444 444", false);
  const Key32 key_a = identity_of(3).public_key();

  Plan end_a;
  // The newline checks that the name goes through label(): the end reason and the hold below both
  // read "Owner'sPhone".
  end_a.name = "Owner's\nPhone";
  end_a.request = mm::End{key_a};
  auto [seen, err] = once(end_a);
  EXPECT_EQ(err, "ok");
  EXPECT_EQ(ended(seen), 1u);
  EXPECT_TRUE(a.end->ended());
  ASSERT_TRUE(a.end->reason());
  EXPECT_EQ(*a.end->reason(), mavu_proto::text::Text("host-ended-by-device", {{"device", "Owner'sPhone"}}));
  EXPECT_FALSE(b.end->ended());
  // Ending a controller also puts its key on hold, with the name of the device that asked as the
  // reason.
  auto holds = st->holds_list();
  ASSERT_EQ(holds.size(), 1u);
  EXPECT_EQ(holds[0].key, key_a);
  EXPECT_EQ(holds[0].reason, "Owner'sPhone");
  EXPECT_TRUE(logged("connection ended from another device of the account"));
  EXPECT_TRUE(logged("Viewer 333 333 333"));

  // A key without a connection: 0, and the log names the key.
  Plan nobody;
  nobody.session = 1001;
  nobody.request = mm::End{key(0x5a)};
  auto [none, none_err] = once(nobody);
  EXPECT_EQ(none_err, "ok");
  EXPECT_EQ(ended(none), 0u);
  const Key32 k5a = key(0x5a);
  EXPECT_TRUE(logged("peer=\"" + mavu_crypto::to_hex(mavu_crypto::ByteView(k5a.data(), k5a.size()))));
  // a's session winds down in its own task.
  st->remove_session(a.id);
  st->untrack_peer(a.tracked);

  // Every other controller ends; the requester's own session survives.
  auto mine = viewer(2, "987 654 321", true);
  auto c = viewer(6, "666 666 666", true);
  Plan others;
  others.session = 1002;
  others.request = mm::EndOthers{};
  auto [rest, rest_err] = once(others);
  EXPECT_EQ(rest_err, "ok");
  EXPECT_EQ(ended(rest), 2u) << "b and c";
  EXPECT_TRUE(b.end->ended());
  EXPECT_TRUE(c.end->ended());
  EXPECT_FALSE(mine.end->ended()) << "the requester survives";
  ASSERT_TRUE(rest.closed);
  EXPECT_EQ(rest.closed->reason, "done");
}

TEST_F(ManageTest, Wallpaper) {
  struct Case {
    const char* what;
    bool share;
    std::uint64_t known;
    std::uint64_t id;
    std::size_t bytes;
    int taken;
  };
  std::uint64_t session = 2000;
  // A controller that knows no picture gets id 77 with its 4 bytes. One that already knows 77 gets
  // the id without bytes, though the picture is still taken once to learn its id. With sharing
  // off, the callback is not called at all.
  for (auto c : {Case{"new picture", true, 0, 77, 4, 1}, Case{"current picture", true, 77, 77, 0, 1},
                 Case{"sharing off", false, 77, 0, 0, 0}}) {
    SCOPED_TRACE(c.what);
    {
      // Held for the assignment alone: keeping it through once() could block the host's tasks when
      // they read the configuration.
      std::lock_guard lk(st->config_mu);
      st->config.share_wallpaper = c.share;
    }
    pictures_taken = 0;
    Plan p;
    p.session = session++;
    p.request.emplace(mm::Wallpaper{c.known});
    auto [seen, err] = once(p);
    EXPECT_EQ(err, "ok");
    auto pic = picture(seen);
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->id, c.id);
    EXPECT_EQ(pic->jpeg.size(), c.bytes);
    EXPECT_EQ(pictures_taken, c.taken);
  }

  // No picture, or a capture that fails: id 0, not an error.
  {
    std::lock_guard lk(st->config_mu);
    st->config.share_wallpaper = true;
  }
  // The controller claims to know picture 5; the answer has to carry 0 and not echo that id.
  for (bool throws : {false, true}) {
    manage_options.picture = [throws]() -> manage::Picture {
      if (throws) throw std::runtime_error("no screen");
      return std::nullopt;
    };
    Plan p;
    p.session = session++;
    p.request.emplace(mm::Wallpaper{5});
    auto [seen, err] = once(p);
    EXPECT_EQ(err, "ok");
    auto pic = picture(seen);
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->id, 0u);
    EXPECT_TRUE(pic->jpeg.empty());
  }
}

TEST_F(ManageTest, AnswersSentAsRequestsGetNoReply) {
  auto a = viewer(3, "333 333 333", true);
  std::uint64_t session = 3000;
  // Ended and Picture are what the host sends. Coming from a controller they end the connection
  // with an error, and the viewer has to stay untouched.
  for (mm::ManageMsg m : {mm::ManageMsg{mm::Ended{4}}, mm::ManageMsg{mm::Picture{1, {1, 2}}}}) {
    Plan p;
    p.session = session++;
    p.request = m;
    auto [seen, err] = once(p);
    EXPECT_EQ(err, "manage: not a request");
    EXPECT_FALSE(seen.answer);
    EXPECT_TRUE(seen.nothing_after);
  }
  EXPECT_FALSE(a.end->ended());
}

TEST_F(ManageTest, SilenceIsClosedWithNoRequest) {
  Plan silent;
  silent.name = "Quiet\tPad";
  // attempt() receives a copy of the plan, but the shared pointer leads both copies to the same
  // flag.
  silent.verdict_read = std::make_shared<std::atomic<bool>>(false);
  // once() would block until both sides are done, while this test has to move the clock in
  // between, so the two sides are spawned separately.
  auto h = runtime.spawn(host_once(cx));
  const Key32 subject = identity_of(silent.who).public_key();
  auto seen_job = runtime.spawn(attempt(addr(), pending, silent, issue(subject), std::nullopt));
  // The request wait runs on the state's clock; the controller reads its
  // verdict first, or the close at the deadline could overtake it.
  ASSERT_TRUE(mavu_testing::eventually([&] { return clock->watchers() > 0 && silent.verdict_read->load(); },
                                       std::chrono::seconds(20)));
  // The limit is 10'000 ms: at 9999 the host still waits, and the next millisecond ends it.
  clock->advance(std::chrono::milliseconds(9999));
  EXPECT_FALSE(h.is_finished());
  clock->advance(std::chrono::milliseconds(1));
  auto err = runtime.block_on(rt::timeout(std::chrono::seconds(20), h.join()));
  auto seen = runtime.block_on(rt::timeout(std::chrono::seconds(20), seen_job.join()));
  EXPECT_EQ(err, "manage: no request from QuietPad");
  EXPECT_TRUE(seen.end.accepted());
  ASSERT_TRUE(seen.closed);
  EXPECT_EQ(seen.closed->code, 0u);
  EXPECT_EQ(seen.closed->reason, "no request");
}

TEST_F(ManageTest, HeldOffControllerIsTurnedAway) {
  const Key32 ended_key = identity_of(3).public_key();
  // Tracking the key is enough for end() to count 1; no session row is needed.
  st->track_peer("333 333 333", ended_key, true);
  EXPECT_EQ(manage::end(*st, ended_key, "Phone"), 1u);
  Plan again;
  again.who = 3;
  again.kind = SessionKind::Control;
  // The hold is checked before authentication, so the controller reads its refusal without sending
  // a certificate.
  again.refused_early = true;
  auto [seen, err] = once(again);
  EXPECT_EQ(err, "session 1000: the owner disconnected this device, and nobody clicked to connect since");
  EXPECT_FALSE(seen.end.accepted());
  ASSERT_TRUE(seen.end.reason);
  EXPECT_EQ(seen.end.reason->key, "agent-held");
  ASSERT_TRUE(seen.closed);
  EXPECT_EQ(seen.closed->code, 3u);
  EXPECT_EQ(seen.closed->reason, "ended by the owner: Phone");
}

TEST_F(ManageTest, OwnerEndThroughTheService) {
  const auto env = mavu_base::Env::table(env_vars);
  {
    std::lock_guard lk(st->config_mu);
    st->config.set_fixed_password("fixed pass");
    st->config.save(env);
  }
  // Set by hand so that the check for false further down proves the flag was cleared.
  st->update([](mavu_proto::ipc::StatusInfo& s) { s.has_fixed_password = true; });

  // A controller that came in with the permanent password, with a session.
  const Key32 who = identity_of(7).public_key();
  auto session = viewer(7, "987 654 321", false);
  // Issued up front so the test can show that ending the connection also voids the way back in
  // without a password.
  const Key32 token = st->issue_resume(who, false);
  cl::Details d;
  d.addr = *mavu_net::SocketAddr::parse("127.0.0.1:5000");
  d.method = "permanent password";
  d.name = "Laptop";
  d.key = who;
  d.device_id = 987654321;
  d.kind = SessionKind::Control;
  auto rec = cl::start(*st, d);
  ASSERT_TRUE(rec);
  // Links the log record to the session row, so that ending the record by its reference can reach
  // the live session.
  rec->set_killer(cl::Killer{cl::Killer::Session{session.id}});

  // The service's reply lists this record's reference under "end"; handling that reply during the
  // flush is what ends the session.
  svc.push("/functions/v1/device-event",
           mavu_testing::FakeAccountService::json(200, R"({"bound":true,"end":[")" + rec->ref() + R"("]})"));
  auto out = runtime.block_on(cl::flush(st, log));
  EXPECT_FALSE(out.error);
  EXPECT_TRUE(session.end->ended()) << "the session ends";
  EXPECT_FALSE(st->take_resume(token, who)) << "its resume token is refused";
  EXPECT_FALSE(st->status().has_fixed_password);
  // Loaded afresh from disk, because a password cleared in memory alone would come back at the
  // next start.
  EXPECT_FALSE(Config::load(env).fixed_secret()) << "agent.json loses the fixed password";

  // The next attempt is refused before authentication.
  Plan next;
  // No guesses are set, as the refusal arrives before the password exchange begins.
  next.who = 7;
  next.mode = AuthMode::Password;
  next.kind = SessionKind::Control;
  next.refused_early = true;
  auto [seen, err] = once(next);
  EXPECT_EQ(err, "session 1000: controller disowned by the account");
  EXPECT_FALSE(seen.end.accepted());
  ASSERT_TRUE(seen.end.reason);
  EXPECT_EQ(seen.end.reason->key, "agent-connection-refused");
}

}  // namespace

// Closes the region opened ahead of the includes. Coroutines added to this test belong above this
// line, or the false warning returns for them.
MAVU_GCC_IGNORE_END

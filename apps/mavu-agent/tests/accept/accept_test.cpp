// The accept path end to end: a real host node serving, test controllers
// over QUIC on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>

#include "mavu_agent/accept.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_rt/notify.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_crypto/pake.hpp"
#include "mavu_net/framing.hpp"
#include "mavu_proto/session.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/quic_initial.hpp"
#include "mavu_testing/test_controller.hpp"
#include "fake_host.hpp"

namespace mavu_agent {
namespace {

namespace rt = mavu_rt;
namespace msg = mavu_proto::auth;
using mavu_proto::AccountReject;
using mavu_proto::AuthMode;
using mavu_proto::SessionKind;
using mavu_testing::AuthEnd;
using mavu_testing::TestController;
using namespace std::chrono_literals;
using accept_test::derive;
using accept_test::FakeHost;
using accept_test::kFixedSalt;

// Counters shared with the test. They outlive the punch, which belongs to the pending entry and is
// destroyed with it.
struct PunchLog {
  std::atomic<int> connected{0};
  std::atomic<int> dropped{0};
};
class FakePunch final : public HostPunch {
 public:
  explicit FakePunch(std::shared_ptr<PunchLog> log) : log_(std::move(log)) {}
  // The destructor does the counting: the tests learn from it when the accept path let go of the
  // request.
  ~FakePunch() override { ++log_->dropped; }
  void connected() override { ++log_->connected; }

 private:
  std::shared_ptr<PunchLog> log_;
};

// One controller's attempt, and what it saw.
struct Plan {
  // The default id, which tests reuse in one run; this works because each attempt uses up its
  // pending entry.
  uint64_t session = 1000;
  AuthMode mode = AuthMode::Password;
  std::optional<SessionKind> kind;
  // Extra bytes after the hello. The tests send a single 1 to say that the user clicked to
  // connect.
  std::vector<uint8_t> tail;
  // The pending entry: inserted unless `no_entry`; its key and mode may differ.
  bool no_entry = false;
  // Unset values follow the controller's real key and the plan's mode; a test sets one to make the
  // entry disagree with the hello.
  std::optional<Key32> entry_key;
  std::optional<AuthMode> entry_mode;
  std::shared_ptr<PunchLog> punch;
  // The method's input.
  std::vector<std::string> guesses;
  // Presented by the Resume mode only, as the certificate below is by the Account mode only.
  Token32 token{};
  mavu_proto::Bytes cert{1, 2, 3};
  // Send the hello and then nothing.
  bool silent = false;
  // Connects but never opens the control stream, and just waits for the host to close.
  bool no_stream = false;
  // Sends this many PAKE messages, whatever number the host's challenge calls for.
  std::optional<size_t> pake_count;
  // Sent instead of the hello, or right after it in place of the method.
  std::optional<mavu_proto::AuthMsg> instead_of_hello, instead_of_method;
  std::vector<std::string> alpn = {"mavu-p2p/15"};
};

// Which fields are filled depends on how far the attempt got: a host that closes early leaves only
// the close reason, while a refusal also leaves a result and its text in the end field.
struct Seen {
  AuthEnd end;
  std::string code;  // the controller's own short code
  std::optional<mavu_net::quic::CloseReason> closed;
  std::optional<mavu_proto::Decoded<mavu_proto::SessionMsg>> after;  // a session message after the verdict
};

// Plays one controller from connecting to the host's close. The pending entry goes in before the
// hello, as the host looks the session up when the hello arrives. Plans that break the protocol
// return early with only the close reason.
awaitable<Seen> attempt(mavu_net::SocketAddr host, PendingMap pending, Plan plan) {
  mavu_testing::ControllerOptions opts;
  opts.alpn = plan.alpn;
  opts.limit = 15s;
  Seen seen;
  if (plan.punch) {
    // Inserted before the connection exists, so that its arrival finds it.
    auto id = mavu_crypto::Identity::generate();
    // The controller must use the very key named in the pending entry, so the key is made here and
    // its secret handed to the connection.
    opts.identity_secret = std::array<uint8_t, 32>{};
    std::copy(id.secret().data(), id.secret().data() + 32, opts.identity_secret->begin());
    mavu_proto::PeerInfo peer;
    peer.session = plan.session;
    peer.device_id = opts.device_id;
    peer.pubkey = id.public_key();
    pending->insert(Pending(peer, plan.mode, std::unique_ptr<HostPunch>(new FakePunch(plan.punch))));
    // The entry is already there; without this a second one would be inserted below.
    plan.no_entry = true;
  }
  auto connecting = TestController::connect(host, opts);
  auto ctl = co_await std::move(connecting);
  if (!plan.no_entry) {
    Pending e(ctl->peer_info(plan.session), plan.entry_mode.value_or(plan.mode));
    if (plan.entry_key) e.peer.pubkey = *plan.entry_key;
    pending->insert(std::move(e));
  }
  if (plan.no_stream) {
    seen.closed = co_await ctl->closed();
    co_return seen;
  }
  co_await ctl->open_control();
  if (plan.instead_of_hello) {
    co_await ctl->send(*plan.instead_of_hello);
    seen.closed = co_await ctl->closed();
    co_return seen;
  }
  co_await ctl->hello(plan.session, plan.mode, plan.kind, plan.tail);
  if (plan.instead_of_method) {
    co_await ctl->send(*plan.instead_of_method);
    seen.closed = co_await ctl->closed();
    co_return seen;
  }
  if (plan.silent) {
    seen.closed = co_await ctl->closed();
    co_return seen;
  }
  // Worked out from the controller's side alone, so that a test can compare it with the code the
  // host shows.
  seen.code = ctl->sas_code(plan.session);
  // A refusal before authentication comes as the first message, whatever the mode.
  switch (plan.mode) {
    case AuthMode::Password: {
      auto first = co_await ctl->recv();
      // Only the challenge or an early refusal is looked at here; the whole
      // method runs in password_attempt.
      if (first && std::holds_alternative<msg::PasswordChallenge>(first->msg)) {
        seen.end.challenge = std::get<msg::PasswordChallenge>(first->msg);
      } else if (first) {
        // A refusal in place of the challenge: the result comes with its reason as a text in the
        // message's tail.
        if (auto* r = std::get_if<msg::AuthResult>(&first->msg)) {
          seen.end.result = *r;
          if (auto t = first->tail.get<mavu_proto::text::Text>()) seen.end.reason = *t;
        }
      }
      break;
    }
    case AuthMode::Approval:
      seen.end = co_await ctl->approval(plan.session);
      break;
    case AuthMode::Resume:
      seen.end = co_await ctl->token(plan.token);
      break;
    case AuthMode::Account:
      seen.end = co_await ctl->account(plan.cert);
      break;
  }
  // After acceptance the host may still send a session message, such as a Close for a held device,
  // so one more frame is read.
  if (seen.end.accepted()) {
    try {
      auto frame = co_await ctl->recv_frame();
      if (frame) seen.after = mavu_proto::decode_tail<mavu_proto::SessionMsg>(*frame);
    } catch (const mavu_base::Error&) {
      // the host closed the connection at once
    }
  }
  // Each path ends by waiting for the host to close, so a test sees the reason as the controller
  // does.
  seen.closed = co_await ctl->closed();
  co_return seen;
}

// The password method runs through the test controller as a whole.
awaitable<Seen> password_attempt(mavu_net::SocketAddr host, PendingMap pending, Plan plan) {
  mavu_testing::ControllerOptions opts;
  opts.limit = 15s;
  auto connecting = TestController::connect(host, opts);
  auto ctl = co_await std::move(connecting);
  // The entry needs the controller's key, which peer_info supplies, so it is inserted after
  // connecting and before the hello.
  pending->insert(Pending(ctl->peer_info(plan.session), AuthMode::Password));
  co_await ctl->open_control();
  co_await ctl->hello(plan.session, AuthMode::Password, plan.kind, plan.tail);
  Seen seen;
  mavu_testing::PasswordPlan p;
  p.guesses = plan.guesses;
  p.pake_count = plan.pake_count;
  seen.end = co_await ctl->password(p);
  seen.closed = co_await ctl->closed();
  co_return seen;
}

// The independent implementations: Debian's python3-spake2 and
// python3-argon2, and Python's own HMAC.
bool python_available() {
  // The probe starts a process, so its answer is kept for the rest of the test program.
  static const bool ok = std::system("/usr/bin/python3 -c 'import spake2, argon2' >/dev/null 2>&1") == 0;
  return ok;
}
// Runs the cross-check script and returns its output line by line, without line ends. An empty
// list means that it could not be started or failed.
std::vector<std::string> python(std::string args) {
  std::string cmd = "/usr/bin/python3 " MAVU_SOURCE_DIR "/libs/mavu-crypto/tests/python/cross_check.py " + args;
  std::vector<std::string> lines;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return lines;
  // A line of more than 511 characters would be split into several entries.
  char buf[512];
  while (std::fgets(buf, sizeof buf, f)) {
    std::string l(buf);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    lines.push_back(l);
  }
  // A failing script may have printed something first; those lines are dropped so that they are
  // not taken for a result.
  if (pclose(f) != 0) lines.clear();
  return lines;
}
// Turns pairs of hex digits into bytes: "0aff" gives 10 and 255. A single digit left at the end is
// ignored, and text that is not hex makes stoi throw.
std::vector<uint8_t> unhex(const std::string& h) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

// The failure text names the first step that went wrong; when it is set, the later fields keep
// their defaults.
struct CrossSeen {
  std::optional<msg::AuthResult> result;
  bool host_tag_matches = false;
  std::string failure;  // a step that did not go as expected
};

// A controller whose Argon2, SPAKE2 and confirmation tags all come from the
// independent implementations; only the transport is ours.
awaitable<CrossSeen> python_controller(mavu_net::SocketAddr host, PendingMap pending, std::string password) {
  mavu_testing::ControllerOptions opts;
  opts.limit = 20s;
  auto connecting = TestController::connect(host, opts);
  auto ctl = co_await std::move(connecting);
  const uint64_t session = 4242;
  pending->insert(Pending(ctl->peer_info(session), AuthMode::Password));
  co_await ctl->open_control();
  co_await ctl->hello(session, AuthMode::Password);
  CrossSeen seen;
  auto challenge = co_await ctl->recv();
  // Points into the message above, which must stay alive as long as the salt is used.
  auto* c = challenge ? std::get_if<msg::PasswordChallenge>(&challenge->msg) : nullptr;
  if (!c || !c->temp_salt) {
    seen.failure = "no challenge with a temporary salt";
    co_return seen;
  }
  auto hex = [](const auto& bytes) {
    return mavu_crypto::to_hex(
        mavu_crypto::ByteView(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  };
  // Each call is named before it is awaited (no temporaries in a co_await).
  std::string argon_args = "argon2 " + hex(password) + " " + hex(*c->temp_salt);
  auto argon = rt::spawn_blocking(python, argon_args);
  auto secret = co_await std::move(argon);
  // Both ends must build the same identity text; with the session id in it, the exchange belongs
  // to this session alone.
  const std::string ident = "mavu-pake-v1:" + std::to_string(session);
  // The script runs twice as separate processes, to start and to finish the exchange. Fixed
  // entropy gives both runs the same secret value, so the second can continue from the first one's
  // message.
  const std::string entropy(128, 'a');
  std::string start_args = "spake2 " + secret.at(0) + " " + ident + " " + entropy;
  auto start = rt::spawn_blocking(python, start_args);
  auto mine = co_await std::move(start);
  if (secret.empty() || mine.empty()) {
    seen.failure = "python failed";
    co_return seen;
  }
  mavu_proto::AuthMsg pake = msg::Pake{{unhex(mine.at(0))}};
  co_await ctl->send(pake);
  auto theirs = co_await ctl->recv();
  auto* hp = theirs ? std::get_if<msg::Pake>(&theirs->msg) : nullptr;
  // Only a temporary password is set in this test, so exactly one message is expected back.
  if (!hp || hp->messages.size() != 1) {
    seen.failure = "no host PAKE message";
    co_return seen;
  }
  // The start arguments are repeated in full, because nothing is kept between the two runs; only
  // the host's message is added.
  std::string finish_args = start_args + " " + hex(hp->messages[0]);
  auto finish = rt::spawn_blocking(python, finish_args);
  auto finished = co_await std::move(finish);
  if (finished.size() != 2) {
    seen.failure = "python could not finish";
    co_return seen;
  }
  const std::string key = finished.at(1);
  // The exporter comes from this connection's handshake, so a confirmation tag made with it does
  // not fit another connection.
  const std::string exporter = hex(ctl->exporter(session));
  std::string tag_args = "confirm " + key + " controller " + exporter;
  auto tagging = rt::spawn_blocking(python, tag_args);
  auto tag = co_await std::move(tagging);
  msg::PakeConfirm confirm;
  std::array<uint8_t, 32> t{};
  auto tb = unhex(tag.at(0));
  std::copy(tb.begin(), tb.end(), t.begin());
  confirm.confirmations.push_back(t);
  mavu_proto::AuthMsg confirm_msg = confirm;
  co_await ctl->send(confirm_msg);
  auto host_tag = co_await ctl->recv();
  auto* ht = host_tag ? std::get_if<msg::PakeConfirm>(&host_tag->msg) : nullptr;
  if (!ht || ht->confirmations.size() != 1) {
    seen.failure = "no host confirmation";
    co_return seen;
  }
  // The same key and exporter with the other role's name: each end proves itself with a tag of its
  // own, and one cannot be sent back as the other.
  std::string host_args = "confirm " + key + " host " + exporter;
  auto host_tagging = rt::spawn_blocking(python, host_args);
  auto expected = co_await std::move(host_tagging);
  // The host's tag is compared with one made by the independent code, so both sides agreeing on
  // the same mistake would show.
  seen.host_tag_matches = hex(ht->confirmations[0]) == expected.at(0);
  auto verdict = co_await ctl->recv();
  if (verdict)
    if (auto* r = std::get_if<msg::AuthResult>(&verdict->msg)) seen.result = *r;
  co_return seen;
}

// Sets up a host node on loopback with a fake host behind it. A test either calls start_serving
// for the real accept loop, or uses once to handle a single connection and get the error text,
// which the loop would not hand out. Do not use both in one test: they would compete for the same
// connections.
class Accept : public ::testing::Test {
 protected:
  mavu_base::log::Capture logs{"info"};  // shown when a test fails
  // Declared before the node and the tasks' state, so it is destroyed after them.
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 3, .max_blocking_threads = 6, .name = "accept-test"}};
  std::shared_ptr<const mavu_crypto::Identity> host_id =
      std::make_shared<mavu_crypto::Identity>(mavu_crypto::Identity::generate());
  std::shared_ptr<mavu_net::node::Node> node;
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  PendingMap pending = std::make_shared<PendingRequests>();
  std::shared_ptr<AcceptContext> cx;
  // Set only by start_serving; TearDown joins the loop when it is there.
  std::optional<rt::JoinHandle<void>> serving;

  // Blocks the test thread until the coroutine is done. The limit keeps a stuck exchange from
  // hanging the whole test program.
  template <class T>
  T run(awaitable<T> a, std::chrono::seconds limit = 40s) {
    return runtime.block_on(rt::timeout(limit, std::move(a)));
  }

  void SetUp() override {
    // The node is created inside a coroutine so that this happens on the runtime. Port 0 lets the
    // system choose a free one, which addr reads back, and the empty table keeps the real
    // environment out of the test.
    auto make = [this]() -> awaitable<void> {
      std::vector<mavu_crypto::Bytes> alpn;
      for (auto& p : mavu_proto::protocol_ids()) alpn.emplace_back(p.begin(), p.end());
      node = mavu_net::node::Node::create(host_id, 0, alpn, mavu_base::Env::table({}));
      co_return;
    };
    runtime.block_on(make());
    cx = std::make_shared<AcceptContext>();
    cx->node = node;
    cx->host = host;
    cx->pending = pending;
    // At most two password derivations at a time; the test with parallel controllers checks the
    // peak against this number.
    cx->gate = std::make_shared<mavu_core::auth::DerivationGate>(2);
  }
  void TearDown() override {
    if (HasFailure())
      for (auto& l : logs.lines()) std::cerr << l << "\n";
    // The shutdown comes first: it ends the accept loop, which the join below waits for.
    run(node->shutdown());
    if (serving) run(serving->join());
  }
  void start_serving() { serving = runtime.spawn(serve(cx)); }
  mavu_net::SocketAddr addr() const { return mavu_net::SocketAddr::v4({127, 0, 0, 1}, node->port()); }

  // Runs the host's side of one connection directly and gives handle_peer's
  // error text ("ok" for a normal return).
  static awaitable<std::string> host_once(std::shared_ptr<AcceptContext> cx) {
    auto next = cx->node->endpoint()->accept();
    auto conn = co_await std::move(next);
    if (!conn) co_return "no connection";
    // The arrival is marked by hand here, because the accept loop is not running in these tests.
    cx->pending->mark_address(mavu_net::mux::canonical(conn->remote_address()));
    if (auto key = conn->peer_pubkey()) cx->pending->mark_key(*key);
    std::string result = "ok";
    try {
      auto h = handle_peer(*cx, *conn);
      co_await std::move(h);
    } catch (const mavu_base::Error& e) {
      result = e.to_string();
    }
    conn->close(0, "");  // as the connection task does
    co_return result;
  }

  // One attempt against host_once: what the controller saw and the error.
  std::pair<Seen, std::string> once(Plan plan) {
    // The host's side is started first and waits in accept. Its result is joined only after the
    // controller has seen the close.
    auto h = runtime.spawn(host_once(cx));
    auto seen = run(attempt(addr(), pending, plan));
    auto err = run(h.join());
    return {seen, err};
  }
};

// Runs each authentication method once against the real accept loop, and the password method with
// either password and with neither.
TEST_F(Accept, EveryMethodSucceeds) {
  host->sec.temp_password = "tmp-pass";
  // The host holds only the salt and the derived key of the fixed password, not its text.
  host->sec.fixed = {{kFixedSalt, derive("fixed pass", kFixedSalt)}};
  Token32 resume{};
  resume.fill(0x11);
  Token32 ticket{};
  ticket.fill(0x22);
  // The value tells whether the token was given to a device of the same account; false is enough
  // for the View session below.
  host->resumes[resume] = false;
  host->tickets[ticket] = "permanent password";
  // No value means accepted. The bytes 1, 2, 3 are the plan's default certificate, so the Account
  // case passes without setting one.
  cx->hooks.check_account = [](mavu_proto::Bytes cert, Key32, SessionKind) -> awaitable<std::optional<AccountReject>> {
    co_return cert == mavu_proto::Bytes{1, 2, 3} ? std::nullopt : std::optional(AccountReject::WrongAccount);
  };
  start_serving();

  // The password method, both passwords.
  for (auto [guesses, ok] : std::vector<std::pair<std::vector<std::string>, bool>>{
           {{"tmp-pass", "x"}, true}, {{"x", "fixed pass"}, true}, {{"x", "y"}, false}}) {
    // The guesses follow the order of the host's passwords, the temporary one first. One correct
    // guess is enough, whichever it is.
    Plan p;
    p.guesses = guesses;
    auto seen = run(password_attempt(addr(), pending, p));
    EXPECT_EQ(seen.end.accepted(), ok);
    // The host proves that it knows the password only to a controller that proved it first.
    EXPECT_EQ(seen.end.host_confirmed, ok);
    ASSERT_TRUE(seen.closed);
    if (ok) {
      EXPECT_EQ(seen.closed->code, 0u);
      EXPECT_EQ(seen.closed->reason, "bye");
    } else {
      ASSERT_TRUE(seen.end.reason);
      EXPECT_EQ(seen.end.reason->key, "auth-password-wrong");
    }
  }

  struct Case {
    AuthMode mode;
    SessionKind kind;
    Token32 token;
  };
  // The session kind varies along with the method, so four kinds are covered without trying each
  // combination.
  for (auto c : {Case{AuthMode::Approval, SessionKind::Control, {}}, Case{AuthMode::Resume, SessionKind::View, resume},
                 Case{AuthMode::Resume, SessionKind::Files, ticket}, Case{AuthMode::Account, SessionKind::Manage, {}}}) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    Plan p;
    p.mode = c.mode;
    p.kind = c.kind;
    p.token = c.token;
    auto seen = run(attempt(addr(), pending, p));
    EXPECT_TRUE(seen.end.accepted());
    ASSERT_TRUE(seen.closed);
    EXPECT_EQ(seen.closed->reason, "bye");
    if (c.mode == AuthMode::Approval) {
      EXPECT_EQ(seen.end.approval_wait, 30u);
      // Approval is the only case here that may ask the user, and it must ask exactly once.
      ASSERT_EQ(host->asked_count(), 1u);
      EXPECT_EQ(host->asked[0].code, seen.code) << "both ends show the same code";
      EXPECT_EQ(host->asked[0].device_id, 987654321u);
      EXPECT_EQ(host->asked[0].name, "Test controller");
    }
  }
  // The list holds the ticket alone: the ordinary resume token is accepted too but does not appear
  // as released.
  EXPECT_EQ(host->released, std::vector<Token32>{ticket}) << "the taken ticket is released at the end";
  EXPECT_EQ(pending->size(), 0u);
}

// Spoofed Initials fill the half-open slots, so the endpoint answers new
// ones with a Retry: the test controller follows it and authenticates.
TEST_F(Accept, AControllerAuthenticatesWhileSpoofedInitialsHoldTheHandshakeSlots) {
  // The spoofed packets must come before the real controller, so that it meets an endpoint which
  // is already short of slots.
  host->sec.temp_password = "tmp-pass";
  start_serving();
  auto ep = node->endpoint();
  // The threshold is read from the limits and not written out, so the test follows a changed
  // default.
  const auto limit = mavu_net::quic::HandshakeLimits{}.retry_above;
  for (size_t i = 0; i < limit + 20; ++i)
    run(ep->receive(mavu_testing::quic_initial::make_client_initial().packet,
                    mavu_net::SocketAddr::v4({127, 6, 0, static_cast<uint8_t>(1 + i)}, 7000)));
  // Of the threshold plus 20 packets, the first ones up to the threshold take slots without a
  // Retry; exactly the 20 beyond it are answered with one.
  EXPECT_EQ(ep->handshake_counters().retries_sent, 20u);
  Plan p;
  p.guesses = {"tmp-pass"};
  auto seen = run(password_attempt(addr(), pending, p));
  EXPECT_TRUE(seen.end.accepted());
  // Only the real controller answers its Retry. The spoofed senders never do, so the count is
  // exactly one.
  EXPECT_EQ(ep->handshake_counters().validated, 1u);
}

// Checks the password method against code that shares nothing with ours but the transport. It is
// skipped where the Python modules are missing.
TEST_F(Accept, PasswordAgainstAnIndependentController) {
  if (!python_available()) GTEST_SKIP() << "python3-spake2 and python3-argon2 are not installed";
  host->sec.temp_password = "  tmp-pass\n";  // the controller types it without the blanks
  start_serving();
  auto seen = run(python_controller(addr(), pending, "tmp-pass"));
  EXPECT_EQ(seen.failure, "");
  EXPECT_TRUE(seen.host_tag_matches);
  ASSERT_TRUE(seen.result);
  EXPECT_TRUE(seen.result->ok);
}

// Goes through the refusals one by one and checks both sides: the text key and close seen by the
// controller, and the error raised in the host.
TEST_F(Accept, RefusalsBeforeAndAfterAuthentication) {
  Token32 other_account{};
  other_account.fill(0x33);
  Token32 same_account{};
  same_account.fill(0x44);
  // Accepts each account, so that the held case with the Account mode gets past authentication and
  // is stopped by the hold alone.
  cx->hooks.check_account = [](mavu_proto::Bytes, Key32, SessionKind) -> awaitable<std::optional<AccountReject>> {
    co_return std::nullopt;
  };
  // One refusal: the plan to run, the hold set on the host, and what both ends must report.
  // Without a close code the close is not checked.
  struct Case {
    const char* what;
    Plan plan;
    std::optional<Hold> hold;
    const char* reason_key;  // of the AuthResult or, after acceptance, the Close
    std::string error;
    std::optional<uint64_t> close_code;
    std::string close_reason;
  };
  Key32 stranger{};
  stranger.fill(0x99);
  // Starts from a default plan and lets the function change only what the case is about.
  auto plan = [](auto f) {
    Plan p;
    f(p);
    return p;
  };
  std::vector<Case> cases = {
      {"unknown session", plan([](Plan& p) { p.no_entry = true; p.session = 77; }), {}, "agent-session-invalid",
       "unknown session 77", {}, ""},
      {"another key", plan([&](Plan& p) { p.entry_key = stranger; }), {}, "agent-session-mismatch",
       "session 1000: identity or mode mismatch", {}, ""},
      {"another mode", plan([](Plan& p) { p.entry_mode = AuthMode::Approval; }), {}, "agent-session-mismatch",
       "session 1000: identity or mode mismatch", {}, ""},
      {"held, not clicked", plan([](Plan& p) { p.mode = AuthMode::Account; }), Hold{"Phone"}, "agent-held",
       "session 1000: the owner disconnected this device, and nobody clicked to connect since", 3,
       "ended by the owner: Phone"},
      {"held, clicked, password", plan([](Plan& p) { p.tail = {1}; }), Hold{}, "agent-held",
       "session 1000: the owner disconnected this device, and nobody clicked to connect since", 3,
       "ended by the owner"},
      {"Resume + Manage", plan([](Plan& p) { p.mode = AuthMode::Resume; p.kind = SessionKind::Manage; }), {},
       "agent-same-account-only", "Manage without account", {}, ""},
      {"Password + Console", plan([](Plan& p) { p.kind = SessionKind::Console; }), {}, "agent-same-account-only",
       "Console without account", {}, ""},
      {"Approval + Ports", plan([](Plan& p) { p.mode = AuthMode::Approval; p.kind = SessionKind::Ports; }), {},
       "agent-same-account-only", "Ports without account", {}, ""},
      {"Resume + Console, another account's token",
       plan([&](Plan& p) { p.mode = AuthMode::Resume; p.kind = SessionKind::Console; p.token = other_account; }), {},
       "agent-same-account-only", "Console without account", {}, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Set again for each case, so that no earlier one can have used the token up.
    host->resumes[other_account] = false;
    host->hold = c.hold;

    auto [seen, err] = once(c.plan);
    EXPECT_EQ(err, c.error);
    std::optional<mavu_proto::text::Text> reason;
    // A refusal has two forms. Before acceptance it is an AuthResult; a held device is accepted
    // first and then gets a Close as its first session message. Both carry a text whose key is
    // compared below.
    if (seen.after) {
      auto* close = std::get_if<mavu_proto::session::Close>(&seen.after->msg);
      ASSERT_NE(close, nullptr);
      reason = seen.after->tail.get<mavu_proto::text::Text>();
      ASSERT_TRUE(reason);
      // The plain reason must be the rendered form of the text in the tail, so a controller that
      // reads only the former learns the same.
      EXPECT_EQ(close->reason, mavu_proto::text::render(*reason, mavu_proto::text::Lang::Peer));
    } else {
      ASSERT_TRUE(seen.end.result);
      EXPECT_FALSE(seen.end.result->ok);
      reason = seen.end.reason;
      ASSERT_TRUE(reason);
      EXPECT_EQ(seen.end.result->reason, mavu_proto::text::render(*reason, mavu_proto::text::Lang::Peer));
    }
    EXPECT_EQ(reason->key, c.reason_key);
    // A hold that names the device which ordered it passes that name on as an argument; a hold
    // without a name has none to check.
    if (c.hold && c.hold->by) {
      ASSERT_EQ(reason->args.size(), 1u);
      EXPECT_EQ(reason->args[0].first, "device");
    }
    if (c.close_code) {
      ASSERT_TRUE(seen.closed);
      EXPECT_EQ(seen.closed->code, *c.close_code);
      EXPECT_EQ(seen.closed->reason, c.close_reason);
    }
    EXPECT_EQ(pending->size(), 0u) << "the entry is gone whatever happened";
  }

  // The connection log's deny list.
  cx->hooks.denied = [](const Key32&) { return true; };
  host->hold.reset();
  auto [denied_seen, denied_err] = once(Plan{});
  EXPECT_EQ(denied_err, "session 1000: controller disowned by the account");
  ASSERT_TRUE(denied_seen.end.reason);
  EXPECT_EQ(denied_seen.end.reason->key, "agent-connection-refused");
  // Taken back, or it would refuse the attempts that follow as well.
  cx->hooks.denied = nullptr;

  // A reused session id finds nothing.
  host->hold.reset();
  // True marks a token of the same account. The case above, with false, was refused a console;
  // this is the counterpart.
  host->resumes[same_account] = true;
  Plan p;
  p.mode = AuthMode::Resume;
  p.kind = SessionKind::Console;
  p.token = same_account;
  auto [ok_seen, ok_err] = once(p);
  EXPECT_EQ(ok_err, "ok") << "a same-account token admits a console";
  EXPECT_TRUE(ok_seen.end.accepted());
  // The same session id with no new entry: the attempt before used the entry up, so the token no
  // longer matters.
  p.no_entry = true;
  auto [again, again_err] = once(p);
  EXPECT_EQ(again_err, "unknown session 1000");
  EXPECT_EQ(again.end.reason->key, "agent-session-invalid");

  // Held, but the user clicked and the mode is Account: the hold is passed.
  host->hold = Hold{"Phone"};
  Plan account;
  account.mode = AuthMode::Account;
  account.kind = SessionKind::Control;
  // The click alone does not pass a hold, as the password case above shows; it takes the click
  // together with the Account mode.
  account.tail = {1};
  auto [held_seen, held_err] = once(account);
  EXPECT_EQ(held_err, "ok");
  EXPECT_TRUE(held_seen.end.accepted());
}

// Checks what an arrival does before any authentication: it marks the request as connected and
// tells the request's punch.
TEST_F(Accept, ArrivalMarksRequestsAndTellsThePunch) {
  // A handshake that fails (no protocol in common) still marks the request
  // of its address.
  mavu_proto::PeerInfo lan;
  lan.session = 5;
  // The candidate's port is not the one the controller sends from, so the mark here must come from
  // the address alone.
  lan.candidates = {{mavu_proto::SocketAddr::v4({127, 0, 0, 1}, 1), mavu_proto::CandidateKind::Host}};
  pending->insert(Pending(lan, AuthMode::Password));
  start_serving();
  mavu_testing::ControllerOptions bad;
  bad.alpn = {"mavu-p2p/99"};
  bad.limit = 10s;
  EXPECT_THROW(run(TestController::connect(addr(), bad)), mavu_base::Error);
  EXPECT_TRUE(pending->with([](PendingRequests::Map& m) { return m.at(5).connected; }));
  // The log line is written by the host's own task and may come after the controller has already
  // failed, so it is polled for.
  EXPECT_TRUE(mavu_testing::eventually([&] {
    for (auto& l : logs.lines())
      if (l.find("peer handshake failed: ") != std::string::npos && l.find("local_port=") != std::string::npos &&
          l.find("relayed=false") != std::string::npos)
        return true;
    return false;
  }));

  // A matching key tells the request's punch, and authentication's end drops it.
  auto punch = std::make_shared<PunchLog>();
  Plan p;
  p.mode = AuthMode::Approval;
  p.punch = punch;
  auto seen = run(attempt(addr(), pending, p));
  EXPECT_TRUE(seen.end.accepted());
  // At least once, since the same arrival may tell the punch more than once; the drop below must
  // happen exactly once.
  EXPECT_GE(punch->connected, 1);
  EXPECT_EQ(punch->dropped, 1);
}

// The agent serves with no relay hook of its own: a failed handshake is
// logged as relayed when a pending request lists its address (port included)
// as a relay candidate.
TEST_F(Accept, FailedHandshakeFromARequestsRelayIsLoggedRelayed) {
  mavu_proto::PeerInfo turn;
  turn.session = 6;
  // Two candidates at different addresses, one relayed and one a direct host candidate, so that
  // the kind is tested as well as the address.
  turn.candidates = {{mavu_proto::SocketAddr::v4({127, 9, 0, 7}, 3478), mavu_proto::CandidateKind::Relayed},
                     {mavu_proto::SocketAddr::v4({127, 9, 0, 8}, 3478), mavu_proto::CandidateKind::Host}};
  pending->insert(Pending(turn, AuthMode::Password));
  start_serving();
  auto ep = node->endpoint();
  mavu_testing::quic_initial::Options bad;
  bad.alpn = {"mavu-p2p/99"};
  const std::pair<mavu_net::SocketAddr, std::string> cases[] = {
      {mavu_net::SocketAddr::v4({127, 9, 0, 7}, 3478), "relayed=true"},
      {mavu_net::SocketAddr::v4({127, 9, 0, 7}, 3479), "relayed=false"},  // the relay's address, another port
      {mavu_net::SocketAddr::v4({127, 9, 0, 8}, 3478), "relayed=false"},  // a host candidate
  };
  for (auto& [from, want] : cases) {
    // The packet is handed straight to the endpoint with a chosen source address, so no relay and
    // no socket at that address are needed.
    run(ep->receive(mavu_testing::quic_initial::make_client_initial(bad).packet, from));
    EXPECT_TRUE(mavu_testing::eventually([&] {
      for (auto& l : logs.lines())
        if (l.find("peer handshake failed: ") != std::string::npos &&
            l.find("remote=\"" + from.to_string() + "\"") != std::string::npos && l.find(want) != std::string::npos)
          return true;
      return false;
    })) << from.to_string() << " " << want;
  }
}

// Messages out of order must end the connection with an exact error, and must not count as a wrong
// password.
TEST_F(Accept, ProtocolBreaksAreErrors) {
  host->sec.fixed = {{kFixedSalt, derive("fixed pass", kFixedSalt)}};
  Plan hello_missing;
  // A valid message of another type: the error is about the order, not about a frame that cannot
  // be decoded.
  hello_missing.instead_of_hello = msg::Token{};
  EXPECT_EQ(once(hello_missing).second, "expected hello");

  Plan wrong_message;
  wrong_message.mode = AuthMode::Resume;
  wrong_message.instead_of_method = msg::Pake{};
  EXPECT_EQ(once(wrong_message).second, "expected resume token");

  // One password, two PAKE messages: an error, and no failure counted.
  Plan count;
  // Only the fixed password is set, so the host expects one message; the guess itself is right,
  // which leaves the count as the sole fault.
  count.pake_count = 2;
  count.guesses = {"fixed pass"};
  auto h = runtime.spawn(host_once(cx));
  auto seen = run(password_attempt(addr(), pending, count));
  EXPECT_EQ(run(h.join()), "PAKE message count mismatch");
  EXPECT_FALSE(seen.end.accepted());
  // A counted failure would have left a key in the lockout, and a client with a defect could then
  // lock its user out.
  EXPECT_EQ(host->lock.tracked_keys(), 0u) << "the lockout saw nothing";
}

// Covers silence at three points: before the token, inside the password exchange, and before a
// control stream is opened.
TEST_F(Accept, Deadlines) {
  // The two limits differ and have different error texts, so each part shows which of them ended
  // the connection.
  cx->timings.auth_deadline = 500ms;
  cx->timings.stream_wait = 300ms;
  Plan silent;
  silent.mode = AuthMode::Resume;  // the host waits for the token
  silent.silent = true;
  auto [seen, err] = once(silent);
  EXPECT_EQ(err, "auth timeout");
  ASSERT_TRUE(seen.closed);
  EXPECT_EQ(seen.closed->code, 0u);
  EXPECT_EQ(seen.closed->reason, "auth timeout");

  // Silence in the middle of the password exchange: the same deadline.
  host->sec.fixed = {{kFixedSalt, derive("fixed pass", kFixedSalt)}};
  Plan half;
  auto h = runtime.spawn(host_once(cx));
  half.silent = false;
  auto quiet = run(attempt(addr(), pending, half));  // reads the challenge, then says nothing
  EXPECT_EQ(run(h.join()), "auth timeout");
  ASSERT_TRUE(quiet.closed);
  EXPECT_EQ(quiet.closed->reason, "auth timeout");

  auto h2 = runtime.spawn(host_once(cx));
  auto ctl = run(TestController::connect(addr(), {}));
  EXPECT_EQ(run(h2.join()), "no control stream");  // the stream wait, not the deadline
  // The controller is kept until the host has given up; dropped earlier, it would close the
  // connection and end the wait for another reason.
  ctl.reset();
}

// A controller that announces the largest frame it may send before the
// verdict and sends a few bytes of it, in place of the hello or of the token
// after it: the agent holds the first chunk of a body buffer, charged to the
// budget of unauthenticated peers, and gives it back at the deadline.
TEST_F(Accept, FramesBeforeTheVerdictChargeTheUnauthenticatedBudget) {
  // Time moves only when the test says so: the deadline can neither pass too early on a slow
  // machine nor cost real waiting.
  auto clock = std::make_shared<mavu_base::ManualClock>();
  cx->clock = clock;
  auto& budget = mavu_net::framing::unauthenticated();
  // The budget is shared by the whole process, so the test first makes sure that nothing else is
  // charged to it.
  ASSERT_EQ(budget.charged(), 0u);
  for (bool after_hello : {false, true}) {
    SCOPED_TRACE(after_hello ? "in place of the token" : "in place of the hello");
    auto h = runtime.spawn(host_once(cx));
    // The control stream is kept: dropping its send half would finish it.
    struct Held {
      std::unique_ptr<TestController> ctl;
      std::pair<mavu_net::quic::SendStream, mavu_net::quic::RecvStream> control;
    };
    auto go = [&]() -> awaitable<Held> {
      auto connecting = TestController::connect(addr(), {});
      auto ctl = co_await std::move(connecting);
      // Inserted in both rounds; in the round without a hello the host never gets as far as
      // looking it up.
      pending->insert(Pending(ctl->peer_info(77), AuthMode::Resume));
      co_await ctl->open_control();
      if (after_hello) {
        auto hello = ctl->hello(77, AuthMode::Resume);
        co_await std::move(hello);
      }
      // Takes the stream out of the test controller, so that raw bytes can be written without its
      // framing.
      auto control = ctl->take_control();
      std::vector<uint8_t> partial{0x00, 0x10, 0x00, 0x00, 1, 2, 3};  // the largest frame before the verdict
      co_await control.first.write_all(partial);
      co_return Held{std::move(ctl), std::move(control)};
    };
    auto held = run(go());
    // Both conditions are needed: the buffer must be charged, and a timer must be waiting on the
    // clock, or the step forward could come before there is a deadline to fire.
    ASSERT_TRUE(mavu_testing::eventually(
        [&] { return budget.charged() == mavu_net::framing::kFirstChunk && clock->watchers() > 0; }));
    clock->advance(cx->timings.auth_deadline + 1s);
    EXPECT_EQ(run(h.join()), "auth timeout");
    // Back to nothing, which is also what the second round needs to start from.
    EXPECT_EQ(budget.charged(), 0u);
  }
}

// A controller waiting for the user's approval must not hold up others that authenticate
// meanwhile.
TEST_F(Accept, ParallelControllersWhileOneWaitsForApproval) {
  host->sec.fixed = {{kFixedSalt, derive("fixed pass", kFixedSalt)}};
  host->sec.temp_password = "tmp-pass";
  host->approval_waits = true;
  start_serving();
  Plan waiting;
  waiting.mode = AuthMode::Approval;
  waiting.session = 1;
  auto approval = runtime.spawn(attempt(addr(), pending, waiting));
  // The others start only once the host has been asked, so they certainly run while the approval
  // is open.
  ASSERT_TRUE(mavu_testing::eventually([&] { return host->asked_count() == 1; }, 20s));

  std::vector<rt::JoinHandle<Seen>> others;
  for (uint64_t i = 0; i < 4; ++i) {
    Plan p;
    p.session = 10 + i;
    // Odd controllers know both passwords, even ones only the fixed one: session 10 sends "x" and
    // session 11 "tmp-pass" as the first guess. All four must get in.
    p.guesses = {i % 2 ? "tmp-pass" : "x", "fixed pass"};
    others.push_back(runtime.spawn(password_attempt(addr(), pending, p)));
  }
  for (auto& o : others) {
    auto seen = run(o.join());
    EXPECT_TRUE(seen.end.accepted());
  }
  EXPECT_FALSE(approval.is_finished()) << "the approval still waits";
  // Four controllers derive at about the same time, but the gate from SetUp lets no more than two
  // through together.
  EXPECT_LE(cx->gate->peak(), 2u);
  // Only now does the host give its approval, so the waiting controller must still be in a state
  // to take it.
  host->answer.notify_one();
  auto seen = run(approval.join());
  EXPECT_TRUE(seen.end.accepted());
}

}  // namespace
}  // namespace mavu_agent

namespace mavu_agent {
namespace {

// A flood of failed handshakes: the first lines of a window are shown, the
// rest counted and reported with the next failure after the window.
TEST(HandshakeFailureLog, FirstLinesOfAWindowThenTheirCount) {
  // A clock moved by hand makes the window's edge exact.
  mavu_base::ManualClock clock;
  HandshakeFailureLog log(3, std::chrono::seconds(60));
  std::vector<bool> shown;
  // Ten failures at the seconds 0 to 9 all fall into the window that began with the first one.
  // Three are shown and seven are only counted; nothing is reported while the window is still
  // open.
  for (int i = 0; i < 10; ++i) {
    auto v = log.note(clock.now());
    shown.push_back(v.show);
    EXPECT_EQ(v.held_back, 0u);
    clock.advance(std::chrono::seconds(1));
  }
  EXPECT_EQ(shown, (std::vector<bool>{true, true, true, false, false, false, false, false, false, false}));
  clock.advance(std::chrono::seconds(50));  // 60 s after the window began
  auto v = log.note(clock.now());
  EXPECT_TRUE(v.show);
  // Ten failures less the three shown. The count comes with the first failure after the window,
  // along with the window's length.
  EXPECT_EQ(v.held_back, 7u);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(v.window).count(), 60);
  // A quiet window reports nothing held back.
  clock.advance(std::chrono::minutes(5));
  // The second window held a single failure, which was shown, so there is nothing left to report.
  EXPECT_EQ(log.note(clock.now()).held_back, 0u);
}

}  // namespace
}  // namespace mavu_agent

/*
 * Drives host_authenticate() through the password, resume, account and approval modes with
 * in-memory fakes for TLS, the control stream and the hooks. The HostAuth fixture joins them with
 * a manual clock and a lockout into an AuthInput, which start() hands to the host side.
 * FakeChannel records what the host sends and calls on_sent, where a PasswordController queues its
 * replies, so an exchange needs no second task. Other tests queue the controller's message
 * beforehand. Lockout, hooks and channel keep their state between runs in one test, so loops reset
 * what they depend on.
 */
#include "mavu_core/auth/host.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

#include "mavu_rt/notify.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_crypto/pake.hpp"
#include "mavu_testing/eventually.hpp"

namespace mavu_core::auth {
namespace {

namespace rt = mavu_rt;
namespace msg = mavu_proto::auth;
using mavu_proto::AccountReject;
using mavu_proto::AuthMode;
using mavu_proto::AuthMsg;
using mavu_proto::SessionKind;
using namespace std::chrono_literals;

// The output depends on the context alone, so the controller script gets the same value as the
// host by calling exporter() on this fake with the same session id.
class FakeTls : public TlsSession {
 public:
  bool ok = true;
  bool export_keying_material(std::string_view, std::span<const uint8_t> c, std::span<uint8_t> out) const override {
    if (!ok) return false;
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(0x5a ^ c[i % c.size()] ^ i);
    return true;
  }
};

// What a frame the host sent looked like.
struct Sent {
  AuthMsg msg;
  std::optional<mavu_proto::text::Text> tail;
};

// The control stream in memory. The controller's side is a function called
// with each message the host sends; it answers by pushing messages.
class FakeChannel : public AuthChannel {
 public:
  std::function<void(const AuthMsg&)> on_sent;

  void push(AuthMsg m) {
    {
      std::lock_guard lk(mu_);
      in_.push_back(std::move(m));
    }
    arrived_.notify_all();
  }
  // Messages already queued are still delivered first, because recv() looks at the queue before
  // ended_.
  void end() {
    {
      std::lock_guard lk(mu_);
      ended_ = true;
    }
    arrived_.notify_all();
  }
  // Returns a copy made under the lock, since the host may be sending on a runtime thread.
  std::vector<Sent> sent() const {
    std::lock_guard lk(mu_);
    return sent_;
  }

  awaitable<std::optional<AuthMsg>> recv() override {
    for (;;) {
      {
        std::lock_guard lk(mu_);
        if (!in_.empty()) {
          auto m = std::move(in_.front());
          in_.pop_front();
          co_return m;
        }
        if (ended_) co_return std::nullopt;
      }
      // The lock is released by now, as push() and end() need it. After a wake the queue is
      // checked again.
      co_await arrived_.notified();
    }
  }
  awaitable<void> send(const AuthMsg& m, const mavu_proto::text::Text* tail) override {
    {
      std::lock_guard lk(mu_);
      sent_.push_back({m, tail ? std::optional(*tail) : std::nullopt});
    }
    // Called after mu_ is released, because the script answers by calling push(), which takes the
    // same mutex. The reply is therefore queued before the host's next recv().
    if (on_sent) on_sent(m);
    co_return;
  }

 private:
  mutable std::mutex mu_;
  std::deque<AuthMsg> in_;
  bool ended_ = false;
  std::vector<Sent> sent_;
  rt::Notify arrived_;
};

class FakeHooks : public AuthHooks {
 public:
  std::optional<bool> approval;  // nullopt: the user never answers
  std::vector<ApprovalRequest> asked;
  std::atomic<int> asks{0};
  bool token_ok = true;
  int tokens_checked = 0;
  // nullopt means the account is accepted.
  std::optional<AccountReject> account_verdict;
  rt::Notify never;

  awaitable<bool> approve(ApprovalRequest r) override {
    asked.push_back(r);
    // Raised after the request is stored, so a test that sees asks reach 1 knows that approve()
    // was entered. It is atomic because the test thread polls it while the host runs.
    ++asks;
    if (!approval) {
      // Nothing notifies never, so the approval stays open until the host stops waiting for it.
      for (;;) co_await never.notified();
    }
    co_return *approval;
  }
  awaitable<bool> check_token(std::array<uint8_t, 32>, PeerKey) override {
    ++tokens_checked;
    co_return token_ok;
  }
  awaitable<std::optional<AccountReject>> check_account(mavu_proto::Bytes, PeerKey) override {
    co_return account_verdict;
  }
};

constexpr uint64_t kSession = 424242;
const std::array<uint8_t, 16> kFixedSalt{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Used both for the host's stored hash and for the controller's guess, so equal passwords and
// salts give equal secrets on both sides.
std::array<uint8_t, 32> derive(std::string_view pw, const std::array<uint8_t, 16>& salt) {
  auto s = mavu_crypto::derive_secret(pw, salt);
  std::array<uint8_t, 32> out{};
  for (size_t i = 0; i < 32; ++i) out[i] = s[i];
  return out;
}

// The controller's side of the password method, as a script on the ch->
struct PasswordController {
  PasswordController(std::optional<std::string> t, std::optional<std::string> f, std::optional<size_t> pakes,
                     std::optional<size_t> tags, std::array<uint8_t, 32> exp)
      : temp_guess(std::move(t)), fixed_guess(std::move(f)), pake_count(pakes), tag_count(tags), exporter(exp) {}
  // The passwords the controller tries for the temporary and permanent slot.
  std::optional<std::string> temp_guess, fixed_guess;
  std::optional<size_t> pake_count;  // send this many PAKE messages instead
  std::optional<size_t> tag_count;   // send only this many tags
  std::array<uint8_t, 32> exporter{};
  // Empty until the host has sent its challenge.
  std::optional<msg::PasswordChallenge> challenge;
  // One state for each salt offered, the temporary slot before the permanent one. The host's PAKE
  // replies are matched to them by index.
  std::vector<std::optional<mavu_crypto::Pake>> states;
  std::vector<std::optional<mavu_crypto::Secret32>> keys;
  std::optional<bool> host_tag_ok;

  // The handler keeps a pointer to this controller and a reference to the channel, so both must
  // live until the run ends. It answers a challenge with PAKE messages and the host's PAKE
  // messages with tags, and finally checks the host's own tag.
  void attach(FakeChannel& ch) {
    ch.on_sent = [this, &ch](const AuthMsg& m) {
      if (auto* c = std::get_if<msg::PasswordChallenge>(&m)) {
        challenge = *c;
        // Without salts the host has refused already, either locked or with no password
        // configured, and expects no reply.
        if (!c->temp_salt && !c->fixed_salt) return;
        msg::Pake out;
        auto add = [&](const std::optional<msg::Salt>& salt, const std::optional<std::string>& guess) {
          if (!salt) return;
          // A missing guess still produces a message, from a wrong password, so the number of
          // messages matches the number of salts.
          auto secret = derive(guess.value_or("not it"), *salt);
          auto st = mavu_crypto::Pake::start(secret, kSession);
          out.messages.emplace_back(st.message.begin(), st.message.end());
          states.emplace_back(std::move(st.state));
        };
        add(c->temp_salt, temp_guess);
        add(c->fixed_salt, fixed_guess);
        // With two salts and a count of 1, the permanent slot's message is dropped and the count
        // no longer fits the challenge.
        if (pake_count) out.messages.resize(*pake_count);
        ch.push(out);
      } else if (auto* p = std::get_if<msg::Pake>(&m)) {
        msg::PakeConfirm tags;
        // Both bounds are checked, since the host's reply may hold fewer messages than there are
        // states.
        for (size_t i = 0; i < states.size() && i < p->messages.size(); ++i) {
          // finish() is called on an rvalue, so a state is used up by it and must not be finished
          // twice.
          auto key = std::move(*states[i]).finish(p->messages[i]);
          tags.confirmations.push_back(mavu_crypto::confirm_mac(key, exporter, "controller"));
          keys.emplace_back(key);
        }
        // A count of 1 keeps the first slot's tag, which is the temporary one when both were
        // offered.
        if (tag_count) tags.confirmations.resize(*tag_count);
        ch.push(tags);
      } else if (auto* t = std::get_if<msg::PakeConfirm>(&m)) {
        // The host sends a single tag, made with the key of the slot that matched. The script does
        // not know which slot that was, so it tries its keys in turn.
        host_tag_ok = false;
        for (auto& k : keys)
          if (t->confirmations.size() == 1 && mavu_crypto::verify_mac(*k, exporter, "host", t->confirmations[0]))
            host_tag_ok = true;
      }
    };
  }
};

class HostAuth : public ::testing::Test {
 protected:
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2, .max_blocking_threads = 4, .name = "auth-test"}};
  // One failure locks a key, so a counted failure shows as a wait.
  Lockout lockout{clock, LockoutTimings{.failures_before_lock = 1}};
  FakeTls tls;
  std::unique_ptr<FakeChannel> ch = std::make_unique<FakeChannel>();
  // A new channel drops the recorded frames, the queue, the ended mark and the script together. It
  // must not be called while a host task still uses the old one.
  void reset_channel() { ch = std::make_unique<FakeChannel>(); }
  FakeHooks hooks;
  Secrets secrets;
  PeerKey key{7};
  std::optional<PeerKey> peer_key = key;
  SessionKind kind = SessionKind::Control;
  std::shared_ptr<DerivationGate> gate = std::make_shared<DerivationGate>(2);

  std::array<uint8_t, 32> exporter_value() { return exporter(tls, kSession); }

  // The host gets the salt and the derived hash, not the password itself.
  void set_fixed(std::string_view pw) { secrets.fixed = {{kFixedSalt, derive(pw, kFixedSalt)}}; }

  // A plain function that returns the coroutine: the deadline is read from the clock at the call,
  // not when the task first runs.
  awaitable<Outcome> start(AuthMode mode) {
    AuthInput in{.tls = tls,
                 .channel = *ch,
                 .session = kSession,
                 .mode = mode,
                 .kind = kind,
                 .name = "Laptop",
                 .device_id = 123456789,
                 .peer_key = peer_key,
                 .secrets = secrets,
                 .lockout = lockout,
                 .hooks = hooks,
                 .clock = clock,
                 .deadline = clock->now() + 30s,
                 .timings = {},
                 .gate = gate};
    return host_authenticate(in);
  }

  Outcome run(AuthMode mode) { return runtime.block_on(start(mode)); }

  std::string error_of(AuthMode mode) {
    try {
      run(mode);
    } catch (const mavu_base::Error& e) {
      return e.to_string();
    }
    // Returned instead of failing here, so that the caller's comparison shows which error was
    // expected.
    return "no error";
  }

  // The host's last frame.
  Sent last() {
    auto s = ch->sent();
    EXPECT_FALSE(s.empty());
    // EXPECT_FALSE does not stop the test, so an empty list must not reach back().
    return s.empty() ? Sent{} : s.back();
  }
  // The reason text must be the tail rendered for the peer, so the two forms of the message cannot
  // drift apart. A failed ASSERT leaves this helper but not the calling test.
  void expect_refusal_frame(const char* key) {
    auto l = last();
    auto* r = std::get_if<msg::AuthResult>(&l.msg);
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(r->ok);
    ASSERT_TRUE(l.tail.has_value());
    EXPECT_EQ(l.tail->key, key);
    EXPECT_EQ(r->reason, mavu_proto::text::render(*l.tail, mavu_proto::text::Lang::Peer));
  }
  bool counted() { return lockout.retry_after(key) > 0; }
};

TEST_F(HostAuth, PasswordCases) {
  struct Case {
    const char* what;
    std::optional<std::string> temp, fixed;  // what the host has
    std::optional<std::string> temp_guess, fixed_guess;
    std::optional<size_t> tag_count;
    Outcome want;
  };
  // In the rows with one tag, two salts are offered but the permanent slot's tag is cut. With the
  // guesses "wrong" and "fixed pass" the correct tag never arrives, so the host refuses. The white
  // space row passes only if derive_secret gives both spellings the same secret, as nothing here
  // trims the guess.
  const std::vector<Case> cases = {
      {"both known: the temporary one wins", "tmp-pass", "fixed pass", "tmp-pass", "fixed pass", {},
       Accepted{"temporary password"}},
      {"only the permanent one guessed", "tmp-pass", "fixed pass", "wrong", "fixed pass", {},
       Accepted{"permanent password"}},
      {"only a permanent password", {}, "fixed pass", {}, "fixed pass", {}, Accepted{"permanent password"}},
      {"white space around the password", {}, "fixed pass", {}, "  fixed pass\n", {}, Accepted{"permanent password"}},
      {"nothing right", "tmp-pass", "fixed pass", "a", "b", {}, Refused{"wrong password"}},
      {"fewer tags: only the first is judged", "tmp-pass", "fixed pass", "wrong", "fixed pass", 1,
       Refused{"wrong password"}},
      {"fewer tags, the judged one right", "tmp-pass", "fixed pass", "tmp-pass", "wrong", 1,
       Accepted{"temporary password"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the failure counted by a refused case, which would otherwise lock the next one out.
    lockout.success(key);
    reset_channel();
    secrets = {};
    secrets.temp_password = c.temp;
    if (c.fixed) set_fixed(*c.fixed);
    PasswordController ctl{c.temp_guess, c.fixed_guess, {}, c.tag_count, exporter_value()};
    ctl.attach(*ch);
    auto outcome = run(AuthMode::Password);
    EXPECT_EQ(outcome, c.want);
    ASSERT_TRUE(ctl.challenge.has_value());
    // The temporary salt is new in every run, so its presence is checked here, while the permanent
    // salt must be the stored one.
    EXPECT_EQ(ctl.challenge->temp_salt.has_value(), c.temp.has_value());
    EXPECT_EQ(ctl.challenge->fixed_salt, c.fixed ? std::optional(kFixedSalt) : std::nullopt);
    EXPECT_EQ(ctl.challenge->retry_after, 0u);
    if (std::holds_alternative<Accepted>(c.want)) {
      // Comparing the optional with true also fails when no host tag arrived at all.
      EXPECT_EQ(ctl.host_tag_ok, true) << "the host's tag verifies with the role host";
      auto verdict = last();
      auto* r = std::get_if<msg::AuthResult>(&verdict.msg);
      ASSERT_NE(r, nullptr);
      EXPECT_TRUE(r->ok);
      EXPECT_FALSE(r->reason.has_value());
      EXPECT_FALSE(counted());
    } else {
      expect_refusal_frame("auth-password-wrong");
      EXPECT_TRUE(counted());
    }
  }
}

TEST_F(HostAuth, TemporarySaltIsFreshEachTime) {
  secrets.temp_password = "tmp-pass";
  std::vector<msg::Salt> salts;
  // The password stays the same while channel and controller are new, so a difference between the
  // salts comes from the host.
  for (int i = 0; i < 2; ++i) {
    reset_channel();
    PasswordController ctl{"tmp-pass", {}, {}, {}, exporter_value()};
    ctl.attach(*ch);
    EXPECT_EQ(run(AuthMode::Password), Outcome(Accepted{"temporary password"}));
    salts.push_back(*ctl.challenge->temp_salt);
  }
  EXPECT_NE(salts[0], salts[1]);
}

TEST_F(HostAuth, PakeCountMismatchIsAnErrorNotAFailure) {
  secrets.temp_password = "tmp-pass";
  set_fixed("fixed pass");
  // Both guesses are right, so the one thing wrong is the count: two salts offered, one message
  // sent.
  PasswordController ctl{"tmp-pass", "fixed pass", 1, {}, exporter_value()};
  ctl.attach(*ch);
  EXPECT_EQ(error_of(AuthMode::Password), "PAKE message count mismatch");
  EXPECT_FALSE(counted());
}

TEST_F(HostAuth, PasswordLockedAndUnconfigured) {
  set_fixed("fixed pass");
  lockout.failure(key);
  // The manual clock stands still, so the wait can be compared exactly: a further counted failure
  // would show as a changed value.
  uint32_t wait = lockout.retry_after(key);
  ASSERT_GT(wait, 0u);
  EXPECT_EQ(run(AuthMode::Password), Outcome(Refused{"locked out"}));
  EXPECT_EQ(last().msg, AuthMsg(msg::PasswordChallenge{std::nullopt, std::nullopt, wait}));
  EXPECT_EQ(lockout.retry_after(key), wait) << "no failure counted";

  lockout.success(key);
  secrets = {};
  reset_channel();
  EXPECT_EQ(run(AuthMode::Password), Outcome(Refused{"no password configured"}));
  // The empty challenge is itself the refusal, and no AuthResult follows it.
  ASSERT_EQ(ch->sent().size(), 1u);
  EXPECT_EQ(last().msg, AuthMsg(msg::PasswordChallenge{std::nullopt, std::nullopt, 0}));
}

TEST_F(HostAuth, WrongMessagesAreErrors) {
  struct Case {
    AuthMode mode;
    std::optional<AuthMsg> first;  // nullopt: the stream ends
    const char* error;
  };
  const std::vector<Case> cases = {
      {AuthMode::Password, AuthMsg(msg::Token{}), "expected PAKE message"},
      {AuthMode::Password, std::nullopt, "expected PAKE message"},
      {AuthMode::Resume, AuthMsg(msg::Pake{}), "expected resume token"},
      {AuthMode::Resume, std::nullopt, "expected resume token"},
      {AuthMode::Account, AuthMsg(msg::Token{}), "expected account certificate"},
  };
  // Without a password the Password cases would end as a refusal before the host reads a message.
  set_fixed("fixed pass");
  for (const auto& c : cases) {
    reset_channel();
    // No script is attached, so the message is queued before the host starts.
    if (c.first) ch->push(*c.first);
    else ch->end();
    EXPECT_EQ(error_of(c.mode), c.error);
  }
  // A confirmation that is not one.
  reset_channel();
  PasswordController ctl{{}, "fixed pass", {}, {}, exporter_value()};
  ctl.attach(*ch);
  auto script = ch->on_sent;
  // Lets the script answer the challenge properly, then replaces its tags with a token, so the
  // host gets as far as waiting for the confirmation.
  ch->on_sent = [&](const AuthMsg& m) {
    if (std::holds_alternative<msg::Pake>(m)) ch->push(msg::Token{});
    else script(m);
  };
  EXPECT_EQ(error_of(AuthMode::Password), "expected confirmation");
  EXPECT_FALSE(counted());
}

TEST_F(HostAuth, NoExporterSendsNothing) {
  // The approval mode would otherwise begin with an ApprovalWait frame, so an empty list shows
  // that the exporter is fetched before anything is sent.
  tls.ok = false;
  EXPECT_EQ(error_of(AuthMode::Approval), "tls exporter unavailable");
  EXPECT_TRUE(ch->sent().empty());
}

TEST_F(HostAuth, ResumeToken) {
  // The channel is reused here: a run takes one queued token, and last() looks at the newest
  // frame.
  ch->push(msg::Token{});
  EXPECT_EQ(run(AuthMode::Resume), Outcome(Accepted{"resume"}));
  EXPECT_EQ(hooks.tokens_checked, 1);

  hooks.token_ok = false;
  ch->push(msg::Token{});
  EXPECT_EQ(run(AuthMode::Resume), Outcome(Refused{"resume refused"}));
  expect_refusal_frame("auth-resume-expired");
  uint32_t first_wait = lockout.retry_after(key);
  EXPECT_GT(first_wait, 0u);

  // Locked: a valid token is refused unseen, and the count grows.
  hooks.token_ok = true;
  ch->push(msg::Token{});
  EXPECT_EQ(run(AuthMode::Resume), Outcome(Refused{"resume refused"}));
  // Still 2, one accepted and one refused token: the third did not reach the hook.
  EXPECT_EQ(hooks.tokens_checked, 2);
  EXPECT_GT(lockout.retry_after(key), first_wait);
}

TEST_F(HostAuth, AccountVerdicts) {
  struct Case {
    std::optional<AccountReject> verdict;
    // Whether the refusal counts toward the lockout. BadCert and WrongAccount do, the other
    // verdicts do not.
    bool counts;
  };
  const std::vector<Case> cases = {
      {std::nullopt, false},           {AccountReject::BadCert, true},   {AccountReject::ClockSkew, false},
      {AccountReject::WrongAccount, true}, {AccountReject::Disabled, false}, {AccountReject::NotBound, false},
      {AccountReject::Expired, false},
  };
  // Indexed by the enum's integer value, so the order must match the declaration of AccountReject.
  const char* names[] = {"BadCert", "ClockSkew", "WrongAccount", "Disabled", "NotBound", "Expired"};
  for (const auto& c : cases) {
    // Starts the case unlocked. After BadCert has counted, the next certificate would be refused
    // as locked out without its verdict being used.
    lockout.success(key);
    hooks.account_verdict = c.verdict;
    ch->push(msg::AccountCert{{1, 2, 3}});
    auto out = run(AuthMode::Account);
    if (!c.verdict) {
      EXPECT_EQ(out, Outcome(Accepted{"account"}));
    } else {
      EXPECT_EQ(out, Outcome(Refused{std::string("account refused: ") + names[static_cast<int>(*c.verdict)]}));
      EXPECT_EQ(last().msg, AuthMsg(msg::AccountReject{*c.verdict}));
    }
    EXPECT_EQ(counted(), c.counts);
  }
  // Locked: BadCert and no further count; no key: BadCert.
  lockout.failure(key);
  uint32_t wait = lockout.retry_after(key);
  ch->push(msg::AccountCert{{1}});
  EXPECT_EQ(run(AuthMode::Account), Outcome(Refused{"locked out"}));
  EXPECT_EQ(last().msg, AuthMsg(msg::AccountReject{AccountReject::BadCert}));
  EXPECT_EQ(lockout.retry_after(key), wait);
  // The lockout is kept by key. Without a key the refusal has its own reason, although the earlier
  // key is still locked.
  peer_key.reset();
  ch->push(msg::AccountCert{{1}});
  EXPECT_EQ(run(AuthMode::Account), Outcome(Refused{"no controller key"}));
}

TEST_F(HostAuth, ApprovalAnswered) {
  kind = SessionKind::Files;
  hooks.approval = true;
  EXPECT_EQ(run(AuthMode::Approval), Outcome(Accepted{"approval"}));
  EXPECT_EQ(ch->sent().front().msg, AuthMsg(msg::ApprovalWait{30}));
  ASSERT_EQ(hooks.asked.size(), 1u);
  EXPECT_EQ(hooks.asked[0].name, "Laptop");
  // The code shown to the user comes from the exporter value, so it is tied to this TLS session
  // and session id.
  EXPECT_EQ(hooks.asked[0].code, mavu_crypto::sas_code(exporter_value()));
  EXPECT_EQ(hooks.asked[0].device_id, 123456789u);
  EXPECT_EQ(hooks.asked[0].kind, SessionKind::Files);

  hooks.approval = false;
  EXPECT_EQ(run(AuthMode::Approval), Outcome(Refused{"approval denied"}));
  expect_refusal_frame("auth-approval-denied");
  // A user's no is not a guessing attempt, so it must not lock the controller out.
  EXPECT_FALSE(counted());
}

TEST_F(HostAuth, ApprovalWithoutAnswerIsARefusalAfterItsOwnWait) {
  hooks.approval.reset();
  auto task = runtime.spawn(start(AuthMode::Approval));
  // The clock may move only after the hook was entered; otherwise the approval wait could start
  // from a later time and outlast the advances.
  ASSERT_TRUE(mavu_testing::eventually([&] { return hooks.asks.load() == 1; }));
  // The overall deadline (30 s from the start) does not cut the wait short.
  clock->advance(29s);
  EXPECT_FALSE(task.is_finished());
  // At 30 s the approval wait and the deadline from start() are both due. The outcome must still
  // be a refusal and not AuthTimedOut.
  clock->advance(1s);
  auto out = runtime.block_on(task.join());
  EXPECT_EQ(out, Outcome(Refused{"approval denied"}));
  expect_refusal_frame("auth-approval-denied");
}

TEST_F(HostAuth, SilentControllerHitsTheDeadline) {
  // The deadline is fixed before the task runs, so the advances count
  // whenever the wait begins.
  auto task = runtime.spawn(start(AuthMode::Resume));
  clock->advance(29s);
  EXPECT_FALSE(task.is_finished());
  clock->advance(1s);
  // The exception thrown in the task comes out of join(). Any type other than AuthTimedOut is not
  // caught here and fails the test.
  try {
    runtime.block_on(task.join());
    FAIL();
  } catch (const AuthTimedOut& e) {
    EXPECT_EQ(e.to_string(), "auth timeout");
  }
}

TEST_F(HostAuth, DerivationsRunAtMostTwoAtOnce) {
  // The temporary password is held as text and gets a new salt per session, so each of the six
  // runs has to derive a secret and pass the gate.
  secrets.temp_password = "tmp-pass";
  // Held by pointer because the hosts refer to their channels while the vector grows, and a
  // FakeChannel with its mutex cannot be moved.
  std::vector<std::unique_ptr<FakeChannel>> channels;
  // The coroutine reaches its captures through this closure, so drain has to stay alive until
  // block_on returns.
  auto drain = [&]() -> awaitable<int> {
    rt::JoinSet<Outcome> set;
    for (int i = 0; i < 6; ++i) {
      channels.push_back(std::make_unique<FakeChannel>());
      channels.back()->end();  // each ends after the challenge
      AuthInput in{.tls = tls, .channel = *channels.back(), .session = kSession, .mode = AuthMode::Password,
                   .kind = kind, .name = "n", .device_id = 1, .peer_key = peer_key, .secrets = secrets,
                   .lockout = lockout, .hooks = hooks, .clock = clock, .deadline = clock->now() + 30s,
                   .timings = {}, .gate = gate};
      set.spawn(host_authenticate(in));
    }
    int errors = 0;
    while (auto h = co_await set.join_next()) {
      try {
        co_await h->join();
      } catch (const mavu_base::Error&) {
        ++errors;
      }
    }
    co_return errors;
  };
  // All six runs fail, because their streams end where the PAKE message is expected.
  EXPECT_EQ(runtime.block_on(drain()), 6);
  // A peak of at least 1 proves that the gate was used, without which the upper limit would hold
  // trivially.
  EXPECT_GE(gate->peak(), 1u);
  EXPECT_LE(gate->peak(), 2u);
  // The slots must be given back by runs that end in an error too.
  EXPECT_EQ(gate->running(), 0u);
}

}  // namespace
}  // namespace mavu_core::auth

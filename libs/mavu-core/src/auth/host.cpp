/*
 * Runs the host's side of authenticating a controller. host_authenticate drives one Exchange,
 * which first takes the exporter value of the TLS session and then follows the flow of the
 * requested mode. A flow ends in Accepted or Refused, while a timeout or an unexpected message
 * throws. Messages from the controller share one deadline, and the password, resume and account
 * flows consult a lockout kept per peer key before they check a credential. Password derivations
 * pass through a DerivationGate, which limits how many run at once.
 */
#include "mavu_core/auth/host.hpp"

#include <functional>
#include <string_view>
#include <vector>

#include "mavu_base/gcc_warnings.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_crypto/identity.hpp"
#include "mavu_crypto/pake.hpp"

namespace mavu_core::auth {

namespace rt = mavu_rt;
using mavu_proto::AuthMode;
using mavu_proto::AuthMsg;
using mavu_proto::text::Text;
namespace msg = mavu_proto::auth;

// ---------------------------------------------------------------- derivations

const std::shared_ptr<DerivationGate>& DerivationGate::process() {
  // Two derivations at a time for the whole process. The gate must be owned by a shared_ptr
  // because derive() calls shared_from_this().
  static const auto gate = std::make_shared<DerivationGate>(2);
  return gate;
}

size_t DerivationGate::running() const {
  std::lock_guard lk(mu_);
  return running_;
}

size_t DerivationGate::peak() const {
  std::lock_guard lk(mu_);
  return peak_;
}

namespace {
// The blocking half: derives, then frees the place it holds. The place is
// freed here, not by the waiting task, because a cancelled wait does not stop
// a derivation already running.
std::array<uint8_t, 32> derive_and_free(std::string password, std::array<uint8_t, 16> salt,
                                        std::shared_ptr<std::function<void()>> free_place) {
  // The destructor also runs when derive_secret throws. Without it a failed derivation would keep
  // its place, and after as many failures as the limit every later derive() would wait forever.
  struct Free {
    std::shared_ptr<std::function<void()>> f;
    ~Free() { (*f)(); }
  } on_exit{std::move(free_place)};
  auto secret = mavu_crypto::derive_secret(password, salt);
  std::array<uint8_t, 32> out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = secret[i];
  return out;
}
}  // namespace

// Takes a place by raising running_ under the lock, then derives on a blocking thread. A woken
// caller checks again, since another may have taken the freed place first. With a limit of 2, a
// third caller waits until running_ falls to 1, then raises it back to 2. A caller cancelled while
// waiting here holds no place.
awaitable<std::array<uint8_t, 32>> DerivationGate::derive(std::string password, std::array<uint8_t, 16> salt) {
  for (;;) {
    {
      // This scope ends before the co_await below, so the mutex is not held while the coroutine is
      // suspended.
      std::lock_guard lk(mu_);
      if (running_ < limit_) {
        ++running_;
        if (running_ > peak_) peak_ = running_;
        break;
      }
    }
    // notify_one keeps a permit when nobody waits yet, so a place freed
    // between the check and this wait is not missed.
    co_await freed_.notified();
  }
  // The running derivation outlives a cancelled wait, and may outlive the
  // gate's other owners: it holds the gate until it frees its place.
  auto free_place = std::make_shared<std::function<void()>>([self = shared_from_this()] {
    {
      std::lock_guard lk(self->mu_);
      --self->running_;
    }
    // Signalled after the lock is released, so the woken caller does not run straight into a held
    // mutex.
    self->freed_.notify_one();
  });
  auto job = rt::spawn_blocking(derive_and_free, std::move(password), salt, std::move(free_place));
  co_return co_await std::move(job);
}

// ---------------------------------------------------------------- the exchange

namespace {

class Exchange {
 public:
  explicit Exchange(AuthInput& in) : in_(in) {}

  awaitable<Outcome> run();

 private:
  // The next message, within the deadline.
  awaitable<std::optional<AuthMsg>> recv() {
    // Worked out anew for each message: with 10 s left and a first message that takes 4 s, the
    // second gets 6 s. An empty result is passed on, and the callers treat it as a wrong message.
    auto left = in_.deadline - in_.clock->now();
    if (left <= std::chrono::steady_clock::duration::zero()) throw AuthTimedOut();
    try {
      auto r = in_.channel.recv();
      auto limited = rt::timeout(in_.clock, left, std::move(r));
      co_return co_await std::move(limited);
    } catch (const rt::TimedOut&) {
      throw AuthTimedOut();
    }
  }
  // Callers name the message first (no class temporaries in a co_await).
  awaitable<void> send(const AuthMsg& m) {
    auto s = in_.channel.send(m, nullptr);
    co_await std::move(s);
  }
  awaitable<void> accept() {
    AuthMsg m = msg::AuthResult{true, std::nullopt};
    auto s = in_.channel.send(m, nullptr);
    co_await std::move(s);
  }
  // Sends the reason twice: rendered for the peer inside the message, and as the translatable Text
  // by pointer. `text` lives in this frame until the send has finished.
  awaitable<void> refuse(const char* key) {
    Text text(key);
    AuthMsg m = msg::AuthResult{false, mavu_proto::text::render(text, mavu_proto::text::Lang::Peer)};
    auto s = in_.channel.send(m, &text);
    co_await std::move(s);
  }

  awaitable<Outcome> password();
  awaitable<Outcome> approval();
  awaitable<Outcome> resume();
  awaitable<Outcome> account();

  AuthInput& in_;
  std::array<uint8_t, 32> exporter_{};
  // Keeps its default value when the peer has no key, so account() tests in_.peer_key rather than
  // this.
  PeerKey key_{};
};

awaitable<Outcome> Exchange::run() {
  // Comes before any message, so a session without an exporter fails before anything is sent.
  exporter_ = exporter(in_.tls, in_.session);
  if (in_.peer_key) key_ = *in_.peer_key;
  switch (in_.mode) {
    case AuthMode::Password:
      co_return co_await password();
    case AuthMode::Approval:
      co_return co_await approval();
    case AuthMode::Resume:
      co_return co_await resume();
    case AuthMode::Account:
      co_return co_await account();
  }
  throw mavu_base::Error("unknown authentication mode");
}

// g++ 12 pairs these coroutine frames' operator delete with the wrong
// allocation function (a false positive of its coroutine lowering).
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")
awaitable<Outcome> Exchange::password() {
  // Checked before the costly derivation; the challenge then carries only the wait and no salts.
  if (uint32_t wait = in_.lockout.retry_after(key_); wait > 0) {
    AuthMsg locked = msg::PasswordChallenge{std::nullopt, std::nullopt, wait};
    co_await send(locked);
    co_return Refused{"locked out"};
  }
  struct Entry {
    std::string name;
    std::array<uint8_t, 32> secret;
  };
  // The order of this list fixes the positions in the PAKE messages, states, keys and
  // confirmations. The temporary password comes first when there is one; a permanent password
  // alone sits at index 0.
  std::vector<Entry> list;
  msg::PasswordChallenge challenge;
  if (in_.secrets.temp_password) {
    msg::Salt salt{};
    // A fresh salt for each exchange means the temporary password must be derived each time. The
    // permanent one is stored with its salt and secret already derived.
    mavu_crypto::random_fill(salt);
    auto gate = in_.gate ? in_.gate : DerivationGate::process();
    // Waiting for a place in the gate counts against the controller's deadline too.
    auto left = in_.deadline - in_.clock->now();
    if (left <= std::chrono::steady_clock::duration::zero()) throw AuthTimedOut();
    std::array<uint8_t, 32> secret{};
    try {
      auto d = gate->derive(*in_.secrets.temp_password, salt);
      auto limited = rt::timeout(in_.clock, left, std::move(d));
      secret = co_await std::move(limited);
    } catch (const rt::TimedOut&) {
      throw AuthTimedOut();
    }
    list.push_back({"temporary password", secret});
    challenge.temp_salt = salt;
  }
  if (in_.secrets.fixed) {
    list.push_back({"permanent password", in_.secrets.fixed->second});
    challenge.fixed_salt = in_.secrets.fixed->first;
  }
  AuthMsg challenge_msg = challenge;
  co_await send(challenge_msg);
  // The challenge without salts has already gone out, so the controller hears that there is
  // nothing to try. No failure is recorded.
  if (list.empty()) co_return Refused{"no password configured"};

  auto first = co_await recv();
  auto* pake = first ? std::get_if<msg::Pake>(&*first) : nullptr;
  if (!pake) throw mavu_base::Error("expected PAKE message");
  // Keeps messages[i] in range in the finish loop below, which runs over the list.
  if (pake->messages.size() != list.size()) throw mavu_base::Error("PAKE message count mismatch");

  std::vector<std::optional<mavu_crypto::Pake>> states;
  msg::Pake ours;
  for (auto& e : list) {
    auto started = mavu_crypto::Pake::start(e.secret, in_.session);
    ours.messages.emplace_back(started.message.begin(), started.message.end());
    states.emplace_back(std::move(started.state));
  }
  AuthMsg ours_msg = std::move(ours);
  co_await send(ours_msg);

  std::vector<std::optional<mavu_crypto::Secret32>> keys;
  for (size_t i = 0; i < list.size(); ++i) {
    try {
      keys.emplace_back(std::move(*states[i]).finish(pake->messages[i]));
    } catch (const mavu_base::Error&) {
      keys.emplace_back(std::nullopt);  // a bad message only loses its own position
    }
  }

  auto second = co_await recv();
  auto* confirm = second ? std::get_if<msg::PakeConfirm>(&*second) : nullptr;
  if (!confirm) throw mavu_base::Error("expected confirmation");

  // A confirmation left out counts as wrong for its position. If keys[0] is empty and the second
  // tag matches, winner is 1 and names the second entry of the list.
  std::optional<size_t> winner;
  for (size_t i = 0; i < keys.size() && i < confirm->confirmations.size(); ++i) {
    if (keys[i] && mavu_crypto::verify_mac(*keys[i], exporter_, "controller", confirm->confirmations[i])) {
      winner = i;
      break;
    }
  }
  if (!winner) {
    // Recorded before the refusal is sent, so a controller that disconnects at this point is still
    // counted.
    in_.lockout.failure(key_);
    co_await refuse("auth-password-wrong");
    co_return Refused{"wrong password"};
  }
  // Sent only once the controller's tag has matched, so a wrong guess gets no host tag to test
  // against. It is made with the winning key alone.
  auto tag = mavu_crypto::confirm_mac(*keys[*winner], exporter_, "host");
  AuthMsg host_tag = msg::PakeConfirm{{tag}};
  co_await send(host_tag);
  co_await accept();
  in_.lockout.success(key_);
  co_return Accepted{list[*winner].name};
}

awaitable<Outcome> Exchange::approval() {
  AuthMsg wait = msg::ApprovalWait{static_cast<uint32_t>(in_.timings.approval_wait.count())};
  co_await send(wait);
  // The code comes from the exporter value, which ties what the user sees to this TLS session.
  ApprovalRequest req{in_.name, mavu_crypto::sas_code(exporter_), in_.device_id, in_.kind};
  // The user's time is not the controller's: it is bounded on its own and
  // moves the deadline for the controller's messages on by what it took.
  auto asked = in_.clock->now();
  bool yes = false;
  try {
    auto answer = in_.hooks.approve(std::move(req));
    auto limited = rt::timeout(in_.clock, in_.timings.approval_wait, std::move(answer));
    yes = co_await std::move(limited);
  } catch (const rt::TimedOut&) {
    // No answer in time is treated as a denial; neither touches the lockout.
    yes = false;
  }
  in_.deadline += in_.clock->now() - asked;
  if (yes) {
    co_await accept();
    co_return Accepted{"approval"};
  }
  co_await refuse("auth-approval-denied");
  co_return Refused{"approval denied"};
}
MAVU_GCC_IGNORE_END

awaitable<Outcome> Exchange::resume() {
  auto m = co_await recv();
  auto* token = m ? std::get_if<msg::Token>(&*m) : nullptr;
  if (!token) throw mavu_base::Error("expected resume token");
  // Stays false for a locked key, so the controller gets the same message as for a refused token.
  bool ok = false;
  // A locked key's token is not even looked at.
  if (in_.lockout.retry_after(key_) == 0) {
    auto check = in_.hooks.check_token(token->token, key_);
    ok = co_await std::move(check);
  }
  if (ok) {
    co_await accept();
    co_return Accepted{"resume"};
  }
  in_.lockout.failure(key_);
  co_await refuse("auth-resume-expired");
  co_return Refused{"resume refused"};
}

std::string_view reject_name(mavu_proto::AccountReject r) {
  using R = mavu_proto::AccountReject;
  switch (r) {
    case R::BadCert: return "BadCert";
    case R::ClockSkew: return "ClockSkew";
    case R::WrongAccount: return "WrongAccount";
    case R::Disabled: return "Disabled";
    case R::NotBound: return "NotBound";
    case R::Expired: return "Expired";
  }
  // Reached only by a value outside the enumerators above.
  return "Unknown";
}

awaitable<Outcome> Exchange::account() {
  auto m = co_await recv();
  auto* cert = m ? std::get_if<msg::AccountCert>(&*m) : nullptr;
  if (!cert) throw mavu_base::Error("expected account certificate");
  using R = mavu_proto::AccountReject;
  AuthMsg bad_cert = msg::AccountReject{R::BadCert};
  if (!in_.peer_key) {
    co_await send(bad_cert);
    co_return Refused{"no controller key"};
  }
  // The controller sees BadCert here as well; the real reason appears only in the returned
  // Refused.
  if (in_.lockout.retry_after(key_) > 0) {
    co_await send(bad_cert);
    co_return Refused{"locked out"};
  }
  auto check = in_.hooks.check_account(std::move(cert->certificate), key_);
  auto verdict = co_await std::move(check);
  // An empty verdict means the certificate was accepted.
  if (verdict) {
    // Only these two verdicts count towards the lockout; an Expired or ClockSkew certificate, for
    // instance, is refused without adding a failure.
    if (*verdict == R::BadCert || *verdict == R::WrongAccount) in_.lockout.failure(key_);
    AuthMsg reject = msg::AccountReject{*verdict};
    co_await send(reject);
    co_return Refused{"account refused: " + std::string(reject_name(*verdict))};
  }
  in_.lockout.success(key_);
  co_await accept();
  co_return Accepted{"account"};
}

}  // namespace

awaitable<Outcome> host_authenticate(AuthInput in) {
  // Must come before the exchange, which reads the clock without testing it.
  if (!in.clock) in.clock = mavu_base::Clock::system();
  // Exchange keeps a reference to `in`, which lives in this coroutine's frame until the run has
  // ended.
  Exchange ex(in);
  auto run = ex.run();
  co_return co_await std::move(run);
}

}  // namespace mavu_core::auth

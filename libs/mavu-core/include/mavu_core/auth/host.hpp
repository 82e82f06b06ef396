#pragma once
// The host's side of a controller's authentication on the control stream:
// one method per connection (password, local approval, resume token or files
// ticket, account certificate), chosen by the mode the controller announced.
//
//   auto outcome = co_await host_authenticate(input);
//   if (auto* ok = std::get_if<Accepted>(&outcome)) ... ok->method ...
//
// Errors (the controller broke the exchange, a send failed, the deadline
// passed) are thrown; a refusal is an outcome, already told to the controller.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "mavu_base/clock.hpp"
#include "mavu_base/error.hpp"
#include "mavu_rt/common.hpp"
#include "mavu_rt/notify.hpp"
#include "mavu_core/auth/exporter.hpp"
#include "mavu_core/auth/lockout.hpp"
#include "mavu_proto/auth.hpp"
#include "mavu_proto/text.hpp"

namespace mavu_core::auth {

template <class T>
using awaitable = mavu_rt::awaitable<T>;

// What the local user is asked to approve.
struct ApprovalRequest {
  std::string name;  // the controller's display name
  std::string code;  // "ddd ddd", empty when there is none
  uint64_t device_id = 0;
  mavu_proto::SessionKind kind = mavu_proto::SessionKind::Control;
};

// The agent's passwords as authentication needs them.
struct Secrets {
  std::optional<std::string> temp_password;
  // The permanent password: its stored salt and derived hash.
  std::optional<std::pair<std::array<uint8_t, 16>, std::array<uint8_t, 32>>> fixed;
};

// The control stream as the exchange sees it: whole AuthMsg frames.
class AuthChannel {
 public:
  virtual ~AuthChannel() = default;
  // The next message (its tail dropped); nullopt when the stream ended
  // cleanly. Decoding and stream errors are thrown.
  virtual awaitable<std::optional<mavu_proto::AuthMsg>> recv() = 0;
  // One frame: the message, followed by `tail` when given.
  virtual awaitable<void> send(const mavu_proto::AuthMsg& msg, const mavu_proto::text::Text* tail) = 0;
};

// The three questions only the agent can answer.
class AuthHooks {
 public:
  virtual ~AuthHooks() = default;
  // Yes or no from the local user; the caller bounds the wait.
  virtual awaitable<bool> approve(ApprovalRequest request) = 0;
  // Whether the resume token (or files ticket) is accepted for this key.
  virtual awaitable<bool> check_token(std::array<uint8_t, 32> token, PeerKey key) = 0;
  // nullopt: the account certificate is accepted for this key.
  virtual awaitable<std::optional<mavu_proto::AccountReject>> check_account(mavu_proto::Bytes certificate,
                                                                             PeerKey key) = 0;
};

// Bounds the number of password derivations (19 MiB each) running at once,
// so that a burst of connections cannot exhaust memory. Waiters queue.
// Always owned by a shared_ptr: a derivation keeps its gate alive until it ends.
class DerivationGate : public std::enable_shared_from_this<DerivationGate> {
 public:
  explicit DerivationGate(size_t limit = 2) : limit_(limit) {}
  // The process's gate, shared by every connection.
  static const std::shared_ptr<DerivationGate>& process();

  // The 32-byte secret of the password and salt, derived on the runtime's
  // blocking pool once a place is free.
  awaitable<std::array<uint8_t, 32>> derive(std::string password, std::array<uint8_t, 16> salt);

  size_t running() const;
  // The most that ever ran at once.
  size_t peak() const;

 private:
  size_t limit_;
  mutable std::mutex mu_;
  size_t running_ = 0;
  size_t peak_ = 0;
  mavu_rt::Notify freed_;
};

struct AuthTimings {
  // How long the local user has to answer; also the seconds of ApprovalWait.
  std::chrono::seconds approval_wait{30};
};

// The deadline for the controller's messages passed.
class AuthTimedOut : public mavu_base::Error {
 public:
  AuthTimedOut() : mavu_base::Error("auth timeout") {}
};

struct AuthInput {
  const TlsSession& tls;  // for the exporter
  AuthChannel& channel;
  uint64_t session = 0;
  mavu_proto::AuthMode mode = mavu_proto::AuthMode::Password;
  mavu_proto::SessionKind kind = mavu_proto::SessionKind::Control;
  std::string name;
  uint64_t device_id = 0;
  std::optional<PeerKey> peer_key;  // from the controller's certificate
  Secrets secrets;
  Lockout& lockout;
  AuthHooks& hooks;
  // Every wait for the controller ends at `deadline` on `clock` (AuthTimedOut);
  // the approval wait is bounded by timings.approval_wait instead and does
  // not count against it.
  std::shared_ptr<mavu_base::Clock> clock;
  mavu_base::Clock::Instant deadline;
  AuthTimings timings{};
  std::shared_ptr<DerivationGate> gate;  // null: DerivationGate::process()
};

struct Accepted {
  // "temporary password", "permanent password", "approval", "resume", "account".
  std::string method;
  friend bool operator==(const Accepted&, const Accepted&) = default;
};
struct Refused {
  std::string reason;  // for the log
  friend bool operator==(const Refused&, const Refused&) = default;
};
using Outcome = std::variant<Accepted, Refused>;

awaitable<Outcome> host_authenticate(AuthInput in);

}  // namespace mavu_core::auth

#pragma once
// The accept path: every incoming QUIC connection of a node becomes an
// authenticated controller or is refused.
//
//   auto cx = std::make_shared<AcceptContext>(AcceptContext{node, host, pending});
//   co_await serve(cx);   // until the node's endpoint closes
//
// `serve` spawns one task per connection and never waits for them. Each task
// marks the matching pending requests, reads the hello on the control stream,
// checks it against the request, and authenticates the controller
// (mavu_core::auth::host_authenticate). What then serves the controller is
// `AcceptHooks::hand_over`.
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "mavu_agent/pending.hpp"
#include "mavu_base/clock.hpp"
#include "mavu_rt/common.hpp"
#include "mavu_rt/task.hpp"
#include "mavu_core/auth/host.hpp"
#include "mavu_net/node.hpp"
#include "mavu_net/quic.hpp"
#include "mavu_proto/auth.hpp"
#include "mavu_proto/text.hpp"

namespace mavu_agent {

namespace state {
class AgentState;
}

template <class T>
using awaitable = mavu_rt::awaitable<T>;
using Key32 = std::array<uint8_t, 32>;
using Token32 = std::array<uint8_t, 32>;

// The owner held this controller off; `by` names the device that ended it.
struct Hold {
  std::optional<std::string> by;
};

// What the accept path asks of the agent state.
class AcceptHost {
 public:
  virtual ~AcceptHost() = default;
  virtual mavu_core::auth::Secrets secrets() = 0;
  virtual mavu_core::auth::Lockout& lockout() = 0;
  // Drops expired holds, then the key's hold, if any.
  virtual std::optional<Hold> held(const Key32& key) = 0;
  // Shows the request to the local user and gives the answer (no when
  // nobody answers or nobody listens).
  virtual awaitable<bool> request_approval(mavu_core::auth::ApprovalRequest request) = 0;
  // A valid files ticket of this key is marked in use: its method name.
  virtual std::optional<std::string> use_ticket(const Token32& ticket, const Key32& key) = 0;
  virtual void release_ticket(const Token32& ticket) = 0;
  // Consumes a valid resume token of this key: whether its session was of the same account.
  virtual std::optional<bool> take_resume(const Token32& token, const Key32& key) = 0;
};

struct AcceptTimings {
  // For the controller to open its control stream.
  std::chrono::milliseconds stream_wait{std::chrono::seconds(10)};
  // Everything the host waits for from the controller, from the accepted
  // connection to the verdict; the local user's approval time is not counted.
  std::chrono::milliseconds auth_deadline{std::chrono::seconds(30)};
  mavu_core::auth::AuthTimings auth{};
  // For a refusal to reach the controller before the close.
  std::chrono::milliseconds delivery{std::chrono::seconds(1)};
  // Failed handshakes logged one by one per window; the rest are counted.
  size_t handshake_log_lines = 20;
  std::chrono::milliseconds handshake_log_window{std::chrono::seconds(60)};
};

// A controller that passed authentication, for what serves its kind.
struct Admitted {
  mavu_net::quic::Connection conn;
  mavu_net::quic::SendStream tx;
  mavu_net::quic::RecvStream rx;
  mavu_proto::auth::HelloInfo hello;
  bool user_initiated = false;
  bool relayed = false;
  std::string device_id;  // "123 456 789"
  mavu_proto::PeerInfo peer;
  Key32 peer_key{};
  std::string method;  // the authentication method's name
  bool same_account = false;
  // The files ticket taken during authentication and the method stored with it.
  std::optional<std::pair<Token32, std::string>> ticket;
};

// The pieces other parts of the agent provide.
struct AcceptHooks {
  // The connection log's deny list; unset: nobody is denied.
  std::function<bool(const Key32&)> denied;
  // The account check of a certificate (for Manage the membership check);
  // unset: not bound to an account.
  std::function<awaitable<std::optional<mavu_proto::AccountReject>>(mavu_proto::Bytes, Key32,
                                                                     mavu_proto::SessionKind)>
      check_account;
  // The relay check of a remote address for the log, beside the transport's
  // virtual relay addresses; unset: the pending requests' relay candidates.
  std::function<bool(const mavu_net::SocketAddr&)> turn_peer;
  // Starts the direct-path upgrade beside the authentication; its guard
  // lives as long as the connection's task runs. Unset: no upgrade.
  std::function<std::optional<mavu_rt::TaskGuard>(const mavu_net::quic::Connection&)> host_upgrade;
  // Serves an admitted controller until it ends. Unset: its ticket is
  // released and the connection closed with code 0 "bye".
  std::function<awaitable<void>(Admitted&)> hand_over;
};

// Which failed handshakes are logged one by one: the first `per_window` of
// each window; the count of the others comes with the first failure of a
// later window.
class HandshakeFailureLog {
 public:
  HandshakeFailureLog(size_t per_window, std::chrono::steady_clock::duration window)
      : per_window_(per_window), window_(window) {}
  struct Verdict {
    bool show = false;
    size_t held_back = 0;  // of the window that just ended
    std::chrono::steady_clock::duration window{};
  };
  Verdict note(mavu_base::Clock::Instant now);

 private:
  std::mutex mu_;
  size_t per_window_;
  std::chrono::steady_clock::duration window_;
  bool started_ = false;
  mavu_base::Clock::Instant window_start_{};
  size_t shown_ = 0;
  size_t held_ = 0;
};

// The authenticated connections of each controller key, at most `cap` at
// once for one key: a stolen or buggy controller cannot open connections
// without end. Thread-safe.
class ControllerSlots {
 public:
  // Above what a real controller opens at once: a picture session, its
  // files-only connections, a terminal and port forwards, and a reconnection
  // while the old connection still ends.
  static constexpr size_t kPerController = 16;
  explicit ControllerSlots(size_t cap = kPerController) : cap_(cap) {}
  size_t cap() const { return cap_; }

  // Gives its slot back when destroyed.
  class Slot {
   public:
    Slot() = default;
    Slot(Slot&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), key_(o.key_) {}
    Slot& operator=(Slot&& o) noexcept;
    ~Slot();
    explicit operator bool() const { return owner_ != nullptr; }

   private:
    friend class ControllerSlots;
    Slot(ControllerSlots* owner, const Key32& key) : owner_(owner), key_(key) {}
    ControllerSlots* owner_ = nullptr;
    Key32 key_{};
  };
  // An empty slot when the key holds `cap` already.
  Slot take(const Key32& key);
  size_t held(const Key32& key) const;
  // The process's, shared by every node's accept path.
  static const std::shared_ptr<ControllerSlots>& process();

 private:
  void give_back(const Key32& key);
  const size_t cap_;
  mutable std::mutex mu_;
  std::map<Key32, size_t> held_;
};

struct AcceptContext {
  std::shared_ptr<mavu_net::node::Node> node;
  std::shared_ptr<AcceptHost> host;
  PendingMap pending;
  AcceptTimings timings{};
  AcceptHooks hooks{};
  // The clock of the deadlines; null: the system clock.
  std::shared_ptr<mavu_base::Clock> clock;
  // Bounds the password derivations; null: the process's gate.
  std::shared_ptr<mavu_core::auth::DerivationGate> gate;
  // The connections of each controller; null: the process's.
  std::shared_ptr<ControllerSlots> slots;
};

// Accepts the node's connections until its endpoint closes.
awaitable<void> serve(std::shared_ptr<const AcceptContext> cx);

// The agent state as the accept path's host.
std::shared_ptr<AcceptHost> state_host(std::shared_ptr<state::AgentState> state);

// serve() with the agent state and the default timings and hooks.
awaitable<void> serve(std::shared_ptr<mavu_net::node::Node> node, std::shared_ptr<state::AgentState> state,
                      PendingMap pending);

// One connection's task: marks the pending requests, runs handle_peer and
// logs its error.
awaitable<void> connection_task(std::shared_ptr<const AcceptContext> cx, mavu_net::quic::Connection conn);

// Authenticates the controller and hands it over. Returns when the session
// ended or the controller was refused in an orderly way; throws when the
// control stream could not be set up, the controller broke the protocol, or
// a check refused it before authentication.
awaitable<void> handle_peer(const AcceptContext& cx, mavu_net::quic::Connection conn);

// The refusal before authentication: AuthResult false with the text in
// English and the text as tail, then delivery. Throws a failed send.
awaitable<void> reject(mavu_net::quic::SendStream& tx, const mavu_proto::text::Text& text,
                       std::chrono::milliseconds delivery = std::chrono::seconds(1));

// Peers behind a TURN relay appear under IPv6 addresses whose first group is 0x0100.
bool is_relay_address(const mavu_net::SocketAddr& a);

// "Control", "View", "Files", "Console", "Ports", "Manage".
std::string_view kind_name(mavu_proto::SessionKind kind);

}  // namespace mavu_agent

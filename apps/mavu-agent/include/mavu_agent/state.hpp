#pragma once
// The one shared state of the running agent: the status snapshot shown to
// local interfaces and its event broadcast, the sessions and connected peers,
// holds, local approval, resume tokens, files tickets, the temporary password
// and the resume store.
//
//   auto st = std::make_shared<AgentState>(cfg, identity);
//   st->update([](StatusInfo& s) { s.online = true; });   // broadcast "status"
//   auto rx = st->events.subscribe();
//   bool ok = co_await st->request_approval(name, code, device_id, kind);
//
// Every member has its own short-held mutex; no operation holds two at once
// except an end signal's own lock taken under `ends`. Callers may hold
// `config_mu` while they call `update` (a settings writer saving a change),
// never the other way round. Status changes are broadcast while the status lock is held,
// so subscribers see snapshots in the order they were made.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mavu_agent/config.hpp"
#include "mavu_base/clock.hpp"
#include "mavu_base/env.hpp"
#include "mavu_rt/broadcast.hpp"
#include "mavu_rt/notify.hpp"
#include "mavu_rt/oneshot.hpp"
#include "mavu_rt/watch.hpp"
#include "mavu_core/auth/lockout.hpp"
#include "mavu_crypto/identity.hpp"
#include "mavu_host/end_signal.hpp"
#include "mavu_net/quic.hpp"
#include "mavu_net/route.hpp"
#include "mavu_proto/auth.hpp"
#include "mavu_proto/ipc.hpp"
#include "mavu_proto/text.hpp"

namespace mavu_agent::state {

namespace cfg = ::mavu_agent::config;

using Key32 = std::array<std::uint8_t, 32>;
using Instant = mavu_base::Clock::Instant;
using mavu_proto::ipc::IpcEvent;
using mavu_proto::ipc::SessionInfo;
using mavu_proto::ipc::StatusInfo;

// One admitted connection.
struct PeerConn {
  std::string peer_id;  // the peer's device id text
  std::uint64_t id = 0;
  Key32 key{};
  std::optional<mavu_net::quic::Connection> conn;  // extra connections only
  bool account = false;                            // admitted through same-account control
};

// A peer refused until `until`.
struct Hold {
  Key32 key{};
  std::optional<std::string> reason;
  Instant until{};
};

struct ResumeEntry {
  Key32 token{};
  Key32 peer{};
  std::optional<Instant> deadline;  // none while the session that holds it runs
  bool account = false;
};

struct FilesTicket {
  Instant deadline{};  // consulted only while uses == 0
  std::string via;     // "resume", "account", "approval", "temporary password", "permanent password"
  Key32 token{};
  Key32 peer{};
  std::uint32_t uses = 0;
};

// ------------------------------------------------------- the store document

struct KeptResume {
  Key32 token{};
  Key32 peer{};
  std::uint64_t until = 0;  // Unix seconds
  bool account = false;
  friend bool operator==(const KeptResume&, const KeptResume&) = default;
};
struct KeptTicket {
  Key32 token{};
  Key32 peer{};
  std::string via;
  std::uint64_t until = 0;
  friend bool operator==(const KeptTicket&, const KeptTicket&) = default;
};
struct Kept {
  std::uint64_t saved = 0;
  std::optional<std::string> temp_password;
  std::vector<KeptResume> resume;
  std::vector<KeptTicket> tickets;
  friend bool operator==(const Kept&, const Kept&) = default;
};
// Compact JSON, keys in the order above, tokens and keys as lower-case hex.
std::string write_kept(const Kept& kept);
// Strict: repeated or missing keys, wrong types and bad hex throw
// mavu_base::Error; unknown keys are ignored.
Kept read_kept(std::string_view text);

// 64 hex digits of either case; nullopt otherwise.
std::optional<Key32> parse_hex32(std::string_view text);
std::string hex32(const Key32& key);

// --------------------------------------------------------------- signals

// A notification that is also remembered: an epoch counts the firings, so a
// task that was busy when it fired still sees it by comparing the epoch it
// started with.
//
//   auto seen = st.disconnect.epoch();       // when the session starts
//   co_await st.disconnect.wait_after(seen); // returns at once if it fired since
class Latch {
 public:
  Latch() : tx_(0) {}
  void fire() {
    tx_.send_modify([](std::uint64_t& n) { ++n; });
  }
  std::uint64_t epoch() const { return tx_.borrow(); }
  // Returns once the epoch differs from `seen`.
  mavu_rt::awaitable<void> wait_after(std::uint64_t seen);
  // A receiver that reports every later firing (changed()).
  mavu_rt::watch::Receiver<std::uint64_t> subscribe() const { return tx_.subscribe(); }

 private:
  mavu_rt::watch::Sender<std::uint64_t> tx_;
};

// --------------------------------------------------------------- options

struct Timings {
  std::chrono::seconds approval_wait{30};
  std::chrono::seconds resume_after_end{150};
  std::chrono::seconds ticket_after_release{600};
  std::chrono::seconds kept_resume_live{150};  // `until` written for a token in use
  std::chrono::seconds kept_ticket_live{600};  // `until` written for a ticket in use
  std::chrono::seconds default_hold{3600};
};

// "network", "proxy" or "server": why sign-in failed, judged from the routes
// to a public resolver (no datagram is sent).
std::string network_verdict(const mavu_net::route::ProbeTargets& targets);

struct Options {
  std::shared_ptr<mavu_base::Clock> clock = mavu_base::Clock::system();
  mavu_base::Env env = mavu_base::Env::process();  // MAVU_HOLD_SECS
  Timings timings{};
  // The status field `build`; empty: this build's "version (build number)".
  std::string build{};
  // The resolver of the network verdict.
  mavu_net::route::ProbeTargets resolver = mavu_net::route::ProbeTargets::defaults();
  // The computer-name source for the initial device name; null: the process's.
  cfg::ComputerName* names = nullptr;
};

// `end_by_owner`'s hold duration from MAVU_HOLD_SECS: digits with at most one
// leading '+' that fit in 64 bits, else `fallback`.
std::chrono::seconds hold_duration(const mavu_base::Env& env, std::chrono::seconds fallback);

// The result of `held`.
struct Held {
  std::optional<std::string> reason;
};

struct Secrets {
  std::string temp_password;
  std::optional<std::pair<std::array<std::uint8_t, 16>, std::array<std::uint8_t, 32>>> fixed;
};

// Hook for the connection log: marks a peer's open records as finished.
// Empty until the connection log is wired in.
using ConnlogOver = std::function<void(const Key32& key)>;

// --------------------------------------------------------------- the state

class AgentState {
 public:
  AgentState(cfg::Config settings, std::shared_ptr<const mavu_crypto::Identity> identity,
             Options options = {});
  AgentState(const AgentState&) = delete;
  AgentState& operator=(const AgentState&) = delete;

  // ---- status (the snapshot and its broadcast)
  StatusInfo status() const;
  // Applies `change` under the status lock and broadcasts the new snapshot.
  // `change` must not take another member lock.
  void update(const std::function<void(StatusInfo&)>& change);
  // The `offline_why` of a sign-in failure, from the routes to the resolver.
  std::string offline_verdict() const { return network_verdict(options_.resolver); }

  // Sends an event to the subscribed interfaces ("file_received",
  // "setup_suggestion"); without subscribers it is dropped.
  void send_event(IpcEvent event);

  // ---- what host sessions reach through their environment
  Latch& disconnect_signal() { return disconnect; }
  Latch& restart_signal() { return restart; }
  mavu_rt::watch::Receiver<std::pair<std::uint64_t, bool>> view_switch_receiver() const {
    return view_switch.subscribe();
  }
  mavu_rt::broadcast::Receiver<std::vector<std::string>> copied_files_receiver() const {
    return copied_files.subscribe();
  }
  // Changes the row of session `id` in `sessions` (and `session`) and broadcasts.
  void view_changed(std::uint64_t id, bool view_only);
  void usb_changed(std::uint64_t id, std::vector<std::string> busids);

  // ---- sessions, connected peers, holds
  std::uint64_t track_peer(std::string peer_id, const Key32& key, bool account,
                           std::optional<mavu_net::quic::Connection> conn = std::nullopt);
  void untrack_peer(std::uint64_t id);
  std::shared_ptr<mavu_host::session::EndSignal> add_session(SessionInfo& row);
  void remove_session(std::uint64_t id);
  void add_extra(mavu_proto::SessionKind kind, const SessionInfo& row);
  void remove_extra(mavu_proto::SessionKind kind, const SessionInfo& row);
  bool remote_active() const;
  std::vector<std::uint64_t> stale_pictures(std::string_view peer_id) const;
  void end_session_why(std::uint64_t id, std::optional<mavu_proto::text::Text> reason);
  std::vector<Key32> connected_peers() const;
  void disconnect_peer(std::string_view peer_id);
  std::uint32_t end_by_owner(const Key32& key, std::optional<std::string> name);
  std::optional<std::string> peer_name(const Key32& key) const;
  std::optional<Held> held(const Key32& key);
  void release_held(const Key32& key);
  void account_revoked();
  void refresh_account_status();

  // ---- local approval
  // True when the local user allowed it within the wait. With no subscribed
  // interface: false at once, no event. However the wait ends (answer,
  // timeout, or the caller's task aborted), the entry goes and one
  // "approval_closed" is sent.
  mavu_rt::awaitable<bool> request_approval(std::string name, std::string code, std::uint64_t device_id,
                                                  mavu_proto::SessionKind kind);
  bool answer_approval(std::uint64_t request, bool allow);
  std::size_t pending_approvals() const;

  // A new receiver of `events`, and the "approval_request" events of the
  // requests still waiting when it was made, oldest first: an interface
  // that subscribes late queues them after its status snapshot, and the
  // receiver carries everything after them (their "approval_closed"
  // included), with nothing missed or repeated in between.
  struct Subscription {
    mavu_rt::broadcast::Receiver<IpcEvent> events;
    std::vector<IpcEvent> waiting;
  };
  Subscription subscribe();

  // ---- resume tokens, files tickets, the temporary password
  Key32 issue_resume(const Key32& peer, bool account);
  // nullopt: refused; else whether the entry came from same-account control
  // that is still allowed.
  std::optional<bool> take_resume(const Key32& token, const Key32& peer);
  void end_resume(const Key32& token);
  void extend_resume(std::chrono::seconds d);
  void revoke_resume(const std::optional<Key32>& peer);
  bool store_live() const;
  Key32 issue_ticket(const Key32& peer, std::string via);
  std::optional<std::string> use_ticket(const Key32& token, const Key32& peer);
  void release_ticket(const Key32& token);
  void rotate_temp_password();
  Secrets secrets() const;

  // Copies for tests and diagnostics.
  std::vector<ResumeEntry> resume_entries() const;
  std::vector<FilesTicket> files_tickets() const;
  std::vector<Hold> holds_list() const;
  std::vector<PeerConn> peers_list() const;

  // ---- the resume store
  void persist();
  void use_store(const std::filesystem::path& path);

  // ---- members reached directly
  mavu_rt::broadcast::Sender<IpcEvent> events;
  mavu_core::auth::Lockout lockout;
  mutable std::mutex config_mu;
  cfg::Config config;  // guarded by config_mu
  const std::shared_ptr<const mavu_crypto::Identity> identity;
  mavu_rt::broadcast::Sender<std::vector<std::string>> copied_files;
  mavu_rt::watch::Sender<std::pair<std::uint64_t, bool>> view_switch;
  std::atomic<std::uint64_t> next_id{1};
  std::atomic<std::uint64_t> port_extras{0};
  std::atomic<bool> info_reported{false};

  Latch disconnect;       // every host session ends
  Latch hosting_changed;  // the hosting switch changed
  Latch restart;          // the agent restarts for an update
  mavu_rt::Notify reconnect;       // notify_waiters
  mavu_rt::Notify awake_wake;      // notify_one
  mavu_rt::Notify wallpaper_wake;  // notify_one
  mavu_rt::Notify sign_off;        // notify_one

  ConnlogOver connlog_over;  // set once at start-up, before any task uses the state

  const Options& options() const { return options_; }
  const std::shared_ptr<mavu_base::Clock>& clock() const { return options_.clock; }

 private:
  // Broadcasts a copy of `s`; call with status_mu_ held.
  void broadcast_locked(const StatusInfo& s);
  // The end of one approval request, however its wait ended: its entry
  // goes and "approval_closed" is sent.
  void close_approval(std::uint64_t id);
  std::vector<SessionInfo> listed_sessions(const StatusInfo& s) const;
  Kept kept_snapshot();

  Options options_;
  mutable std::mutex status_mu_;
  StatusInfo status_;  // guarded by status_mu_
  // A request waiting for the local user: its answer's way back, and what
  // was announced, for interfaces that subscribe while it waits.
  struct Waiting {
    mavu_rt::oneshot::Sender<bool> answer;
    IpcEvent shown;
    std::uint64_t order = 0;
  };
  // The approval events are sent with this held, so a subscription made
  // under it sees each request either as waiting or in its receiver.
  mutable std::mutex approvals_mu_;
  std::map<std::uint64_t, Waiting> approvals_;
  std::uint64_t approvals_made_ = 0;  // guarded by approvals_mu_
  mutable std::mutex resume_mu_;
  std::vector<ResumeEntry> resume_;
  mutable std::mutex tickets_mu_;
  std::vector<FilesTicket> tickets_;
  mutable std::mutex store_path_mu_;
  std::optional<std::filesystem::path> store_path_;
  std::mutex store_lock_;
  mutable std::mutex ends_mu_;
  std::map<std::uint64_t, std::shared_ptr<mavu_host::session::EndSignal>> ends_;
  mutable std::mutex peers_mu_;
  std::vector<PeerConn> peers_;
  mutable std::mutex holds_mu_;
  std::vector<Hold> holds_;
};

}  // namespace mavu_agent::state

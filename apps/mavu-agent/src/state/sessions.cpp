// Sessions, connected peers and holds.
#include <algorithm>
#include <limits>

#include "internal.hpp"
#include "mavu_agent/state.hpp"
#include "mavu_base/log.hpp"
#include "mavu_base/utf8.hpp"
#include "mavu_proto/manage.hpp"

namespace mavu_agent::state {

namespace {
constexpr std::uint64_t kCloseByOwner = 3;

using detail::add_capped;
using detail::live;
}  // namespace

// Reads MAVU_HOLD_SECS as a whole number of seconds. An unset variable, text that is not UTF-8, an
// empty value, a lone "+" or any character other than a digit gives the fallback, so "+90" is 90
// seconds while "90s" and " 90" are refused. "0" is accepted and gives a hold of zero length.
std::chrono::seconds hold_duration(const mavu_base::Env& env, std::chrono::seconds fallback) {
  const auto v = env.get("MAVU_HOLD_SECS");
  if (!v || !mavu_base::utf8::valid(*v)) return fallback;
  std::string_view digits(*v);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return fallback;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return fallback;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, since the unsigned product would wrap unnoticed. The
    // limit is 18446744073709551615: with n at 1844674407370955161 a final 5 still fits, and a
    // final 6 gives the fallback.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return fallback;
    n = n * 10 + d;
  }
  // std::chrono::seconds holds 63 bits; larger holds are capped at the clock's end anyway.
  const auto max = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::seconds::rep>::max());
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::min(n, max)));
}

// The returned id is what untrack_peer takes. One peer may have several entries, as neither the
// name nor the key is checked for repeats. An entry without a connection handle is ended through
// its session signal in end_by_owner.
std::uint64_t AgentState::track_peer(std::string peer_id, const Key32& key, bool account,
                                     std::optional<mavu_net::quic::Connection> conn) {
  const std::uint64_t id = next_id.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lk(peers_mu_);
  peers_.push_back(PeerConn{std::move(peer_id), id, key, std::move(conn), account});
  return id;
}

void AgentState::untrack_peer(std::uint64_t id) {
  std::vector<PeerConn> gone;  // handles released after the lock
  // Declared after gone and therefore destroyed before it, so the mutex is free by the time the
  // removed entries are destroyed. Swapping the two declarations would run those destructors under
  // the lock.
  std::lock_guard lk(peers_mu_);
  // The stable form keeps the remaining entries in order of arrival, which peer_name relies on
  // when it takes the first match.
  auto it = std::stable_partition(peers_.begin(), peers_.end(), [&](const PeerConn& p) { return p.id != id; });
  std::move(it, peers_.end(), std::back_inserter(gone));
  peers_.erase(it, peers_.end());
}

// Writes the new id into the caller's row as well, so the caller can pass row.id to remove_session
// later.
std::shared_ptr<mavu_host::session::EndSignal> AgentState::add_session(SessionInfo& row) {
  row.id = next_id.fetch_add(1, std::memory_order_relaxed);
  auto signal = std::make_shared<mavu_host::session::EndSignal>();
  {
    // The signal is registered before the row is published. Whoever learns the id from a status
    // snapshot can then already end the session through end_session_why.
    std::lock_guard lk(ends_mu_);
    ends_[row.id] = signal;
  }
  std::lock_guard lk(status_mu_);
  status_.sessions.push_back(row);
  // session is a copy of the first row, not a reference, so it has to be set again after each
  // change to sessions.
  status_.session = status_.sessions.front();
  broadcast_locked(status_);
  return signal;
}

void AgentState::remove_session(std::uint64_t id) {
  // Keeps the signal alive past the inner block, so that if this is the last reference it is
  // destroyed without ends_mu_ held.
  std::shared_ptr<mavu_host::session::EndSignal> gone;
  {
    std::lock_guard lk(ends_mu_);
    if (auto it = ends_.find(id); it != ends_.end()) {
      gone = std::move(it->second);
      ends_.erase(it);
    }
  }
  std::lock_guard lk(status_mu_);
  std::erase_if(status_.sessions, [&](const SessionInfo& s) { return s.id == id; });
  status_.session = status_.sessions.empty() ? std::nullopt : std::optional(status_.sessions.front());
  broadcast_locked(status_);
}

void AgentState::add_extra(mavu_proto::SessionKind kind, const SessionInfo& row) {
  // Counted before the row becomes visible, and remove_extra lowers the count only after erasing
  // the row. remote_active may thus briefly see the count too high, but it does not mistake a
  // ports row for another kind.
  if (kind == mavu_proto::SessionKind::Ports) port_extras.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lk(status_mu_);
  status_.extra.push_back(row);
  broadcast_locked(status_);
}

void AgentState::remove_extra(mavu_proto::SessionKind kind, const SessionInfo& row) {
  bool removed = false;
  {
    std::lock_guard lk(status_mu_);
    // Extra rows are recognised by peer, what and start second rather than by id. Only the first
    // match is erased, so two identical rows need two calls.
    auto it = std::find_if(status_.extra.begin(), status_.extra.end(), [&](const SessionInfo& s) {
      return s.peer_id == row.peer_id && s.what == row.what && s.since_unix == row.since_unix;
    });
    if (it != status_.extra.end()) {
      status_.extra.erase(it);
      removed = true;
    }
    broadcast_locked(status_);
  }
  // Only a row that was really erased lowers the count; a repeated call for the same row leaves it
  // alone.
  if (kind == mavu_proto::SessionKind::Ports && removed) port_extras.fetch_sub(1, std::memory_order_relaxed);
}

// Ports rows alone do not count as activity: with no sessions, one ports row compares 1 > 1 and
// gives false, while a further row of another kind makes it 2 > 1 and gives true.
bool AgentState::remote_active() const {
  std::lock_guard lk(status_mu_);
  return !status_.sessions.empty() || status_.extra.size() > port_extras.load(std::memory_order_relaxed);
}

std::vector<std::uint64_t> AgentState::stale_pictures(std::string_view peer_id) const {
  std::vector<std::uint64_t> out;
  std::lock_guard lk(status_mu_);
  for (const auto& s : status_.sessions)
    if (s.peer_id == peer_id) out.push_back(s.id);
  return out;
}

// An unknown id is ignored. The signal stays registered until remove_session drops it, and end is
// called with ends_mu_ held.
void AgentState::end_session_why(std::uint64_t id, std::optional<mavu_proto::text::Text> reason) {
  std::lock_guard lk(ends_mu_);
  if (auto it = ends_.find(id); it != ends_.end()) it->second->end(std::move(reason));
}

// Joins the keys of tracked connections with those of live resume entries, so a peer that dropped
// off but may still resume is included. Sorting brings equal keys together for unique, and a peer
// with two connections and a resume entry appears once.
std::vector<Key32> AgentState::connected_peers() const {
  const Instant now = options_.clock->now();
  std::vector<Key32> keys;
  {
    std::lock_guard lk(peers_mu_);
    for (const auto& p : peers_) keys.push_back(p.key);
  }
  {
    std::lock_guard lk(resume_mu_);
    for (const auto& e : resume_)
      if (live(e, now)) keys.push_back(e.peer);
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

void AgentState::disconnect_peer(std::string_view peer_id) {
  // Keys are gathered first and acted on after the block, because end_by_owner takes peers_mu_
  // itself.
  std::vector<Key32> keys;
  {
    std::lock_guard lk(peers_mu_);
    for (const auto& p : peers_) {
      if (p.peer_id != peer_id) continue;
      if (!keys.empty() && keys.back() == p.key) continue;
      keys.push_back(p.key);
    }
  }
  for (const auto& k : keys) end_by_owner(k, std::nullopt);
}

// Works in a fixed order: collect what the peer has, place the hold, revoke its resume entries,
// then end sessions and close connections. With the hold in place before the close, a peer that
// reconnects at once is already found by held.
std::uint32_t AgentState::end_by_owner(const Key32& key, std::optional<std::string> name) {
  const Instant now = options_.clock->now();
  std::vector<PeerConn> found;
  {
    std::lock_guard lk(peers_mu_);
    // Copies the entries so that the signals and closes below run without peers_mu_.
    for (const auto& p : peers_)
      if (p.key == key) found.push_back(p);
  }
  std::vector<bool> entry_flags;
  {
    std::lock_guard lk(resume_mu_);
    for (const auto& e : resume_)
      if (e.peer == key && live(e, now)) entry_flags.push_back(e.account);
  }
  // Open connections take precedence in the count: two connections and one resume entry give 2, no
  // connection and one entry gives 1. With neither, the call returns 0 and leaves no hold behind.
  const std::size_t count = found.empty() ? entry_flags.size() : found.size();
  if (count == 0) return 0;

  const bool account = std::any_of(found.begin(), found.end(), [](const PeerConn& p) { return p.account; }) ||
                       std::find(entry_flags.begin(), entry_flags.end(), true) != entry_flags.end();
  if (account) {
    const auto d = hold_duration(options_.env, options_.timings.default_hold);
    std::lock_guard lk(holds_mu_);
    // Removing the key's earlier hold keeps a single hold per key, with the newest name and end
    // time; expired holds of other peers go in the same pass.
    std::erase_if(holds_, [&](const Hold& h) { return h.key == key || h.until <= now; });
    holds_.push_back(Hold{key, name, add_capped(now, d)});
  }

  revoke_resume(key);
  if (connlog_over) connlog_over(key);

  std::optional<mavu_proto::text::Text> reason;
  if (name) reason = mavu_proto::text::Text("host-ended-by-device", {{"device", *name}});

  const StatusInfo snap = status();
  for (const auto& row : listed_sessions(snap)) {
    for (const auto& p : found) {
      // Entries without a connection handle can only be reached through their sessions, matched by
      // peer id. Those with a handle are closed below, with the reason carried in the close text.
      if (!p.conn && p.peer_id == row.peer_id) end_session_why(row.id, reason);
    }
  }
  const std::string close_text = mavu_proto::manage::close_reason(
      name ? std::optional<std::string_view>(*name) : std::nullopt);
  for (auto& p : found) {
    if (p.conn) p.conn->close(kCloseByOwner, close_text);
  }
  return static_cast<std::uint32_t>(std::min<std::size_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

// Goes from key to peer id through the tracked connections, then from peer id to name through the
// status rows, sessions before extras. A peer that is not connected, or has no row, gives nullopt.
std::optional<std::string> AgentState::peer_name(const Key32& key) const {
  std::optional<std::string> peer_id;
  {
    std::lock_guard lk(peers_mu_);
    for (const auto& p : peers_) {
      if (p.key == key) {
        peer_id = p.peer_id;
        break;
      }
    }
  }
  if (!peer_id) return std::nullopt;
  const StatusInfo snap = status();
  for (const auto& row : listed_sessions(snap))
    if (row.peer_id == *peer_id) return row.peer_name;
  for (const auto& row : snap.extra)
    if (row.peer_id == *peer_id) return row.peer_name;
  return std::nullopt;
}

std::optional<Held> AgentState::held(const Key32& key) {
  const Instant now = options_.clock->now();
  std::lock_guard lk(holds_mu_);
  // A hold whose end equals the present moment is already over. Sweeping here means the loop below
  // needs to compare keys only.
  std::erase_if(holds_, [&](const Hold& h) { return h.until <= now; });
  for (const auto& h : holds_)
    if (h.key == key) return Held{h.reason};
  return std::nullopt;
}

void AgentState::release_held(const Key32& key) {
  std::lock_guard lk(holds_mu_);
  std::erase_if(holds_, [&](const Hold& h) { return h.key == key; });
}

// Entries leave memory first and the store is then rewritten, so a restart does not bring them
// back. The inner block must end before persist, which takes resume_mu_ again for its snapshot.
void AgentState::account_revoked() {
  {
    std::lock_guard lk(resume_mu_);
    std::erase_if(resume_, [](const ResumeEntry& e) { return e.account; });
  }
  persist();
  const StatusInfo snap = status();
  // An extra row of the account fires the shared disconnect signal and returns. Only without such
  // a row are the account sessions ended one by one.
  if (std::any_of(snap.extra.begin(), snap.extra.end(), [](const SessionInfo& s) { return s.via == "account"; })) {
    MAVU_INFO("mavu_agent::state", "same-account control withdrawn: ending the account sessions");
    disconnect.fire();
    return;
  }
  for (const auto& row : listed_sessions(snap)) {
    if (row.via != "account") continue;
    MAVU_INFO("mavu_agent::state", "same-account control withdrawn: ending the account session",
              {{"peer", row.peer_id}});
    end_session_why(row.id, std::nullopt);
  }
}

void AgentState::refresh_account_status() {
  std::optional<std::string> account;
  bool control = false;
  {
    std::lock_guard lk(config_mu);
    if (config.account) {
      account = mavu_account::mask_email(config.account->email);
      // An unset option counts as on, but only when an account exists; without one, control stays
      // false.
      control = config.account_control.value_or(true);
    }
  }
  std::lock_guard lk(status_mu_);
  status_.account = account;
  status_.account_control = control;
  broadcast_locked(status_);
}

// The copy may still contain expired holds, since those are removed only when held or end_by_owner
// sweeps the list.
std::vector<Hold> AgentState::holds_list() const {
  std::lock_guard lk(holds_mu_);
  return holds_;
}

std::vector<PeerConn> AgentState::peers_list() const {
  std::lock_guard lk(peers_mu_);
  return peers_;
}

}  // namespace mavu_agent::state

// Resume tokens, files tickets and the temporary password.
#include <algorithm>

#include "internal.hpp"
#include "mavu_agent/state.hpp"
#include "mavu_crypto/identity.hpp"
#include "mavu_crypto/pake.hpp"

namespace mavu_agent::state {

using detail::add_capped;
using detail::live;
using detail::valid;

namespace {
// Manages resume tokens, files tickets and the temporary password. A resume token starts without a
// deadline, gets one from end_resume or extend_resume, and is erased when take_resume accepts it.
// A files ticket counts its uses and lives on for a while after the last release. The two lists
// have separate mutexes, and where persist is called, the locks taken here have been released
// first.
Key32 random_token() {
  Key32 t{};
  mavu_crypto::random_fill(t);
  return t;
}
}  // namespace

Key32 AgentState::issue_resume(const Key32& peer, bool account) {
  const Key32 token = random_token();
  const Instant now = options_.clock->now();
  {
    std::lock_guard lk(resume_mu_);
    // Drops expired entries and any earlier token of this peer, so a peer holds at most one.
    std::erase_if(resume_, [&](const ResumeEntry& e) { return (e.deadline && *e.deadline <= now) || e.peer == peer; });
    resume_.push_back(ResumeEntry{token, peer, std::nullopt, account});
  }
  persist();
  return token;
}

// Returns nothing on refusal, otherwise whether the token was issued for account access. A match
// needs both the token and the peer it was issued to.
std::optional<bool> AgentState::take_resume(const Key32& token, const Key32& peer) {
  const Instant now = options_.clock->now();
  bool account = false;
  {
    std::lock_guard lk(resume_mu_);
    auto it = std::find_if(resume_.begin(), resume_.end(), [&](const ResumeEntry& e) {
      return e.token == token && e.peer == peer && live(e, now);
    });
    if (it == resume_.end()) return std::nullopt;
    account = it->account;
    // Erased before the account check, so a token works once and is used up even if that check
    // then refuses it.
    resume_.erase(it);
  }
  persist();
  if (!account) return false;
  std::lock_guard lk(config_mu);
  if (!config.account || config.account_control == false) return std::nullopt;
  return true;
}

void AgentState::end_resume(const Key32& token) {
  {
    const Instant until = add_capped(options_.clock->now(), options_.timings.resume_after_end);
    std::lock_guard lk(resume_mu_);
    for (auto& e : resume_)
      if (e.token == token) e.deadline = until;
  }
  persist();
}

void AgentState::extend_resume(std::chrono::seconds d) {
  {
    const Instant until = add_capped(options_.clock->now(), d);
    std::lock_guard lk(resume_mu_);
    for (auto& e : resume_) {
      // An expired entry is not revived. One without a deadline does get one here, and store_live
      // stops counting it.
      if (live(e, options_.clock->now())) e.deadline = until;
    }
  }
  persist();
}

void AgentState::revoke_resume(const std::optional<Key32>& peer) {
  {
    std::lock_guard lk(resume_mu_);
    if (peer)
      std::erase_if(resume_, [&](const ResumeEntry& e) { return e.peer == *peer; });
    else
      resume_.clear();
  }
  {
    std::lock_guard lk(tickets_mu_);
    if (peer)
      std::erase_if(tickets_, [&](const FilesTicket& t) { return t.peer == *peer; });
    else
      tickets_.clear();
  }
  persist();
}

// True while a resume token has no deadline yet or a ticket is in use; entries merely running out
// their time don't count.
bool AgentState::store_live() const {
  {
    std::lock_guard lk(resume_mu_);
    if (std::any_of(resume_.begin(), resume_.end(), [](const ResumeEntry& e) { return !e.deadline; })) return true;
  }
  std::lock_guard lk(tickets_mu_);
  return std::any_of(tickets_.begin(), tickets_.end(), [](const FilesTicket& t) { return t.uses > 0; });
}

Key32 AgentState::issue_ticket(const Key32& peer, std::string via) {
  const Instant now = options_.clock->now();
  Key32 token{};
  {
    std::lock_guard lk(tickets_mu_);
    std::erase_if(tickets_, [&](const FilesTicket& t) { return t.uses == 0 && t.deadline <= now; });
    // A peer with a ticket gets the same token again with one more use, and the ticket keeps its
    // first via.
    for (auto& t : tickets_) {
      if (t.peer == peer) {
        ++t.uses;
        return t.token;
      }
    }
    token = random_token();
    // The deadline of now has no effect while uses is above zero; release_ticket sets the real
    // one.
    tickets_.push_back(FilesTicket{now, std::move(via), token, peer, 1});
  }
  persist();
  return token;
}

std::optional<std::string> AgentState::use_ticket(const Key32& token, const Key32& peer) {
  const auto sw = view_switch.borrow();
  if (sw.first == 0 && sw.second) return std::nullopt;
  // Tickets know the peer by key but session rows by peer_id, so all ids of that key are collected
  // first. One view-only session under any of them refuses the ticket.
  std::vector<std::string> ids;
  {
    std::lock_guard lk(peers_mu_);
    for (const auto& p : peers_)
      if (p.key == peer) ids.push_back(p.peer_id);
  }
  const StatusInfo snap = status();
  for (const auto& row : listed_sessions(snap)) {
    if (row.view_only && std::find(ids.begin(), ids.end(), row.peer_id) != ids.end()) return std::nullopt;
  }
  const Instant now = options_.clock->now();
  std::lock_guard lk(tickets_mu_);
  for (auto& t : tickets_) {
    if (t.token == token && t.peer == peer && valid(t, now)) {
      // Counts as a further use, so it needs its own release_ticket before the ticket can expire.
      ++t.uses;
      return t.via;
    }
  }
  return std::nullopt;
}

void AgentState::release_ticket(const Key32& token) {
  {
    const Instant until = add_capped(options_.clock->now(), options_.timings.ticket_after_release);
    std::lock_guard lk(tickets_mu_);
    for (auto& t : tickets_) {
      if (t.token != token) continue;
      const std::uint32_t before = t.uses;
      t.uses = before > 0 ? before - 1 : 0;
      // Only the last release starts the countdown: from 2 uses to 1 the deadline stays, from 1 to
      // 0 it is set. A release at 0 stays at 0 and sets it again.
      if (before <= 1) t.deadline = until;
    }
  }
  persist();
}

void AgentState::rotate_temp_password() {
  std::string fresh = mavu_crypto::generate_temp_password();
  {
    std::lock_guard lk(status_mu_);
    status_.temp_password = std::move(fresh);
    broadcast_locked(status_);
  }
  persist();
}

Secrets AgentState::secrets() const {
  Secrets out;
  std::lock_guard lk(status_mu_);
  out.temp_password = status_.temp_password;
  // Taken while status_mu_ is held, so both secrets come from one moment. Code that needs both
  // locks must take them in this order, or two threads can block each other.
  std::lock_guard cl(config_mu);
  out.fixed = config.fixed_secret();
  return out;
}

std::vector<ResumeEntry> AgentState::resume_entries() const {
  std::lock_guard lk(resume_mu_);
  return resume_;
}

std::vector<FilesTicket> AgentState::files_tickets() const {
  std::lock_guard lk(tickets_mu_);
  return tickets_;
}

}  // namespace mavu_agent::state

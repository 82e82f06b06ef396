/*
 * Reports connection records to the account service and carries out its answer. run() loops
 * without end: from the records it works out whether to report now or sleep until a notification
 * or a deadline, then awaits flush(). flush() copies a batch under the log's mu, sends it from a
 * blocking task with the lock released, and locks again to apply the reply. Connections the owner
 * has disowned are put on the deny list there, and end_now() then cuts them and withdraws the
 * password they came in with.
 */
#include "mavu_base/gcc_warnings.hpp"
// g++ 12 pairs the operator delete of Asio's coroutine frames with the
// aligned_alloc it inlines from their operator new, a false positive; the
// region starts before the includes, whose coroutines it covers too.
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")

#include <algorithm>

#include "mavu_agent/account.hpp"
#include "mavu_agent/config.hpp"
#include "mavu_agent/connlog.hpp"
#include "mavu_base/log.hpp"
#include "mavu_rt/all.hpp"
#include "mavu_proto/device_id.hpp"

namespace mavu_agent::connlog {

namespace rt = mavu_rt;
namespace acl = mavu_account::connlog;
using namespace std::chrono_literals;

namespace {

// Takes exactly 64 hex digits in either case; another length or character gives nullopt.
std::optional<Key32> key_from_hex(const std::string& hex) {
  if (hex.size() != 64) return std::nullopt;
  Key32 k{};
  for (std::size_t i = 0; i < 32; ++i) {
    auto d = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = d(hex[2 * i]), lo = d(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first digit is the high half: "4f" gives 4 * 16 + 15 = 79.
    k[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return k;
}

// Takes mu itself, so the caller must not hold it. The deny list is kept.
void drop_all(Log& log) {
  std::lock_guard lk(log.mu);
  if (log.saved.recs.empty()) return;
  log.saved.recs.clear();
  log.save_locked();
}

// Takes its arguments by value, so the blocking task owns the lists it reads.
acl::EventReply send_report(std::shared_ptr<const mavu_crypto::Identity> id, std::uint64_t device_id,
                            std::vector<ConnEvent> events, std::vector<std::string> open) {
  return acl::device_event(*id, device_id, events, open);
}

}  // namespace

rt::awaitable<FlushOutcome> flush(std::shared_ptr<state::AgentState> st, std::shared_ptr<Log> log) {
  // Cleared before the records are read: a nudge that arrives during the report stays set for the
  // next round.
  log->nudged.store(false);
  bool bound;
  {
    std::lock_guard lk(st->config_mu);
    bound = st->config.account.has_value();
  }
  if (!bound) {
    drop_all(*log);
    co_return FlushOutcome{};
  }
  const auto device_id = account::device_id(*st);
  // Counts as an error, so run() tries again after its delay.
  if (!device_id) co_return FlushOutcome{std::string("no device ID yet"), false};

  std::vector<ConnEvent> events;
  std::vector<std::pair<std::string, bool>> picked;  // ref, final
  std::vector<std::string> open;
  {
    std::lock_guard lk(log->mu);
    const Instant now = log->clock()->now();
    for (const auto& r : log->saved.recs) {
      // Records beyond the batch stay as they are, and run() finds them in its next round.
      if (events.size() >= kBatch) break;
      // A finished record is sent with its end and deleted once accepted. An unfinished one is
      // sent only until the service knows it, then merely marked on_server.
      if (r.finished(now)) {
        events.push_back(r.ev);
        picked.emplace_back(r.ev.ref, true);
      } else if (!r.on_server) {
        ConnEvent ev = r.ev;
        ev.ended_at.reset();  // inside its resume window it still counts as open
        events.push_back(std::move(ev));
        picked.emplace_back(r.ev.ref, false);
      }
    }
    for (const auto& r : log->saved.recs) {
      if (open.size() >= kBatch) break;
      if (!r.live(now)) continue;
      const bool in_events = std::any_of(picked.begin(), picked.end(), [&](const auto& p) { return p.first == r.ev.ref; });
      // The open list names only records the service knows already or learns from this same
      // report. A new one that did not fit into the batch waits.
      if (r.on_server || in_events) open.push_back(r.ev.ref);
    }
    if (events.empty() && open.empty()) co_return FlushOutcome{};
    if (!open.empty()) {
      // Written before sending, so that a crash during the report leaves a recent end time for
      // load().
      log->saved.alive_at = log->unix_now();
      log->save_locked();
    }
  }
  // Taken now because open is moved into the task below.
  const bool listed_open = !open.empty();

  acl::EventReply reply;
  try {
    // No lock is held across this wait, so connections can start and end in the meantime.
    auto job = rt::spawn_blocking(send_report, st->identity, *device_id, std::move(events), std::move(open));
    reply = co_await std::move(job);
  } catch (const mavu_base::Error& e) {
    co_return FlushOutcome{e.to_string(), false};
  } catch (const std::exception& e) {
    co_return FlushOutcome{std::string(e.what()), false};
  } catch (...) {
    co_return FlushOutcome{std::string("the report's blocking task failed"), false};
  }

  if (!reply.bound) {
    MAVU_INFO("mavu_agent::connlog", "not bound on the account service: connection records dropped");
    drop_all(*log);
    co_return FlushOutcome{std::nullopt, true};
  }

  std::vector<std::pair<ConnEvent, std::optional<Killer>>> ended;
  {
    std::lock_guard lk(log->mu);
    auto& recs = log->saved.recs;
    // The records may have changed during the wait, so they are looked up again by ref.
    for (const auto& [ref, final] : picked) {
      if (final) {
        // The ended_at test spares a record that was opened again while the report was on its way.
        std::erase_if(recs, [&](const Rec& r) { return r.ev.ref == ref && r.ev.ended_at; });
      } else {
        for (auto& r : recs)
          if (r.ev.ref == ref) {
            r.on_server = true;
            break;
          }
      }
    }
    const std::uint64_t secs = log->unix_now();
    const std::uint64_t until = secs + static_cast<std::uint64_t>(kDenyFor.count());
    for (const auto& ref : reply.end) {
      for (auto& r : recs) {
        // owner_ended makes this happen once per record, even if later replies name the same ref
        // again.
        if (r.ev.ref != ref || r.owner_ended) continue;
        r.owner_ended = true;
        r.resume_until.reset();
        std::optional<Killer> k = std::move(r.killer);
        r.killer.reset();
        ended.emplace_back(r.ev, std::move(k));
        break;
      }
    }
    for (const auto& [ev, killer] : ended) {
      auto it = std::find_if(log->saved.deny.begin(), log->saved.deny.end(),
                             [&](const auto& d) { return d.first == ev.peer_pubkey; });
      // One entry per key. If two records of one peer are ended together, the second finds the
      // entry of the first still in force and leaves its time alone.
      if (it == log->saved.deny.end())
        log->saved.deny.emplace_back(ev.peer_pubkey, until);
      else if (it->second <= secs)
        it->second = until;  // an entry no longer in force would not refuse anyone
    }
    log->save_locked();
  }
  // Done without mu: a Record handle that goes away because its connection is cut takes that lock
  // in end().
  for (auto& [ev, killer] : ended) end_now(*st, ev, std::move(killer));
  co_return FlushOutcome{std::nullopt, listed_open};
}

rt::awaitable<void> run(std::shared_ptr<state::AgentState> st) { return run(std::move(st), log()); }

rt::awaitable<void> run(std::shared_ptr<state::AgentState> st, std::shared_ptr<Log> log) {
  const auto clock = log->clock();
  std::chrono::seconds delay = 5s;
  std::optional<Instant> retry_at;
  Instant last_alive = clock->now();
  for (;;) {
    // How long to wait, if at all.
    std::optional<Instant> wake_at;
    bool now_please = false;
    {
      std::lock_guard lk(log->mu);
      const Instant now = clock->now();
      const auto& recs = log->saved.recs;
      // The delay after a failure comes first; even finished records wait for it.
      if (retry_at && *retry_at > now) {
        wake_at = *retry_at;
      } else if (std::any_of(recs.begin(), recs.end(),
                             [&](const Rec& r) { return r.finished(now) || !r.on_server; })) {
        now_please = true;
      } else if (std::any_of(recs.begin(), recs.end(), [&](const Rec& r) { return r.live(now) && r.on_server; })) {
        // Open connections are listed again 30 s after the last successful listing, or 2 s after
        // it when nudged: with last_alive at 100 s, at 130 s or 102 s.
        const Instant due = last_alive + (log->nudged.load() ? 2s : 30s);
        if (due <= now)
          now_please = true;
        else
          wake_at = due;
      } else {
        // Nothing to report, so the loop sleeps until a notification, or an hour at most.
        wake_at = now + 3600s;
      }
    }
    if (!now_please) {
      auto r = co_await rt::select(rt::on::notified(log->wake), rt::on::sleep_until(clock, *wake_at));
      // Index 0 is the notification. The records may have changed, so the wait is worked out anew
      // instead of reporting at once.
      if (r.index() == 0) continue;
      if (retry_at && *retry_at > clock->now()) continue;
    }
    FlushOutcome out = co_await flush(st, log);
    if (!out.error) {
      retry_at.reset();
      delay = 5s;
      if (out.alive) last_alive = clock->now();
    } else {
      MAVU_DEBUG("mavu_agent::connlog", "reporting connections: " + *out.error);
      retry_at = clock->now() + delay;
      // Doubles with each failure in a row: 5, 10, 20, 40, 80, 160, then 300 s. A success sets it
      // back to 5.
      delay = std::min<std::chrono::seconds>(delay * 2, 300s);
    }
    log->rounds.fetch_add(1);
  }
}

void end_now(state::AgentState& st, const ConnEvent& ev, std::optional<Killer> killer) {
  MAVU_WARN("mavu_agent::connlog", "connection ended from the account ('Not me' or controller removed)",
            {{"peer", mavu_proto::format_device_id(ev.peer_device_id)},
             {"name", ev.peer_name},
             {"kind", ev.kind},
             {"via", ev.via}});
  // Resuming is revoked before the connection is cut, so the controller cannot use it to come
  // straight back.
  if (auto key = key_from_hex(ev.peer_pubkey)) st.revoke_resume(*key);
  if (killer) {
    if (auto* s = std::get_if<Killer::Session>(&killer->what)) {
      st.end_session_why(s->id, std::nullopt);
    } else if (auto* c = std::get_if<Killer::Connection>(&killer->what)) {
      c->conn.close(0, "ended by the owner");
    }
  }
  // Only a password is withdrawn here. For the other values of via there is none to change.
  if (ev.via == "fixed") {
    const auto& env = st.options().env;
    try {
      std::lock_guard lk(st.config_mu);
      st.config = config::Config::load(env);
      st.config.set_fixed_password(std::nullopt);
      st.config.save(env);
    } catch (const std::exception& e) {
      MAVU_WARN("mavu_agent::connlog", std::string("clearing the fixed password: ") + e.what());
      // Leaves before the status update, so interfaces are not told that the password is gone when
      // saving failed.
      return;
    }
    MAVU_WARN("mavu_agent::connlog", "fixed password cleared (a connection made with it was disowned)");
    st.update([](mavu_proto::ipc::StatusInfo& s) { s.has_fixed_password = false; });
  } else if (ev.via == "temporary") {
    st.rotate_temp_password();
  }
}

}  // namespace mavu_agent::connlog

MAVU_GCC_IGNORE_END

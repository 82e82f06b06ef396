/*
 * Keeps the local account binding in step with the account service. Sign-in binds there first and
 * then saves the result locally, while unbinding clears the local config first and then tells the
 * service. A loop asks the service whether the binding still stands, drops it locally if not, and
 * publishes sign-in requests waiting for an answer. Service calls run as blocking jobs, and
 * config_mu is never held across a co_await.
 */
#include <atomic>
#include <mutex>

#include "mavu_account/client.hpp"
#include "mavu_agent/account.hpp"
#include "mavu_agent/config.hpp"
#include "mavu_base/log.hpp"
#include "mavu_rt/all.hpp"
#include "mavu_proto/text.hpp"

namespace mavu_agent::account {

namespace rt = mavu_rt;
namespace txt = mavu_proto::text;
using namespace std::chrono_literals;
using mavu_account::Json;

namespace {
// Set once the service has named the same user as the local config.
std::atomic<bool> confirmed{false};
std::mutex source_mu;
DetailsSource details_source;  // guarded by source_mu

// The source runs with source_mu held, so it must not call set_details_source, which would
// deadlock. Without a source the details are an empty object.
Json collect_details() {
  std::lock_guard lk(source_mu);
  return details_source ? details_source() : Json::object();
}

bool is_bound(const state::AgentState& st) {
  std::lock_guard lk(st.config_mu);
  return st.config.account.has_value();
}

// Reloads agent.json into the state's settings, applies `change`, saves.
// Call with config_mu held.
void reload_change_save(state::AgentState& st, const std::function<void(config::Config&)>& change) {
  // Loading first keeps settings that were changed on disk; saving the copy in memory would
  // overwrite them.
  const auto& env = st.options().env;
  st.config = config::Config::load(env);
  change(st.config);
  st.config.save(env);
}

// The jobs take their arguments by value, with the identity as a shared pointer, so nothing they
// use depends on the waiting coroutine.
mavu_account::HostStatus status_job(std::shared_ptr<const mavu_crypto::Identity> id, std::uint64_t device) {
  return mavu_account::device_status(*id, device);
}
void info_job(std::shared_ptr<const mavu_crypto::Identity> id, std::uint64_t device) {
  Json details = collect_details();
  MAVU_INFO("mavu_agent::account", "device details", {{"info", mavu_base::json::write(details)}});
  mavu_account::device_info(*id, device, details);
}
mavu_account::BindResult bind_job(std::string token, std::shared_ptr<const mavu_crypto::Identity> id,
                                  std::uint64_t device, std::string name) {
  return mavu_account::device_bind(token, *id, device, name, "macos");
}
void unbind_job(std::shared_ptr<const mavu_crypto::Identity> id, std::uint64_t device) {
  mavu_account::host_call("device-unbind", mavu_account::Op::Unbind, *id, device);
}
void approve_job(std::shared_ptr<const mavu_crypto::Identity> id, std::string rid, bool allow) {
  mavu_account::approve(*id, rid, allow);
}

// A failed blocking task or a service error as the operation's error.
[[noreturn]] void rethrow_as_text() {
  try {
    // Rethrows the exception being handled, so this may only be called from inside a catch block;
    // elsewhere a bare throw ends the program. The specific types come before std::exception, and
    // anything that matches none of them passes on unchanged.
    throw;
  } catch (const mavu_account::Error& e) {
    throw txt::TextError(txt::Text::plain(e.display()));
  } catch (const mavu_base::Error& e) {
    throw txt::TextError(txt::Text::plain(e.to_string()));
  } catch (const std::exception& e) {
    throw txt::TextError(txt::Text::plain(e.what()));
  }
}
}  // namespace

bool account_confirmed() { return confirmed.load(); }
#ifdef MAVU_TEST_HOOKS
// Test builds only: release builds cannot reset or widen what is computed once.
namespace testing {
void reset_account_confirmed() { confirmed.store(false); }
}  // namespace testing
#endif

void set_details_source(DetailsSource source) {
  std::lock_guard lk(source_mu);
  details_source = std::move(source);
}

// Sends the details once per run unless `force` is set; the exchange lets only one of several
// unforced callers through.
rt::awaitable<void> report_info(std::shared_ptr<state::AgentState> st, bool force) {
  if (!is_bound(*st)) co_return;
  if (st->info_reported.exchange(true) && !force) co_return;
  const auto device = device_id(*st);
  if (!device) co_return;
  try {
    auto job = rt::spawn_blocking(info_job, st->identity, *device);
    co_await std::move(job);
  } catch (const mavu_account::Error& e) {
    MAVU_WARN("mavu_agent::account", "sending device details: " + e.display());
    // Lets the next successful verify_binding send them again.
    st->info_reported.store(false);
  } catch (...) {
  }
}

rt::awaitable<void> verify_binding(std::shared_ptr<state::AgentState> st) {
  std::string user_id;
  {
    // The id is copied so that the lock is released before the service is asked.
    std::lock_guard lk(st->config_mu);
    if (!st->config.account) co_return;
    user_id = st->config.account->user_id;
  }
  const auto device = device_id(*st);
  if (!device) co_return;
  mavu_account::HostStatus answer;
  try {
    auto job = rt::spawn_blocking(status_job, st->identity, *device);
    answer = co_await std::move(job);
  } catch (const mavu_account::Error& e) {
    MAVU_DEBUG("mavu_agent::account", "binding check: " + e.display());
    // A failed query says nothing about the binding, so it stays as it is. Only an actual answer
    // can remove it.
    co_return;
  } catch (...) {
    co_return;
  }
  // An answer with no user, or with a different one, means this device no longer belongs to the
  // local account.
  if (!answer.user_id || *answer.user_id != user_id) {
    MAVU_INFO("mavu_agent::account", "binding removed on the account service: unbinding locally");
    {
      std::lock_guard lk(st->config_mu);
      try {
        // The change is made in memory before the save, so a failed save still leaves the running
        // agent unbound.
        reload_change_save(*st, [](config::Config& c) {
          c.account.reset();
          c.account_control.reset();
        });
      } catch (const std::exception&) {
      }
    }
    st->account_revoked();
    st->refresh_account_status();
    co_return;
  }
  confirmed.store(true);
  rt::Runtime::current_or_global().spawn(report_info(st, false));
  std::vector<mavu_proto::ipc::LoginRequest> list;
  for (const auto& r : answer.requests) list.push_back({r.id, r.name});
  // An unchanged list causes no status update.
  if (st->status().login_requests == list) co_return;
  if (!list.empty())
    MAVU_INFO("mavu_agent::account", "new-device sign-in waiting for approval here",
              {{"n", static_cast<std::uint64_t>(list.size())}});
  st->update([&](mavu_proto::ipc::StatusInfo& s) { s.login_requests = list; });
}

rt::awaitable<void> verify_loop(std::shared_ptr<state::AgentState> st) {
  const auto clock = st->clock();
  auto last = clock->now();
  for (;;) {
    co_await rt::sleep(clock, 15s);
    // Without listeners a check falls due only after more than three hours. With an event receiver
    // and a bound account it is due at every 15 s wake-up. The timed check needs no test for an
    // account, as verify_binding returns at once without one.
    bool due = clock->now() - last > 10'800s;
    if (!due && st->events.receiver_count() > 0) due = is_bound(*st);
    if (!due) continue;
    co_await verify_binding(st);
    // Taken after the check, so a slow answer does not shorten the next interval.
    last = clock->now();
  }
}

void recheck(std::shared_ptr<state::AgentState> st) {
  // The lambda captures nothing and takes the state as a parameter: the coroutine keeps its own
  // copy of parameters, while captures would die with the lambda when recheck returns.
  auto later = [](std::shared_ptr<state::AgentState> st) -> rt::awaitable<void> {
    co_await rt::sleep(st->clock(), 2s);
    co_await verify_binding(st);
  };
  rt::Runtime::current_or_global().spawn(later(std::move(st)));
}

void set_control(state::AgentState& st, bool enabled) {
  // Only switching on is refused during a remote session; switching off works at any time.
  if (enabled && st.remote_active()) throw txt::TextError(txt::Text("agent-busy-switch"));
  {
    std::lock_guard lk(st.config_mu);
    const auto& env = st.options().env;
    st.config = config::Config::load(env);
    // Thrown before the save, so the file stays untouched.
    if (!st.config.account) throw txt::TextError(txt::Text("agent-not-signed-in"));
    st.config.account_control = enabled;
    st.config.save(env);
  }
  MAVU_INFO("mavu_agent::account", "same-account control changed by the local user", {{"enabled", enabled}});
  if (!enabled) st.account_revoked();
  st.refresh_account_status();
}

// Needs no active remote session and a known device id. Service failures come out as TextError.
rt::awaitable<SignIn> signed_in(std::shared_ptr<state::AgentState> st, std::string access_token) {
  if (st->remote_active()) throw txt::TextError(txt::Text("agent-busy-sign-in"));
  const auto device = device_id(*st);
  if (!device) throw txt::TextError(txt::Text("agent-not-online-yet"));
  std::string name;
  {
    std::lock_guard lk(st->config_mu);
    name = st->options().names ? config::device_name(st->config, *st->options().names)
                               : config::device_name(st->config);
  }
  mavu_account::BindResult result;
  try {
    auto job = rt::spawn_blocking(bind_job, std::move(access_token), st->identity, *device, name);
    result = co_await std::move(job);
  } catch (...) {
    rethrow_as_text();
  }
  // Leaves before any setting is touched, so an existing binding survives.
  if (std::holds_alternative<mavu_account::CodeNeeded>(result)) co_return SignIn::CodeNeeded;
  const auto binding = std::get<mavu_account::Binding>(result);
  bool user_changed = false, had_binding = false;
  {
    std::lock_guard lk(st->config_mu);
    const auto& env = st->options().env;
    st->config = config::Config::load(env);
    had_binding = st->config.account.has_value();
    // Compared before the binding is overwritten. With the same user but a new email, user_changed
    // is false and changed is true: the control setting stays and nothing is revoked, but the
    // wallpaper is woken. The || also keeps the account from being read when there is none.
    user_changed = !had_binding || st->config.account->user_id != binding.user_id;
    const bool changed = user_changed || st->config.account->email != binding.email;
    if (user_changed) st->config.account_control.reset();
    st->config.account = binding;
    st->config.save(env);
    if (changed) st->wallpaper_wake.notify_one();
  }
  MAVU_INFO("mavu_agent::account", "bound to account", {{"account", mavu_account::mask_email(binding.email)}});
  // A first sign-in has no earlier account to revoke.
  if (user_changed && had_binding) st->account_revoked();
  st->refresh_account_status();
  // Forced, because info_reported may still be set from an earlier binding.
  rt::Runtime::current_or_global().spawn(report_info(st, true));
  co_return SignIn::Bound;
}

// Gives the email of the removed binding, or nullopt if there was none. The local unbinding stands
// even if the service cannot be told.
rt::awaitable<std::optional<std::string>> unbind(std::shared_ptr<state::AgentState> st) {
  std::optional<mavu_account::Binding> old;
  {
    std::lock_guard lk(st->config_mu);
    reload_change_save(*st, [&](config::Config& c) {
      old = std::move(c.account);
      // Still needed after the move: a moved-from optional keeps holding a value.
      c.account.reset();
      c.account_control.reset();
    });
  }
  st->account_revoked();
  st->refresh_account_status();
  if (!old) co_return std::nullopt;
  MAVU_INFO("mavu_agent::account", "unbound from account");
  if (const auto device = device_id(*st)) {
    try {
      auto job = rt::spawn_blocking(unbind_job, st->identity, *device);
      co_await std::move(job);
    } catch (const mavu_account::Error& e) {
      MAVU_WARN("mavu_agent::account", "server unbind: " + e.display());
    } catch (...) {
    }
  }
  co_return old->email;
}

rt::awaitable<void> answer_login(std::shared_ptr<state::AgentState> st, std::string request_id, bool allow) {
  if (st->remote_active()) throw txt::TextError(txt::Text("agent-busy-login-request"));
  try {
    // The id is copied, not moved, because it is needed again below to find the request in the
    // list.
    auto job = rt::spawn_blocking(approve_job, st->identity, request_id, allow);
    co_await std::move(job);
  } catch (...) {
    // Leaves the request listed when the service call fails, so it can be answered again.
    rethrow_as_text();
  }
  MAVU_INFO("mavu_agent::account", "new-device sign-in answered here", {{"allow", allow}});
  st->update([&](mavu_proto::ipc::StatusInfo& s) {
    std::erase_if(s.login_requests, [&](const auto& r) { return r.id == request_id; });
  });
}

}  // namespace mavu_agent::account

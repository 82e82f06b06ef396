/*
 * Carries out the commands that arrive over the control socket and turns each into one answer
 * event. run_command() visits the request with Run, whose overloads change the settings, signal
 * other parts of the agent or call an account or update operation. A hook, where set, takes the
 * place of the agent's own operation. Commands that change settings save them under config_mu
 * first and update the published status after that, so a failed write is answered with an error
 * and does not show up in the status. Exceptions that leave a command become error answers.
 */
#include "ipc/commands.hpp"

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "mavu_agent/update.hpp"
#include "mavu_base/json.hpp"
#include "mavu_base/log.hpp"
#include "mavu_rt/task.hpp"
#include "mavu_core/text.hpp"
#include "mavu_i18n/i18n.hpp"
#include "mavu_proto/status.hpp"

namespace mavu_agent::ipc::detail {

namespace rt = mavu_rt;
namespace ev = mavu_proto::ipc::event;
using mavu_proto::ipc::StatusInfo;

std::string render_error(const std::exception& e) { return mavu_i18n::localize(mavu_core::text::error_text(e)); }

namespace {

constexpr const char* kTarget = "mavu_agent::ipc";

IpcEvent ok() { return ev::Ok{}; }
// Takes a translation key, not a text; failed() makes its text from an exception.
IpcEvent refused(std::string_view key) { return ev::Error{mavu_i18n::tr(key)}; }
IpcEvent failed(const std::exception& e) { return ev::Error{render_error(e)}; }

// Re-reads agent.json into the loaded settings and applies `change` under
// the settings lock, then writes the file. The loaded settings keep what
// `change` did even when the write fails. Returns the error answer, or none.
template <class F>
std::optional<IpcEvent> settings_change(state::AgentState& st, F&& change) {
  // Loading first keeps values that others have written to the file since the last load. If
  // `change` throws, nothing is saved and the exception becomes the answer; SetFeatures relies on
  // this. The lock is free again on return, so callers update the status without it.
  try {
    std::lock_guard lk(st.config_mu);
    const auto& env = st.options().env;
    st.config = config::Config::load(env);
    change(st.config);
    st.config.save(env);
  } catch (const std::exception& e) {
    return failed(e);
  }
  return std::nullopt;
}

// Starts a command's long-running effect as a task of its own.
void start(std::function<rt::awaitable<void>(AgentPtr)> job, const AgentPtr& st) {
  // The lambda captures nothing and gets everything as parameters, because those are kept in the
  // coroutine's frame. Captures would be gone with the lambda while the task still runs.
  auto body = [](std::function<rt::awaitable<void>(AgentPtr)> job, AgentPtr st) -> rt::awaitable<void> {
    try {
      auto work = job(std::move(st));
      co_await std::move(work);
    } catch (const std::exception& e) {
      MAVU_WARN("mavu_agent::ipc", "update task failed", {{"error", std::string_view(e.what())}});
    }
  };
  // Returns at once: the caller's Ok means that the work was started, not that it succeeded.
  rt::spawn(body(std::move(job), st));
}

// The agent's own operations where the hooks leave them out.
rt::awaitable<account::SignIn> own_signed_in(AgentPtr st, std::string token) {
  auto work = account::signed_in(std::move(st), std::move(token));
  co_return co_await std::move(work);
}
rt::awaitable<std::optional<std::string>> own_unbind(AgentPtr st) {
  auto work = account::unbind(std::move(st));
  co_return co_await std::move(work);
}
rt::awaitable<void> own_check(AgentPtr st) {
  auto work = account::verify_binding(std::move(st));
  co_await std::move(work);
}
rt::awaitable<void> own_answer_login(AgentPtr st, std::string id, bool allow) {
  auto work = account::answer_login(std::move(st), std::move(id), allow);
  co_await std::move(work);
}
rt::awaitable<void> own_update_check(AgentPtr st) {
  auto work = update::check(std::move(st));
  co_await std::move(work);
}
rt::awaitable<void> own_update_apply(AgentPtr st) {
  auto work = update::run(std::move(st), true);
  co_await std::move(work);
}
rt::awaitable<void> own_update_at_quit(AgentPtr st) {
  auto work = update::install_ready(std::move(st), update::Trigger::AppQuit);
  co_await std::move(work);
}

template <class F, class G>
F pick(const F& hook, G&& own) {
  // Hook and fallback come back as the same type F, so a command calls either in the same way.
  if (hook) return hook;
  return F(std::forward<G>(own));
}

// Every command but subscribe. Exceptions that escape are answered by the caller.
struct Run {
  // References only, so a Run must not outlive the call of run_command() that made it.
  const AgentPtr& st;
  const Hooks& hooks;

  rt::awaitable<IpcEvent> operator()(const cmd::Status&) { co_return ev::Status{st->status()}; }
  // std::visit needs an overload for each alternative of the request; this one answers like
  // Status.
  rt::awaitable<IpcEvent> operator()(const cmd::Subscribe&) { co_return ev::Status{st->status()}; }

  rt::awaitable<IpcEvent> operator()(const cmd::Approve& c) { co_return approval(c.request, true); }
  rt::awaitable<IpcEvent> operator()(const cmd::Deny& c) { co_return approval(c.request, false); }
  IpcEvent approval(uint64_t request, bool allow) {
    // False leads to the error answer.
    if (st->answer_approval(request, allow)) return ok();
    return ev::Error{"no such request"};
  }

  rt::awaitable<IpcEvent> operator()(const cmd::SetPassword& c) {
    // A new password is refused while a remote session is active. Removing the password is allowed
    // at that time too.
    if (c.password && st->remote_active()) co_return refused("agent-busy-password");
    if (auto err = settings_change(*st, [&](config::Config& cfg) {
          if (c.password)
            cfg.set_fixed_password(std::string_view(*c.password));
          else
            cfg.set_fixed_password(std::nullopt);
        }))
      co_return *err;
    const bool has = c.password.has_value();
    st->update([&](StatusInfo& s) { s.has_fixed_password = has; });
    co_return ok();
  }

  rt::awaitable<IpcEvent> operator()(const cmd::RefreshTemp&) {
    st->rotate_temp_password();
    co_return ok();
  }

  rt::awaitable<IpcEvent> operator()(const cmd::Disconnect&) {
    // The connected peers are ended by the owner first, and resuming is revoked before the
    // disconnect signal, so a controller cut off by it cannot resume straight away.
    for (const auto& key : st->connected_peers()) st->end_by_owner(key, std::nullopt);
    st->revoke_resume(std::nullopt);
    st->disconnect.fire();
    co_return ok();
  }

  rt::awaitable<IpcEvent> operator()(const cmd::DisconnectPeer& c) {
    MAVU_INFO(kTarget, "local user ends one controller's connections", {{"peer_id", c.peer_id}});
    st->disconnect_peer(c.peer_id);
    co_return ok();
  }

  rt::awaitable<IpcEvent> operator()(const cmd::SetFeatures& c) {
    const auto& f = c.features;
    const bool active = st->remote_active();
    bool busy = false;
    mavu_proto::ipc::Features now;
    if (auto err = settings_change(*st, [&](config::Config& cfg) {
          // Unset counts as on, so it is never newly on.
          auto newly_on = [](bool want, const std::optional<bool>& have) { return want && have == false; };
          // With a remote session active, one newly enabled feature refuses the whole command.
          // Switching features off stays possible.
          busy = active && (newly_on(f.clipboard, cfg.clipboard) || newly_on(f.audio, cfg.audio) ||
                            newly_on(f.file_transfer, cfg.file_transfer) || newly_on(f.file_browse, cfg.file_browse));
          // Throwing skips the assignments and the save in settings_change(). The busy flag then
          // tells this case from a real failure, which would be answered with its own error.
          if (busy) throw Refusal{};
          cfg.clipboard = f.clipboard;
          cfg.audio = f.audio;
          cfg.file_transfer = f.file_transfer;
          cfg.file_browse = f.file_browse;
          // Copied under the settings lock, for the log line and the status after it.
          now = cfg.features();
        }))
      co_return busy ? refused_switch() : *err;
    MAVU_INFO(kTarget, "features changed by the local user",
              {{"f", mavu_base::json::write(mavu_proto::ipc::features_json(now))}});
    st->update([&](StatusInfo& s) { s.features = now; });
    co_return ok();
  }
  struct Refusal : std::exception {};
  IpcEvent refused_switch() {
    // The settings were re-read already: interfaces see the status again.
    st->update([](StatusInfo&) {});
    return refused("agent-busy-switch");
  }

  rt::awaitable<IpcEvent> operator()(const cmd::AccountSignedIn& c) {
    auto f = pick(hooks.account_signed_in, own_signed_in);
    auto work = f(st, c.access_token);
    const auto r = co_await std::move(work);
    // The sign-in is not complete yet: the interface has to ask for a code. A failure arrives as
    // an exception and is answered by run_command().
    if (r == account::SignIn::CodeNeeded) co_return ev::AccountNeedCode{};
    co_return ok();
  }
  rt::awaitable<IpcEvent> operator()(const cmd::AccountUnbind&) {
    auto f = pick(hooks.account_unbind, own_unbind);
    auto work = f(st);
    auto email = co_await std::move(work);
    co_return ev::AccountUnbound{std::move(email)};
  }
  rt::awaitable<IpcEvent> operator()(const cmd::AccountCheck&) {
    auto f = pick(hooks.account_check, own_check);
    // A failed check is only logged and still answered with Ok, unlike the other account commands,
    // whose exceptions reach the caller.
    try {
      auto work = f(st);
      co_await std::move(work);
    } catch (const std::exception& e) {
      MAVU_DEBUG(kTarget, "binding check failed", {{"error", std::string_view(e.what())}});
    }
    co_return ok();
  }
  rt::awaitable<IpcEvent> operator()(const cmd::SetAccountControl& c) {
    auto f = pick(hooks.set_account_control, account::set_control);
    f(*st, c.enabled);
    co_return ok();
  }
  rt::awaitable<IpcEvent> operator()(const cmd::AnswerLogin& c) {
    auto f = pick(hooks.answer_login, own_answer_login);
    auto work = f(st, c.id, c.allow);
    co_await std::move(work);
    co_return ok();
  }

  rt::awaitable<IpcEvent> operator()(const cmd::SetHosting& c) {
    const bool on = c.enabled;
    // Hosting is saved before anything is cut, so a failed write leaves running sessions alone.
    if (auto err = settings_change(*st, [&](config::Config& cfg) { cfg.hosting = on; })) co_return *err;
    MAVU_INFO(kTarget, "hosting switched by the local user", {{"enabled", on}});
    st->update([&](StatusInfo& s) { s.hosting = on; });
    // Switching off also ends what is running: resuming is revoked first, then the disconnect
    // signal fires. Switching on needs neither, but both directions wake the tasks below.
    if (!on) {
      st->revoke_resume(std::nullopt);
      st->disconnect.fire();
    }
    st->hosting_changed.fire();
    st->awake_wake.notify_one();
    co_return ok();
  }

  rt::awaitable<IpcEvent> operator()(const cmd::SetShareWallpaper& c) {
    // Copy, write, and only then commit: a failed write changes nothing.
    try {
      std::lock_guard lk(st->config_mu);
      // Starts from the loaded settings, not from the file as settings_change() does.
      config::Config copy = st->config;
      copy.share_wallpaper = c.enabled;
      copy.save(st->options().env);
      st->config = std::move(copy);
    } catch (const std::exception& e) {
      co_return failed(e);
    }
    const bool on = c.enabled;
    // Reached only after a successful write, with the settings lock released.
    st->update([&](StatusInfo& s) { s.share_wallpaper = on; });
    st->wallpaper_wake.notify_one();
    co_return ok();
  }

  rt::awaitable<IpcEvent> operator()(const cmd::CopiedFiles& c) {
    (void)st->copied_files.send(c.paths);  // no running session is no error
    co_return ok();
  }

  rt::awaitable<IpcEvent> operator()(const cmd::UpdateCheck&) {
    // Answered before the check has finished; its result does not come with this answer.
    start(pick(hooks.update_check, own_update_check), st);
    co_return ok();
  }
  rt::awaitable<IpcEvent> operator()(const cmd::UpdateApply&) {
    MAVU_INFO(kTarget, "update requested by the local user");
    start(pick(hooks.update_apply, own_update_apply), st);
    co_return ok();
  }
  rt::awaitable<IpcEvent> operator()(const cmd::SetAutoUpdate& c) {
    // set_auto() takes the state by reference and is called directly, so no task is started here.
    auto f = pick(hooks.set_auto_update, update::set_auto);
    f(*st, c.enabled);
    co_return ok();
  }
  rt::awaitable<IpcEvent> operator()(const cmd::UpdateAtQuit&) {
    MAVU_INFO(kTarget, "the app here is quitting: installing a downloaded update if nobody is connected");
    start(pick(hooks.update_at_quit, own_update_at_quit), st);
    co_return ok();
  }

  rt::awaitable<IpcEvent> operator()(const cmd::SetSessionView& c) {
    MAVU_INFO(kTarget, "local user switches the session's view only mode", {{"view", c.view}, {"session", c.session}});
    st->view_switch.send_replace({c.session, c.view});
    co_return ok();
  }

  rt::awaitable<IpcEvent> operator()(const cmd::SetKeepAwake& c) {
    // There is no fallback for this hook: an agent without it answers with an error.
    if (!hooks.set_keep_awake) co_return ev::Error{"keep-awake is not available in this agent"};
    hooks.set_keep_awake(st, c.enabled);
    co_return ok();
  }

  rt::awaitable<IpcEvent> operator()(const cmd::SetPortMapping& c) {
    // Checked before the settings are touched, so an agent without the hook does not store the
    // value either.
    if (!hooks.port_mapping_changed) co_return ev::Error{"router port mapping is not available in this agent"};
    const bool on = c.enabled;
    // In place, without re-reading the file: the loaded settings keep the
    // value even when the write fails.
    try {
      std::lock_guard lk(st->config_mu);
      st->config.port_mapping = on;
      st->config.save(st->options().env);
    } catch (const std::exception& e) {
      // Leaves before the status update and the hook, so neither learns of a value that was not
      // saved.
      co_return failed(e);
    }
    st->update([&](StatusInfo& s) { s.port_mapping = on; });
    hooks.port_mapping_changed();
    co_return ok();
  }

  rt::awaitable<IpcEvent> operator()(const cmd::SetLocale& c) {
    // Switched before the file is touched, and outside the settings lock. The returned language
    // goes into the log line, while the settings and the status get the tag as it was asked for.
    const std::string language(mavu_i18n::set_locale(c.tag, st->options().env));
    std::optional<std::string> want;
    // An empty tag leaves want unset, which removes the stored language instead of storing an
    // empty one.
    if (!c.tag.empty()) want = c.tag;
    std::optional<IpcEvent> err;
    try {
      std::lock_guard lk(st->config_mu);
      const auto& env = st->options().env;
      st->config = config::Config::load(env);
      // The file is written only if the stored language differs, so repeating the same choice
      // costs no write.
      if (st->config.language != want) {
        st->config.language = want;
        st->config.save(env);
      }
    } catch (const std::exception& e) {
      // Kept for the end instead of answered here, as the status still has to be updated.
      err = failed(e);
    }
    // The language is switched whether or not it was stored.
    MAVU_INFO(kTarget, "interface language set by the app", {{"language", language}});
    st->update([&](StatusInfo& s) { s.locale = want; });
    co_return err ? *err : ok();
  }

  rt::awaitable<IpcEvent> operator()(const cmd::UsbShare& c) { co_return usb(c.busid); }
  rt::awaitable<IpcEvent> operator()(const cmd::UsbUnshare& c) { co_return usb(c.busid); }
  IpcEvent usb(const std::string& busid) {
    if (!mavu_proto::ipc::valid_busid(busid)) return refused("usb-bad-device");
    return ok();
  }

  rt::awaitable<IpcEvent> operator()(const cmd::Reconnect&) {
    MAVU_INFO(kTarget, "reconnect asked by the local user");
    st->update([](StatusInfo& s) {
      // The last error and the reason for being offline are cleared only while offline, so that an
      // interface does not show the old failure during the new attempt.
      if (!s.online) {
        s.last_error.reset();
        s.offline_why.reset();
      }
    });
    st->reconnect.notify_waiters();
    co_return ok();
  }

  rt::awaitable<IpcEvent> operator()(const cmd::SetStun&) { co_return ok(); }
};

}  // namespace

// Gives exactly one answer for each request: the command's own, or an error event made from the
// exception it threw.
rt::awaitable<IpcEvent> run_command(const IpcRequest& request, const AgentPtr& st, const Hooks& hooks) {
  std::optional<IpcEvent> answer;
  try {
    Run run{st, hooks};
    // The coroutine made here refers to run and to the command inside request. Both stay alive
    // because it is awaited in this same block.
    auto work = std::visit([&](const auto& c) { return run(c); }, request);
    answer = co_await std::move(work);
  } catch (const std::exception& e) {
    answer = failed(e);
  }
  co_return std::move(*answer);
}

}  // namespace mavu_agent::ipc::detail

// The update's side tasks: the heartbeat for the guard, the bundle migration
// and the resume store's saving.
#include "mavu_base/gcc_warnings.hpp"
// g++ 12 pairs the operator delete of Asio's coroutine frames with the
// aligned_alloc it inlines from their operator new, a false positive; the
// region starts before the includes, whose coroutines it covers too.
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")

#include <unistd.h>

#include "mavu_agent/update.hpp"
#include "mavu_base/log.hpp"

namespace mavu_agent::update {
namespace fs = std::filesystem;
namespace rt = mavu_rt;
namespace health = mavu_update::health;
namespace mac = mavu_update::mac;
namespace phase = mavu_proto::ipc::phase;
using mavu_proto::ipc::StatusInfo;
using namespace std::chrono_literals;

namespace {
constexpr std::string_view kTarget = "mavu_agent::update";

std::string debug(const std::optional<health::UpdateResult>& r) {
  if (!r) return "None";
  return "Some(" + health::to_json(*r) + ")";
}

std::string pid_list(const std::vector<uint32_t>& pids) {
  std::string s = "[";
  for (size_t i = 0; i < pids.size(); ++i) s += (i ? ", " : "") + std::to_string(pids[i]);
  return s + "]";
}
}  // namespace

// Polls the update directory for the life of the agent. While a pending record exists it writes
// health markers and shows Installing; on the first beat after the record has gone it publishes
// the outcome, frees BUSY and has the controller reopened. The outcome is worked out by
// finished_phase from the result file and the remembered version.
rt::awaitable<void> health_loop(std::shared_ptr<state::AgentState> st) {
  auto clock = hooks().sys.clock;
  std::optional<uint64_t> online_since, marker_at;
  bool was_pending = false;
  std::string pending_version;  // of the record while it existed
  while (true) {
    const uint64_t now = health::now(*clock);
    const StatusInfo status = st->status();
    bool no_account;
    {
      // The lock covers only the copy of this flag, so it is not held across a suspension of the
      // coroutine.
      std::lock_guard lk(st->config_mu);
      no_account = !st->config.account.has_value();
    }
    // An unset hook counts as not confirmed: an agent with an account then never counts as online
    // here, while one without an account needs only status.online.
    const bool confirmed = hooks().binding_confirmed && hooks().binding_confirmed();
    const bool online = status.online && (no_account || confirmed);
    // One offline beat starts the count over, so the marker carries the start of the current
    // unbroken online stretch.
    if (!online) online_since.reset();
    else if (!online_since) online_since = now;

    const fs::path dir = update_dir();
    std::error_code ec;
    // The file's existence decides, not its content: a record that cannot be read still counts as
    // pending, but gives no version and no deadline.
    bool pending = fs::exists(dir / std::string(health::kPending), ec);
    if (pending) {
      if (auto rec = health::read<health::Pending>(dir, health::kPending)) {
        pending_version = rec->version;
        // A guard that never judges would hold every update job for ever.
        const auto& t = mavu_update::timings();
        const uint64_t window = rec->stable.value_or(t.default_stable) + t.online_within;
        // For example, with a start at 1000, a window of 300 and a grace of 60, the record stays
        // at 1360 and is cleared at 1361.
        if (now > rec->started + window + kPendingGrace) {
          MAVU_WARN(kTarget, "the update guard gave no verdict in time: the pending update is cleared",
                    {{"version", rec->version}});
          mac::stop_guard(hooks().sys);
          health::remove(dir, health::kPending);
          pending = false;
          // Set here because the record may have been found on the very first beat; the finish
          // branch below must still run in this same beat.
          was_pending = true;
        }
      }
    }
    if (pending) {
      const uint64_t last = marker_at.value_or(0);
      // Without an earlier marker the last time is 0, so the first one is written as soon as the
      // agent is online. Afterwards more than 4 seconds must pass: after a marker at 100, the
      // beats at 102 and 104 write none and the one at 106 does. A clock that went back gives 0
      // instead of wrapping round.
      if (online_since && (now > last ? now - last : 0) > 4) {
        const uint32_t pid = hooks().pid ? hooks().pid() : static_cast<uint32_t>(::getpid());
        try {
          health::write(dir, health::kHealth,
                        health::Marker{std::string(mavu_update::running_version()), pid, *online_since, now});
        } catch (const mavu_base::Error& e) {
          MAVU_WARN(kTarget, "health marker: " + e.to_string());
        }
        if (!marker_at) MAVU_INFO(kTarget, "online: health marker written for the pending update");
        marker_at = now;
      }
      // Compared first, so that the status is not changed again on each beat.
      if (!std::holds_alternative<phase::Installing>(status.update.phase))
        st->update([](StatusInfo& s) { s.update.phase = phase::Installing{}; });
      was_pending = true;
      // Beats come quickly until the first marker is out, then every two seconds.
      co_await rt::sleep(clock, marker_at ? std::chrono::milliseconds(2000) : std::chrono::milliseconds(250));
      continue;
    }
    if (was_pending) {
      auto result = health::read<health::UpdateResult>(dir, health::kResult);
      MAVU_INFO(kTarget, "update finished", {{"r", debug(result)}});
      const mavu_proto::ipc::UpdatePhase p = finished_phase(result, pending_version, now);
      st->update([&](StatusInfo& s) {
        s.update.phase = p;
        s.update.available.reset();
        s.update.ready.reset();
      });
      // BUSY was left set by the install or by init_status; it is freed only after the final phase
      // is published.
      BUSY.store(false, std::memory_order_release);
      // Detached: the reopen waits for processes and must not hold the beat.
      auto reopen = [](std::optional<health::UpdateResult> r) { reopen_app(r); };
      (void)rt::spawn_blocking(reopen, result);
    }
    was_pending = false;
    co_await rt::sleep(clock, 2s);
  }
}

// Uses up the reopen record: it is deleted before the checks, so a record is acted on once at
// most. Both the result and the record must name the version now running.
void reopen_app(const std::optional<health::UpdateResult>& last) {
  const fs::path dir = update_dir();
  auto record = mac::read_reopen(dir);
  health::remove(dir, mac::kReopen);
  if (!last || !last->ok || last->version != mavu_update::running_version() || !record ||
      record->version != mavu_update::running_version())
    return;
  auto outcome = mac::reopen_app(*record, mac::previous_path(record->app), hooks().sys);
  const std::string pids = pid_list(record->pids);
  if (!outcome)
    MAVU_INFO(kTarget, "controller no longer running: not reopened", {{"pids", pids}});
  else if (outcome->ok)
    MAVU_INFO(kTarget, "controller reopened on the new version", {{"how", outcome->text}, {"pids", pids}});
  else
    MAVU_WARN(kTarget, "controller not reopened on the new version: " + outcome->text, {{"pids", pids}});
}

void migrate(const fs::path& bundle) {
  const auto& sys = hooks().sys;
  // Collected before the rename, while the processes can still be looked up by the old path.
  const auto pids = mac::app_pids(bundle, sys);
  auto moved = mac::migrate_bundle(bundle, config::data_dir(hooks().env), sys);
  if (!moved) return;
  MAVU_INFO(kTarget, "bundle renamed", {{"from", bundle.string()}, {"to", moved->string()}});
  if (!pids.empty()) {
    mac::Reopen record{std::string(mavu_update::running_version()), *moved, pids, bundle / "Contents" / "MacOS" / "mavu"};
    if (auto outcome = mac::reopen_app(record, std::nullopt, sys)) {
      if (outcome->ok)
        MAVU_INFO(kTarget, "controller reopened from the renamed bundle", {{"how", outcome->text}});
      else
        MAVU_WARN(kTarget, "controller not reopened from the renamed bundle: " + outcome->text);
    }
  }
  mac::reload_agent(false, sys);
}

// Renames the running bundle after about 20 seconds without a pending update. With 5-second beats,
// the first quiet beat sets the start and the fourth after it does the work. One attempt ends the
// loop, whether it succeeds or fails.
rt::awaitable<void> migrate_loop() {
  auto clock = hooks().sys.clock;
  std::optional<uint64_t> since;
  while (true) {
    co_await rt::sleep(clock, 5s);
    auto bundle = mavu_update::current_bundle();
    if (!bundle || bundle->filename() != "Mavu.app") co_return;
    auto installed = mac::installed_bundle(hooks().sys);
    if (!installed || installed->lexically_normal() != bundle->lexically_normal()) co_return;
    std::error_code ec;
    if (fs::exists(update_dir() / std::string(health::kPending), ec)) {
      // A pending update makes the quiet period start from nothing again.
      since.reset();
      continue;
    }
    const uint64_t now = health::now(*clock);
    if (!since) {
      since = now;
      continue;
    }
    if ((now > *since ? now - *since : 0) < 20) continue;
    try {
      auto work = [](fs::path b) { migrate(b); };
      // Moving files and handling processes would block the coroutine's thread, so it runs on a
      // blocking one.
      co_await rt::spawn_blocking(work, *bundle);
    } catch (const mavu_base::Error& e) {
      MAVU_WARN(kTarget, "rename the bundle: " + e.to_string());
    } catch (const std::exception& e) {
      MAVU_WARN(kTarget, std::string("rename the bundle: ") + e.what());
    }
    co_return;
  }
}

namespace {
rt::awaitable<void> save_store(std::shared_ptr<state::AgentState> st) {
  auto clock = hooks().sys.clock;
  while (true) {
    co_await rt::sleep(clock, 30s);
    if (st->store_live()) st->persist();
  }
}
}  // namespace

// Gives the state its store before the saving task starts, so save_store finds it in place. The
// caller receives the task's handle.
rt::JoinHandle<void> load_resume(std::shared_ptr<state::AgentState> st) {
  health::remove(update_dir(), "resume.json");
  st->use_store(config::data_dir(hooks().env) / "sessions.bin");
  return rt::spawn(save_store(std::move(st)));
}

}  // namespace mavu_agent::update

MAVU_GCC_IGNORE_END

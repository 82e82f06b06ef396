#pragma once
// The agent's side of the self-update: when to look for a release, the
// check, the download and staging of a package, the install of a staged one
// and the restart, and the update part of the status.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "mavu_agent/config.hpp"
#include "mavu_agent/state.hpp"
#include "mavu_base/env.hpp"
#include "mavu_rt/all.hpp"
#include "mavu_update/check.hpp"
#include "mavu_update/health.hpp"
#include "mavu_update/mac.hpp"

namespace mavu_agent::update {

// The local user asked for the update to be installed now.
inline std::atomic<bool> NOW{false};
// An update job holds the updater (one at a time).
inline std::atomic<bool> BUSY{false};
// The agent prepares its restart: new connection requests are turned away.
inline std::atomic<bool> RESTARTING{false};

enum class Trigger { Start, AppQuit };
const char* trigger_name(Trigger t);

// What the updater reaches beyond the agent state: the environment (data
// directory, MAVU_UPDATE_URL), the router mapping's release, the process's
// end, the tools of the bundle swap, and the download's timings. The agent
// fills it at start; tests give their own.
struct Hooks {
  mavu_base::Env env = mavu_base::Env::process();
  // Takes the router port mapping out of use and removes it; never fails.
  std::function<mavu_rt::awaitable<void>()> release_portmap;
  // Ends the process after a successful install.
  std::function<void(int status)> exit;
  mavu_update::mac::System sys;
  mavu_update::DownloadTimings download;
  // The install through the guarded bundle swap; empty: launch_setup's own.
  std::function<void(const std::filesystem::path& package, const std::string& version)> setup;
  // Whether the account service confirmed this device's binding since the
  // agent started; empty: not (yet) confirmed.
  std::function<bool()> binding_confirmed;
  // The agent's process id as written into the heartbeat.
  std::function<uint32_t()> pid;
};
Hooks& hooks();

// ------------------------------------------------------------ loop and runs

// Sleeps 180 s, then a check or a run every 21600 s plus a spread; never ends.
mavu_rt::awaitable<void> update_loop(std::shared_ptr<state::AgentState> st);
// One full run; `explicit_run` when the local user asked (install at once).
mavu_rt::awaitable<void> run(std::shared_ptr<state::AgentState> st, bool explicit_run);
// A check only.
mavu_rt::awaitable<void> check(std::shared_ptr<state::AgentState> st);
// The shared check step; shows its outcome in the status.
mavu_rt::awaitable<std::optional<mavu_update::Manifest>> fetch_manifest(std::shared_ptr<state::AgentState> st);

// MAVU_UPDATE_URL, the setting update_url, else derived from the signalling server.
std::optional<std::string> base_url(const config::Config& cfg, const mavu_base::Env& env);
std::filesystem::path update_dir();

void init_status(state::AgentState& st);
// The phase a result.json stands for at wall-clock second `now`.
mavu_proto::ipc::UpdatePhase phase_from_result(const std::optional<mavu_update::health::UpdateResult>& last,
                                               uint64_t now);
// The outcome shown once a pending update is over: the fresh verdict, else
// Done when this agent is the version the pending record named, else Failed
// with "agent-update-not-started".
mavu_proto::ipc::UpdatePhase finished_phase(const std::optional<mavu_update::health::UpdateResult>& last,
                                            const std::string& pending_version, uint64_t now);
// A pending update the guard never judged is given up this long after its window.
inline constexpr uint64_t kPendingGrace = 600;
// Turns automatic updates on or off; throws mavu_base::Error when agent.json cannot be saved.
void set_auto(state::AgentState& st, bool on);

// ---------------------------------------------------- install and restart

struct Staged {
  mavu_update::Manifest manifest;
  std::filesystem::path package;
};
// The verified staged package; an invalid ready.json is deleted. Blocking.
std::optional<Staged> ready_package();
// Deletes package files of the update folder but `keep`. Blocking.
void drop_old_packages(const std::string& keep);
mavu_rt::awaitable<void> install_ready(std::shared_ptr<state::AgentState> st, Trigger trigger);
// Returns only with the install's error (on success the process ends).
mavu_rt::awaitable<mavu_base::Error> install(std::shared_ptr<state::AgentState> st,
                                                    std::filesystem::path package, std::string version);
mavu_rt::awaitable<void> prepare_restart(std::shared_ptr<state::AgentState> st);
// The guarded bundle swap from the running bundle, then the process's end.
// Throws mavu_base::Error.
void launch_setup(const std::filesystem::path& package, const std::string& version);

// ------------------------------------------------------------- side tasks

// While an update is pending, the heartbeat for the update guard; once the
// judgement is in, the outcome in the status and the main app reopened.
mavu_rt::awaitable<void> health_loop(std::shared_ptr<state::AgentState> st);
// Reopens the main app on the new version after a healthy verdict. Blocking.
void reopen_app(const std::optional<mavu_update::health::UpdateResult>& last);
// Moves a bundle still called "Mavu.app" to "Mavu Remote.app" once no update
// is pending; ends by itself.
mavu_rt::awaitable<void> migrate_loop();
// The move itself, for the running bundle. Throws mavu_base::Error.
void migrate(const std::filesystem::path& bundle);
// Opens the resume store and spawns its 30 s saving task.
mavu_rt::JoinHandle<void> load_resume(std::shared_ptr<state::AgentState> st);
// Once per start: the crash reports of earlier runs (the `crash` folder of
// the data directory) go to the update server when `crash_reports` is on,
// oldest first, stopping at the first failure; when it is off, only the 5
// newest are kept.
mavu_rt::awaitable<void> send_crash_reports(std::shared_ptr<state::AgentState> st);

}  // namespace mavu_agent::update

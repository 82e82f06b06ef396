#pragma once
// The updater's work on the installed application bundle: finding the
// bundle and its pieces, reading versions, asking the process table, keeping
// Launch Services in step. The platform's tools run by name through the tool
// runner (tests put fakes first on its search path); every call blocks.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <system_error>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mavu_base/clock.hpp"
#include "mavu_base/env.hpp"
#include "mavu_base/tool.hpp"
#include "mavu_update/health.hpp"

namespace mavu_update {

// The outermost component ending in ".app" on the path (pure path arithmetic).
std::optional<std::filesystem::path> outer_bundle(const std::filesystem::path& path);
// The outer bundle of the running program.
std::optional<std::filesystem::path> current_bundle();
// The same for an executable path as the system reported it (the bundle
// may have been renamed from "Mavu.app" to "Mavu Remote.app" meanwhile).
std::optional<std::filesystem::path> current_bundle_of(const std::filesystem::path& exe);
// The path of the running executable, or none.
std::optional<std::filesystem::path> running_exe();

}  // namespace mavu_update

namespace mavu_update::mac {

using mavu_base::tool::Runner;

inline constexpr std::string_view kLsRegister =
    "/System/Library/Frameworks/CoreServices.framework/Frameworks/LaunchServices.framework/Support/lsregister";

// The executable of a process, or none.
std::optional<std::string> process_exe(uint32_t pid, const Runner& runner = Runner::process());
// "{parent}/.mavu-update/previous".
std::filesystem::path previous_path(const std::filesystem::path& bundle);
// CFBundleShortVersionString of the bundle's Info.plist (through plutil).
std::optional<std::string> bundle_version(const std::filesystem::path& bundle, const Runner& runner = Runner::process());
// The version in "Mavu-{version}-macos.zip".
std::optional<std::string> package_version(const std::filesystem::path& package);
// Unregisters each path (and its nested bundles), then registers `reg`; failures ignored.
void ls_update(const std::optional<std::filesystem::path>& reg, const std::vector<std::filesystem::path>& unregister,
               const Runner& runner = Runner::process());
// The panel program of an agent executable, when it exists.
std::optional<std::filesystem::path> panel_exe(const std::filesystem::path& exe);

// What the operations below reach of the system: the tools (by name on the
// runner's path), the environment (HOME) and the clock of their waits.
struct System {
  Runner runner = Runner::process();
  mavu_base::Env env = mavu_base::Env::process();
  std::shared_ptr<mavu_base::Clock> clock = mavu_base::Clock::system();
  // Bundle moves go through here: tests make one fail (root passes every
  // permission check, so a fault cannot come from the file system's modes).
  std::function<void(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec)> rename =
      [](const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
        std::filesystem::rename(from, to, ec);
      };
  static const System& process();
};

// ---------------------------------------------------------- main-app reopen

// reopen.json: which main app to reopen on which version.
struct Reopen {
  std::string version;
  std::filesystem::path app;
  std::vector<uint32_t> pids;
  std::optional<std::filesystem::path> exe;
  friend bool operator==(const Reopen&, const Reopen&) = default;
};
inline constexpr std::string_view kReopen = "reopen.json";
std::string to_json(const Reopen& r);
std::optional<Reopen> parse_reopen(std::string_view text);
void write(const std::filesystem::path& folder, const Reopen& r);  // throws mavu_base::Error
std::optional<Reopen> read_reopen(const std::filesystem::path& folder);

// `kill -0`: the process exists and may be signalled.
bool alive(uint32_t pid, const System& sys = System::process());
// TERM, up to 1 s for them to end, then KILL.
void kill_now(const std::vector<uint32_t>& pids, const System& sys = System::process());
// The running main app of a bundle, in pgrep's order.
std::vector<uint32_t> app_pids(const std::filesystem::path& bundle, const System& sys = System::process());
// Starts the bundle's main app unless it runs: the way used ("already
// running", "open", "open -n", "direct"), or every way's failure.
struct Opened {
  bool ok = false;
  std::string text;  // the way, or the joined failures
};
Opened open_controller(const std::filesystem::path& bundle, const System& sys = System::process());
// Ends the recorded main app and starts it again from its bundle; none when
// no recorded process still is the main app.
std::optional<Opened> reopen_app(const Reopen& record, const std::optional<std::filesystem::path>& other,
                                 const System& sys = System::process());

// ----------------------------------------------- LaunchAgents and migration

inline constexpr std::string_view kAgentLabel = "com.mavuremote.agent";
inline constexpr std::string_view kGuardLabel = "com.mavuremote.update-guard";

// "&" → "&amp;", then "<" → "&lt;"; invalid UTF-8 replaced.
std::string plist_escape(std::string_view text);
std::filesystem::path agent_plist(const System& sys = System::process());
std::string agent_plist_body(const std::filesystem::path& program, const std::filesystem::path& log);
// The fixed property-list frame around dict entries (one per line).
std::string plist_document(const std::vector<std::string>& entries);
// "gui/{uid}" (only digits accepted from `id -u`).
std::string domain(const System& sys = System::process());
std::optional<std::string> plist_program(const std::filesystem::path& plist, const System& sys = System::process());
std::optional<std::filesystem::path> installed_bundle(const System& sys = System::process());
// Without launchd: the agent's unit is older than its file.
bool agent_needs_reload(const System& sys = System::process());
// The script that boots the job out, waits until launchd forgot it, and loads it again from "$1".
std::string restart_script(std::string_view domain, std::string_view label);
void reload_agent(bool wait, const System& sys = System::process());
void restart_agent(const System& sys = System::process());
// "Mavu.app" → "Mavu Remote.app" with the LaunchAgent following; the new
// path when it moved. Throws mavu_base::Error.
std::optional<std::filesystem::path> migrate_bundle(const std::filesystem::path& bundle,
                                                    const std::filesystem::path& data,
                                                    const System& sys = System::process());

// ------------------------------------------------------- bundle copies, zips

// Copies a directory tree (symbolic links as links, permissions kept).
// Throws mavu_base::Error.
void copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);
// One file, its mode kept, through descriptors that close on exec (a file
// being written cannot be run while a child holds it open).
void copy_file_closed_on_exec(const std::filesystem::path& from, const std::filesystem::path& to);
// Unpacks a zip into `into`, refusing entries named with "..", absolute
// names, and symbolic links that point outside `into`. Throws mavu_base::Error.
void unzip(const std::filesystem::path& zip, const std::filesystem::path& into);

// ------------------------------------------------------------ update guard

std::filesystem::path guard_plist(const System& sys = System::process());
std::string guard_plist_body(const std::filesystem::path& program, const std::filesystem::path& data);
// Without launchd: the guard's systemd user unit (see jobs.hpp).
std::filesystem::path guard_unit(const System& sys = System::process());
void stop_guard(const System& sys = System::process());
void start_guard(const std::filesystem::path& data, const std::filesystem::path& guard_exe,
                 const std::filesystem::path& work, const health::Pending& pending,
                 const System& sys = System::process());
// Asks for a verdict every timings().guard_round (2 s) until the new
// version is healthy or failed.
void guard_main(const std::filesystem::path& data, const System& sys = System::process());

// ------------------------------------------------------- guarded bundle swap

struct InstallOptions {
  // none: no guard; else the stable window it carries (none inside: 60 s).
  std::optional<std::optional<uint64_t>> guard;
  std::filesystem::path data;
  std::filesystem::path guard_exe;
  bool reopen = false;
};
void install(const std::filesystem::path& package, const std::filesystem::path& bundle, const std::string& version,
             const InstallOptions& options, const System& sys = System::process());
health::UpdateResult apply_package(const std::filesystem::path& package, const std::string& version,
                                   const std::filesystem::path& data, bool force,
                                   const System& sys = System::process());

}  // namespace mavu_update::mac

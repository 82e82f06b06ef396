#pragma once
// The per-user login jobs (the agent and the update guard). Where launchctl
// is on the search path they are launchd jobs named "{domain}/{label}";
// elsewhere each is a systemd user unit named for its label, driven through
// `systemctl --user`: is-active stands for print, restart for `kickstart -k`,
// `disable --now` for bootout, daemon-reload plus `enable --now` for
// bootstrap.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mavu_base/tool.hpp"
#include "mavu_update/mac.hpp"

namespace mavu_update::mac::jobs {

// launchd runs the jobs here (launchctl on the runner's search path).
bool launchd(const Runner& runner);

// ------------------------------------------------------ systemd user units

// "{label}.service".
std::string unit_name(std::string_view label);
// ~/.config/systemd/user/{label}.service
std::filesystem::path unit_path(const std::filesystem::path& home, std::string_view label);
// The agent's unit: ExecStart={program} run, Restart=always, stderr
// appended to `log`, MAVU_AGENT_DATA set to `data` (the agent's data folder,
// absolute), so the service runs on the folder it was installed for. Throws
// mavu_base::Error for a line break in a path.
std::string agent_unit_body(const std::filesystem::path& program, const std::filesystem::path& log,
                            const std::filesystem::path& data);
// The guard's unit: ExecStart={program} update-guard --data {data},
// Restart=no. Throws mavu_base::Error for a line break in a path.
std::string guard_unit_body(const std::filesystem::path& program, const std::filesystem::path& data);

// The program of a unit written by the two functions above (its ExecStart's
// first argument), or none.
std::optional<std::string> unit_program(std::string_view body);

namespace systemd {
using mavu_base::tool::Result;
// `systemctl --user ARGS...` with a time limit.
Result systemctl(const Runner& runner, std::vector<std::string> args);
// The unit is running (print).
bool is_active(const Runner& runner, std::string_view label);
// Stops and starts it again, or starts it (kickstart -k). With `wait`
// false the restart is only queued, so a caller inside the unit returns.
Result restart(const Runner& runner, std::string_view label, bool wait = true);
// Stops and disables it (bootout).
Result bootout(const Runner& runner, std::string_view label);
// Reads the unit files again, enables and starts it (bootstrap).
Result bootstrap(const Runner& runner, std::string_view label);
// The loaded unit is older than its file (NeedDaemonReload).
bool needs_reload(const Runner& runner, std::string_view label);
// Loads the unit again from its file: daemon-reload, enable, restart. The
// restart runs in systemd's manager, so it completes when the caller is a
// process of the unit it restarts.
void reload(const Runner& runner, std::string_view label, bool wait);
}  // namespace systemd

}  // namespace mavu_update::mac::jobs

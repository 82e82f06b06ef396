#pragma once
// New remote sessions start the product's main app once the screen is
// unlocked: the pending launch list, the screen-lock test and the start.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "mavu_base/env.hpp"
#include "mavu_base/tool.hpp"
#include "mavu_proto/notice.hpp"
#include "mavu_proto/status.hpp"

namespace mavu_ui {

struct Herald {
  std::vector<mavu_proto::ipc::SessionInfo> pending;
  mavu_proto::ipc::NoticeGate gate;
  void status(const mavu_proto::ipc::StatusInfo& now_status, const mavu_proto::ipc::StatusInfo& old,
              std::chrono::steady_clock::time_point now);
};

// What the console session says of itself (the macOS session dictionary).
struct SessionDict {
  std::optional<bool> screen_locked;  // CGSSessionScreenIsLocked
  std::optional<bool> on_console;     // kCGSSessionOnConsoleKey
};

// The screen-lock probe: nullopt when there is no session dictionary.
class LockProbe {
 public:
  virtual ~LockProbe() = default;
  virtual std::optional<SessionDict> read() = 0;
  // logind through `loginctl show-session` run by name (XDG_SESSION_ID, else "self").
  static std::unique_ptr<LockProbe> create(const mavu_base::tool::Runner& runner, const mavu_base::Env& env);
};

// "LockedHint=yes\nActive=no\n" as loginctl prints it.
std::optional<SessionDict> parse_loginctl(const std::string& out);

// true: launch now; false: retry later.
bool launch_allowed(std::optional<bool> lock_override, LockProbe& probe);

// "--host-raise" when any session was admitted by one of this computer's passwords, else "--hidden".
std::string launch_arg(const std::vector<mavu_proto::ipc::SessionInfo>& taken);

// The main app for the panel at `exe`: <ancestor ending Contents/Helpers>/../MacOS/mavu,
// else "mavu" beside the panel.
std::filesystem::path main_app_candidate(const std::filesystem::path& exe);

struct StartOptions {
  std::optional<std::filesystem::path> exe;  // the running program; none: unknown
};

// Takes every pending session and starts the main app once; writes what it
// did to `err`.
void start_app(Herald& herald, const mavu_base::Env& env, std::ostream& err, const StartOptions& opts);

// The running program's path (/proc/self/exe), none when unreadable.
std::optional<std::filesystem::path> self_exe();

}  // namespace mavu_ui

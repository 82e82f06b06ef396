#pragma once
// What every part of the helper takes from outside: the root prefix (every
// system path lies below it), the environment, the
// tool runner, the clock, the durations, and whether the process counts as
// root. The process's own values come from `Context::process()`.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string_view>

#include "mavu_base/clock.hpp"
#include "mavu_base/env.hpp"
#include "mavu_base/root.hpp"
#include "mavu_base/tool.hpp"

namespace mavu_usbd {

inline constexpr std::string_view VERSION = "1.0.3";

inline constexpr std::string_view INSTALLED_HELPER = "/Library/PrivilegedHelperTools/com.mavuremote.usbd";
inline constexpr std::string_view LAUNCH_DAEMON = "/Library/LaunchDaemons/com.mavuremote.usbd.plist";
inline constexpr std::string_view LABEL = "com.mavuremote.usbd";
inline constexpr std::string_view SERVICE_TARGET = "system/com.mavuremote.usbd";
inline constexpr std::string_view LAUNCHCTL = "/bin/launchctl";
inline constexpr std::string_view CODESIGN = "/usr/bin/codesign";
inline constexpr std::string_view CONTROL_SOCKET = "/var/run/com.mavuremote.usbd-control.sock";
inline constexpr std::string_view WORKER_SOCKET = "/var/run/com.mavuremote.usbd.sock";
// Its owner is the console user on macOS; on Linux it is root's, and logind says who.
inline constexpr std::string_view CONSOLE = "/dev/console";
inline constexpr std::string_view LOG_FILE = "/Library/Logs/Mavu/usbd.log";
inline constexpr std::string_view LOG_DIR = "/Library/Logs/Mavu";
inline constexpr std::string_view HELPER_DIR = "/Library/PrivilegedHelperTools";
inline constexpr std::string_view MARKER_DIR = "/private/var/db/com.mavuremote.usbd";
inline constexpr std::string_view MARKER_FILE = "/private/var/db/com.mavuremote.usbd/awdl-down";

struct Timings {
  // USB/IP
  std::chrono::milliseconds op_phase{10'000};
  std::chrono::milliseconds events{500};
  std::chrono::milliseconds events_retry{100};
  std::chrono::milliseconds names{300};
  std::chrono::milliseconds claim_retry{100};
  std::chrono::milliseconds claim_give_up{3000};
  std::chrono::milliseconds disks_poll{100};
  std::chrono::milliseconds disks_give_up{3000};
  std::chrono::milliseconds close_wait{3000};
  std::chrono::milliseconds info_read{2000};
  // supervisor and control
  std::chrono::milliseconds supervisor_period{1000};
  std::chrono::seconds backoff{10};
  std::chrono::milliseconds watch_period{1000};
  std::chrono::milliseconds request{5000};
  std::chrono::milliseconds hold{15'000};
  std::chrono::milliseconds console_query{2000};  // each loginctl call of the console-user check
  // AWDL keeper
  std::chrono::seconds revival_window{10};
  std::chrono::seconds give_up{60};
  std::chrono::milliseconds route_wait{1000};
  std::chrono::milliseconds settle{20};
  std::chrono::milliseconds poll{1000};
};

struct Context {
  mavu_base::Root root;
  mavu_base::Env env = mavu_base::Env::process();
  const mavu_base::tool::Runner* runner = nullptr;  // null: the process-wide runner
  std::shared_ptr<const mavu_base::Clock> clock = mavu_base::Clock::system();
  Timings timings;
  bool root_user = false;  // the effective user id is 0

  static Context& process();
  const mavu_base::tool::Runner& tools() const {
    return runner ? *runner : mavu_base::tool::Runner::process();
  }
};

}  // namespace mavu_usbd

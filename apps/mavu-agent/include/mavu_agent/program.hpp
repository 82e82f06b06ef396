#pragma once
// The agent program: its command line, the entry point, the run mode's
// logging and start-up, the panel supervision, the permission probes and
// their watch, the login service (a systemd user unit standing in for the
// LaunchAgent) and the stop on SIGTERM.
//
//   int main(int argc, char** argv) { return mavu_agent::main(argc, argv); }
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mavu_agent/config.hpp"
#include "mavu_agent/pending.hpp"
#include "mavu_agent/state.hpp"
#include "mavu_base/clock.hpp"
#include "mavu_base/env.hpp"
#include "mavu_base/log_filter.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_rt/task.hpp"
#include "mavu_base/tool.hpp"
#include "mavu_net/node.hpp"
#include "mavu_proto/text.hpp"

namespace mavu_agent {

// ------------------------------------------------------------ command line

namespace cmd {
struct Run {};
struct Config {
  std::optional<std::string> server;
  std::optional<std::string> name;
  std::optional<std::uint32_t> bitrate_kbps;
  std::optional<bool> crash_reports;
  std::optional<bool> auto_update;
  std::optional<std::string> update_url;
  std::optional<bool> keep_awake;
};
struct SetPassword {
  std::string password;  // "-": read from standard input
};
struct ClearPassword {};
struct Status {};
struct Watch {};
struct Approve {
  std::uint64_t request = 0;
};
struct Deny {
  std::uint64_t request = 0;
};
struct Disconnect {};
struct AccountUnbind {};
struct AccountControl {
  bool enabled = false;
};
struct InstallLaunchAgent {};
struct UninstallLaunchAgent {};
struct UpdateCheck {
  bool apply = false;
};
struct UpdateGuard {
  std::filesystem::path data;
};
struct InstallUpdate {
  std::filesystem::path package;
  std::optional<std::string> version;
  bool force = false;
};
struct ScreenAccess {};
struct InputAccess {};
struct CaptureTest {
  std::uint64_t seconds = 5;
  std::optional<std::filesystem::path> out;
};
struct Sysinfo {};
struct VirtualDisplay {
  std::optional<std::filesystem::path> install;
  bool uninstall = false;
  std::optional<std::uint8_t> count;
  std::string size = "1920x1080";
};
struct ConsolePty {
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
};
}  // namespace cmd

using Cmd = std::variant<cmd::Run, cmd::Config, cmd::SetPassword, cmd::ClearPassword, cmd::Status, cmd::Watch,
                         cmd::Approve, cmd::Deny, cmd::Disconnect, cmd::AccountUnbind, cmd::AccountControl,
                         cmd::InstallLaunchAgent, cmd::UninstallLaunchAgent, cmd::UpdateCheck, cmd::UpdateGuard,
                         cmd::InstallUpdate, cmd::ScreenAccess, cmd::InputAccess, cmd::CaptureTest, cmd::Sysinfo,
                         cmd::VirtualDisplay, cmd::ConsolePty>;

struct Cli;
// The outcome of parsing: a command line, or the parser's answer (help on
// standard output with status 0, a usage error on standard error with 2).
struct CliParse;

struct Cli {
  std::optional<Cmd> cmd;  // none: run, after the login-service hand-over

  // `args` without the program name.
  static CliParse parse(const std::vector<std::string>& args);
  // The full help text.
  static std::string help();
};

struct CliParse {
  std::optional<Cli> cli;
  int exit_code = 0;
  std::string out;
  std::string err;
};

// The process entry.
int main(int argc, char** argv);

// Where to re-execute from: the canonical path, when it differs from `exe`
// and ends with "Helpers/Mavu Remote.app/Contents/MacOS/mavu-agent".
std::optional<std::filesystem::path> reexec_target(const std::filesystem::path& exe,
                                                   const std::filesystem::path& canonical);

// What the one-shot subcommands reach; tests give their own.
struct Io {
  mavu_base::Env env = mavu_base::Env::process();
  std::function<void(std::string_view)> out;  // standard output
  std::function<void(std::string_view)> err;  // standard error
  // Standard input: whether it is a terminal; one line of it, without its
  // line end ("\n", or "\r\n"), read no further than `cap` bytes (none when
  // no line end came within them; what came before the end of input
  // otherwise); and, at a terminal, `prompt` on standard error and a line
  // read while the terminal shows nothing typed.
  std::function<bool()> in_terminal;
  std::function<std::optional<std::string>(std::size_t cap)> in_line;
  std::function<std::optional<std::string>(std::string_view prompt, std::size_t cap)> ask_hidden;
  static Io process();
};

// The longest line `set-password -` reads: the longest password with room
// for blanks around it.
inline constexpr std::size_t kPasswordLine = 4096;

// `config`: refuses a value that cannot work before anything is written, with
// a message naming the option and why (mavu_base::Error): a server that is
// no ws:// or wss:// URL with a host and a port from 1 to 65535, a name that
// is not UTF-8, holds a control character or is longer than
// kMaxDeviceNameChars, an update server that is no http:// or https:// URL
// with a host and such a port.
void check_config(const cmd::Config& c);
inline constexpr std::size_t kMaxDeviceNameChars = 64;

// Runs one subcommand on the calling thread's runtime (not `run`); its exit
// status. Errors throw mavu_base::Error.
mavu_rt::awaitable<int> dispatch(Cmd cmd, Io io);

// `config`: the printed summary, keys in alphabetical order (two-space indent).
std::string config_summary(const config::Config& cfg);

// `set-password` / `clear-password`: the running agent when one listens,
// else agent.json. Throws mavu_base::Error.
mavu_rt::awaitable<void> set_password(std::optional<std::string> password, Io io);

// ----------------------------------------------------------------- logging

// The filter of the run mode: MAVU_LOG when set and valid, else
// log-filter.txt (trimmed, strict) when it reads and parses, else the default.
mavu_base::log::Filter choose_filter(std::optional<std::string> env_value,
                                     std::optional<std::string> file_text);
inline constexpr std::string_view kDefaultFilter = "info,mavu_net::quic=warn,mavu_net::mux=error";

// Installs the run mode's outputs (stderr and logs/agent.log.<date>) and the
// panic hook that logs panics and lets the rest of the agent run.
mavu_base::log::Guard init_logging(const std::filesystem::path& data, const mavu_base::Env& env);
// The panic hook of the run mode: "panic: {}", a line feed and a backtrace at
// error level; the first line on standard error.
void install_panic_hook();

// --------------------------------------------------------------- start-up

// What the start-up starts that lives in other components; empty members
// are left out with one warning. The defaults are the real ones where they
// exist in this build; tests put their own.
struct AgentSeams {
  using NodeTask = std::function<mavu_rt::awaitable<void>(
      std::shared_ptr<mavu_net::node::Node>, std::shared_ptr<state::AgentState>, PendingMap)>;
  NodeTask rendezvous;
  NodeTask lan;
  NodeTask portmap;
  // Starts the background services of step 12 with the state.
  std::function<void(std::shared_ptr<state::AgentState>)> services;
  std::function<mavu_rt::awaitable<void>()> reap_spares;
  std::function<mavu_rt::awaitable<void>(std::shared_ptr<state::AgentState>)> ipc_server;
  static AgentSeams& process();
};

// "revision · time", fixed when the program is built.
std::string build_stamp();

// The run mode's body; returns when the node's endpoint stops accepting.
mavu_rt::awaitable<void> agent_main();

// ------------------------------------------------------------------ panel

struct PanelTimings {
  std::chrono::seconds long_run{10};
  std::chrono::seconds after_short{10};
  std::chrono::seconds after_long{1};
};
// The pause after a panel that ran `ran` (negative: the clock went back).
std::chrono::seconds panel_pause(std::chrono::nanoseconds ran, const PanelTimings& t = {});

struct PanelOptions {
  std::shared_ptr<mavu_base::Clock> clock = mavu_base::Clock::system();
  mavu_base::Env env = mavu_base::Env::process();
  PanelTimings timings{};
  // Ends the loop after this many rounds (tests); none: never.
  std::optional<unsigned> rounds{};
  // Why the panel cannot show now, checked before each start; a round
  // with a reason starts nothing and pauses as after a short run. Empty:
  // nothing is checked (run_panel_for puts the X display's check here).
  std::function<std::optional<std::string>()> display_problem;
};
// The supervision loop: starts `exe` with MAVU_AGENT_DATA and a pipe on its
// standard input, waits, pauses, again.
void panel_loop(const std::filesystem::path& exe, const PanelOptions& options);
// The panel of the agent at `agent_exe`: in its bundle's helpers; outside a
// bundle `mavu-ui` beside it, else, for an agent in a build tree
// (<build>/apps/mavu-agent/), <build>/apps/mavu-ui/mavu-ui.
std::optional<std::filesystem::path> find_panel(const std::filesystem::path& agent_exe);
// Why a panel could not show on the X display of `env`, or none.
std::optional<std::string> panel_display_problem(const mavu_base::Env& env);
// Finds the panel of the running agent and supervises it on a detached
// thread "mavu-ui"; logs and returns when there is none, or when
// MAVU_NO_PANEL is "1" (tests and the demo run the agent of a build tree
// without one).
void run_panel();
void run_panel_for(const std::optional<std::filesystem::path>& agent_exe, PanelOptions options = {});

// ----------------------------------------------------------------- probes

enum class Probe { Granted, NotGranted, Unknown };
// Runs `exe screen-access` (outputs discarded) and reads its end. Blocking.
Probe screen_probe(const std::filesystem::path& exe);
// Runs `exe arg` the same way and answers its end.
Probe run_probe(const std::filesystem::path& exe, std::string_view arg);
// `input-access` in a fresh child of the running program. Blocking.
bool fresh_input_access();

// What this process finds at the X display named by DISPLAY in `env`.
struct XDisplay {
  enum class State { NotSet, Unreachable, Reachable };
  State state = State::NotSet;
  std::string name;  // DISPLAY
  bool shm = false;    // MIT-SHM, what the capture uses
  bool xtest = false;  // XTEST, what input is posted with
  bool screen() const { return state == State::Reachable && shm; }
  bool input() const { return state == State::Reachable && xtest; }
};
XDisplay look_at_display(const mavu_base::Env& env = mavu_base::Env::process());

// In this process: the display is reachable with MIT-SHM (screen), XTEST
// is present (input).
bool screen_access_here(const mavu_base::Env& env = mavu_base::Env::process());
bool input_access_here(const mavu_base::Env& env = mavu_base::Env::process());

struct PermissionTimings {
  std::chrono::seconds missing{3};
  std::chrono::seconds held{30};
};
struct PermissionOptions {
  std::optional<std::filesystem::path> exe;  // the program the probes run; none: the running one
  std::function<bool()> screen_here;         // empty: screen_access_here
  std::function<bool()> input_here;          // empty: input_access_here
  std::function<bool()> input_fresh;         // empty: run_probe(exe, "input-access")
  std::function<XDisplay()> display;         // why something is missing; empty: look_at_display
  std::shared_ptr<mavu_base::Clock> clock;   // null: the runtime's
  PermissionTimings timings{};
};
// One pass's reason, none when both are allowed: no display
// ("agent-x-no-display"), one out of reach ("agent-x-display-unreachable"),
// or the missing extensions ("agent-x-no-shm", "agent-x-no-xtest",
// "agent-x-no-shm-xtest").
std::optional<mavu_proto::text::Text> permission_text(bool screen, bool accessibility, const XDisplay& display);
// Writes one pass into the status: the reason in the interface language
// into last_error, or, without one, clears last_error when it holds one of
// the reasons.
void apply_permissions(state::AgentState& st, bool screen, bool accessibility, const XDisplay& display);
// The permission watch; never returns.
mavu_rt::awaitable<void> mac_permissions(std::shared_ptr<state::AgentState> st, PermissionOptions options = {});

// ----------------------------------------------------- login service (systemd)

namespace service {
inline constexpr std::string_view kLabel = "com.mavuremote.agent";
inline constexpr std::string_view kOldLabel = "com.mavu.agent";

struct System {
  mavu_base::tool::Runner runner = mavu_base::tool::Runner::process();
  mavu_base::Env env = mavu_base::Env::process();
  std::optional<std::filesystem::path> exe;  // none: the running program
};
// ~/.config/systemd/user/<label>.service
std::filesystem::path unit_path(const std::filesystem::path& home, std::string_view label);
// The unit: ExecStart=<program> run, Restart=always, stderr appended to
// `log`, MAVU_AGENT_DATA set to `data`.
std::string unit_body(const std::filesystem::path& program, const std::filesystem::path& log,
                      const std::filesystem::path& data);
// The program written into the unit: the canonical path, or the outer
// bundle's Contents/MacOS/mavu-agent.
std::filesystem::path unit_program(const std::filesystem::path& exe);
// A bare invocation: restarts the loaded service; true when that happened.
bool handover(const System& sys = {});
// `install-launch-agent`: the printed line. The data folder and its logs
// become the user's only. Throws mavu_base::Error naming the tool that
// failed and its error line; what this run wrote is gone then.
std::string install(const System& sys = {});
// `uninstall-launch-agent`: the printed line. Throws mavu_base::Error.
std::string uninstall(const System& sys = {});
}  // namespace service

// ------------------------------------------------------------------- stop

// Waits for SIGTERM, then prepares the restart, signs off when online,
// flushes the logs and ends the process with status 0.
mavu_rt::awaitable<void> stop_watch(std::shared_ptr<state::AgentState> st);
// Steps 3-6 of the stop without the exit; `exit` ends the process.
mavu_rt::awaitable<void> stop_now(std::shared_ptr<state::AgentState> st, std::function<void(int)> exit,
                                        std::chrono::milliseconds linger = std::chrono::milliseconds(250));

}  // namespace mavu_agent

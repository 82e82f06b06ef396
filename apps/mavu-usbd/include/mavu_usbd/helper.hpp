#pragma once
// The helper's processes: the installer, the root supervisor with its control
// socket, the per-user worker, and the program's entry with its modes.
#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "mavu_base/clock.hpp"
#include "mavu_base/json.hpp"
#include "mavu_base/log_filter.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_base/tool.hpp"
#include "mavu_usbd/awdl.hpp"
#include "mavu_usbd/context.hpp"
#include "mavu_usbd/usb.hpp"

namespace mavu_usbd::helper {

inline constexpr std::size_t CONTROL_LINE_CAP = 64 * 1024;

struct Worker {
  pid_t pid = -1;
  mavu_base::Clock::Instant started;
  uint32_t uid = 0;
  bool collected = false;  // its exit has been reaped
};

struct State {
  std::mutex mu;
  std::optional<std::string> filter;
  std::optional<Worker> worker;
  std::optional<mavu_base::Clock::Instant> not_before;
  // With `mu` held: kills (unless reaped) and reaps the worker, removes the worker socket.
  void stop_worker(const Context& ctx);
};

// The LaunchDaemon property list, byte for byte.
std::string launch_daemon_plist();
// The system unit that stands in for it where launchctl does not exist.
std::string system_unit();
void install(const Context& ctx, const std::string& exe);
void set_root_owned(const std::string& path, mode_t mode);
// Runs launchctl with the arguments; where it does not exist, systemctl does
// the same job on the system unit (bootstrap: enable --now, bootout: disable --now).
// With neither, a bootstrap is NotFound and a bootout succeeds (nothing was loaded).
mavu_base::tool::Result launchctl(const Context& ctx, const std::vector<std::string>& args);

// The user in front of the machine, none at the login screen or for root.
// The Linux backend (console_user_linux.cpp) asks logind for the user of
// seat0's active graphical session.
std::optional<uint32_t> console_uid(const Context& ctx);
std::optional<std::pair<std::string, std::string>> code_identity(const Context& ctx);
std::vector<uint64_t> parse_version(std::string_view text);
// Whether a (older than b).
bool older(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b);

// The supervisor's process exit (status 0 after "update" and "uninstall").
using Exit = std::function<void(int)>;

struct Control {
  const Context* ctx = nullptr;
  std::shared_ptr<State> state;
  awdl::Keeper* keeper = nullptr;
  Exit exit;
};

// A request line as (command, argument): trimmed, split at the first blank.
std::pair<std::string, std::string> split_request(std::string_view raw);
// A "log" filter: not empty, only letters, digits and "_=,:".
bool valid_filter(std::string_view filter);
void reply(int fd, const mavu_base::json::Json& value);
void control_request(int fd, const Control& c);
// Returns when the console user is no longer `uid`.
void serve_control(int listener, uint32_t uid, const Control& c);

// The supervisor, pass by pass.
class Supervisor {
 public:
  Supervisor(const Context& ctx, std::string exe, awdl::Keeper& keeper, Exit exit);
  void pass();
  // The loop: a pass, then the period, until stopped.
  void run(std::stop_token stop = {});
  std::shared_ptr<State> state() const { return state_; }

 private:
  void start_worker(uint32_t uid);
  Context ctx_;
  std::string exe_;
  awdl::Keeper& keeper_;
  Exit exit_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  bool first_ = true;
  std::optional<uint32_t> bound_for_;
};

// Start-up and the loop, for ever.
void supervisor(const Context& ctx);

}  // namespace mavu_usbd::helper

namespace mavu_usbd::mac {

int bind_private(const std::string& path, uint32_t uid);
// The peer's user id (SO_PEERCRED).
std::optional<uid_t> peer_uid(int fd);
void worker(const Context& ctx, uint32_t uid, std::shared_ptr<usb::Backend> backend = nullptr);
// The log filter from MAVU_USBD_LOG, "info" when unset or not a filter.
mavu_base::log::Filter log_filter(const mavu_base::Env& env);
// Installs the process's log output (standard error) with that filter.
mavu_base::log::Guard init_log(const mavu_base::Env& env);
void run_tcp(const Context& ctx, std::shared_ptr<usb::Backend> backend = nullptr);
std::optional<uint32_t> parse_uid(const std::vector<std::string>& args);

}  // namespace mavu_usbd::mac

namespace mavu_usbd {
// The modes and the environment, for --help and usage errors.
std::string usage();
// The program: dispatch on args[0] (argv[1]); returns the exit status (2 for
// a usage error).
int main(const std::vector<std::string>& args, const Context& ctx, std::shared_ptr<usb::Backend> backend = nullptr);
}  // namespace mavu_usbd

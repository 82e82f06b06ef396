/*
 * Decides when a newly connected peer should bring up the main app, and starts it. Status updates
 * feed a list of pending sessions, which is emptied by the launch. Whether the desktop is unlocked
 * and in front is asked separately through loginctl; start_app does not check this itself, so its
 * caller must ask launch_allowed first.
 */
#include "mavu_ui/herald.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <system_error>
#include <thread>

extern char** environ;

namespace mavu_ui {

using mavu_proto::ipc::SessionInfo;
using mavu_proto::ipc::StatusInfo;

namespace {
bool has_peer(const StatusInfo& s, const std::string& peer) {
  for (const auto& m : mavu_proto::ipc::sessions_of(s))
    if (m.session->peer_id == peer) return true;
  return false;
}
}  // namespace

// Keeps news from the gate when its peer was absent from the old status, so a second session of a
// connected peer adds nothing. Peers that have left by now are then dropped from pending,
// including ones queued by earlier calls.
void Herald::status(const StatusInfo& now_status, const StatusInfo& old, std::chrono::steady_clock::time_point now) {
  for (auto& s : gate.news(&now_status, now))
    if (!has_peer(old, s.peer_id)) pending.push_back(std::move(s));
  std::erase_if(pending, [&](const SessionInfo& s) { return !has_peer(now_status, s.peer_id); });
}

// "LockedHint=yes" and "Active=no" give a locked screen off the console. Values other than yes and
// no leave a field unset, and so does a missing line; the result itself is present even for empty
// output.
std::optional<SessionDict> parse_loginctl(const std::string& out) {
  SessionDict d;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    std::optional<bool> b;
    if (value == "yes") b = true;
    if (value == "no") b = false;
    if (key == "LockedHint") d.screen_locked = b;
    if (key == "Active") d.on_console = b;
  }
  return d;
}

namespace {
class LoginctlProbe final : public LockProbe {
 public:
  LoginctlProbe(const mavu_base::tool::Runner& runner, std::string session) : runner_(runner), session_(std::move(session)) {}
  std::optional<SessionDict> read() override {
    auto r = runner_.run({.program = "loginctl",
                          .args = {"show-session", session_, "-p", "LockedHint", "-p", "Active"},
                          .time_limit = std::chrono::milliseconds(2000)});
    // No session (or no logind): no dictionary, so the test comes again.
    if (!r.ok()) return std::nullopt;
    return parse_loginctl(r.out);
  }

 private:
  // A copy, so the probe does not depend on the lifetime of the runner passed to create.
  mavu_base::tool::Runner runner_;
  std::string session_;
};
}  // namespace

std::unique_ptr<LockProbe> LockProbe::create(const mavu_base::tool::Runner& runner, const mavu_base::Env& env) {
  auto id = env.get("XDG_SESSION_ID");
  // An unset or empty id falls back to "self", loginctl's word for the caller's own session.
  return std::make_unique<LoginctlProbe>(runner, id && !id->empty() ? *id : "self");
}

// An override decides without running the probe. A failed reading forbids the launch, but a
// reading with gaps counts as unlocked and on the console.
bool launch_allowed(std::optional<bool> lock_override, LockProbe& probe) {
  if (lock_override) return !*lock_override;
  auto d = probe.read();
  if (!d) return false;
  if (d->screen_locked.value_or(false)) return false;
  return d->on_console.value_or(true);
}

// One password session among the taken is enough to raise the host window; otherwise the app
// starts hidden.
std::string launch_arg(const std::vector<SessionInfo>& taken) {
  for (const auto& s : taken)
    if (s.via == "fixed password" || s.via == "temporary password" || s.via == "permanent password")
      return "--host-raise";
  return "--hidden";
}

// Climbs from the executable to a Contents/Helpers folder, so "/a/Contents/Helpers/ui" gives
// "/a/Contents/MacOS/mavu". Without one, "/usr/bin/ui" gives "/usr/bin/mavu".
std::filesystem::path main_app_candidate(const std::filesystem::path& exe) {
  for (auto p = exe; !p.empty(); p = p.parent_path()) {
    if (p.filename() == "Helpers" && p.parent_path().filename() == "Contents") {
      auto parent = p.parent_path();
      if (parent.has_relative_path()) return parent / "MacOS" / "mavu";
      break;
    }
    // The root is its own parent; without this test the climb would never end.
    if (p == p.parent_path()) break;
  }
  return exe.parent_path() / "mavu";
}

std::optional<std::filesystem::path> self_exe() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

void start_app(Herald& herald, const mavu_base::Env& env, std::ostream& err, const StartOptions& opts) {
  // The list is emptied before anything can fail, so a dry run or a failed start uses up these
  // peers and they do not trigger another try.
  auto taken = std::exchange(herald.pending, {});
  const std::string arg = launch_arg(taken);
  err << "new peer: mavu " << arg << "\n" << std::flush;
  if (env.get("MAVU_UI_DRY") == std::optional<std::string>("1")) return;
  if (!opts.exe) {
    err << "the main app is not beside this program\n" << std::flush;
    return;
  }
  std::error_code ec;
  // Links are resolved first, so the app is looked for beside the real program and not beside a
  // link to it.
  auto exe = std::filesystem::canonical(*opts.exe, ec);
  if (ec) exe = *opts.exe;
  const auto candidate = main_app_candidate(exe);
  if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) {
    err << "the main app is not beside this program\n" << std::flush;
    return;
  }
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  // The app gets /dev/null for its standard streams and so does not hold the panel's terminal or
  // pipes open through them.
  for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawnattr_init(&attr);
  // With group 0 the child leads its own process group, and signals sent to the panel's group do
  // not reach it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::string path = candidate.string();
  char* argv[] = {path.data(), const_cast<char*>(arg.c_str()), nullptr};
  pid_t pid = -1;
  // posix_spawn returns its error number, which is why rc and not errno goes to strerror.
  int rc = posix_spawn(&pid, path.c_str(), &fa, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    err << "starting the main app: " << std::strerror(rc) << "\n" << std::flush;
    return;
  }
  try {
    // The detached thread collects the exit status, so no zombie stays behind and the caller does
    // not wait. It takes pid by value because this function returns long before the app ends.
    std::thread([pid] {
      pthread_setname_np(pthread_self(), "mavu-app");
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No waiter: the child is left to be reaped when the panel ends.
  }
}

}  // namespace mavu_ui

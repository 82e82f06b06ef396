/*
 * Keeps a worker process running for the user at the console, along with a control socket handed
 * to that user. A polling loop drives both: a pass looks up the console uid, rebinds the socket
 * when that uid has changed, then stops, reaps or starts the worker to match. The worker record
 * and the earliest restart time live in a state shared with the control threads, so the loop
 * touches them under its mutex. Failed starts and early exits move the restart time forward.
 */
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "mavu_base/log.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_base/panic.hpp"
#include "mavu_usbd/helper.hpp"

extern char** environ;

namespace mavu_usbd::mac {

// Returns a listening descriptor that the caller owns. On failure it throws, after removing
// whatever it had created.
int bind_private(const std::string& path, uint32_t uid) {
  (void)::unlink(path.c_str());
  sockaddr_un probe{};
  // The limit keeps one byte of sun_path for the terminating NUL: with the 108 bytes Linux has,
  // 107 characters fit.
  if (path.size() >= sizeof(probe.sun_path)) {
    throw mavu_base::Error("path must be shorter than SUN_LEN").context("bind " + path);
  }
  // Bound inside a private directory, made private, then renamed into place:
  // nobody can connect between the bind and the mode change.
  std::filesystem::path target(path);
  std::string tmpl = (target.parent_path() / ".usbd-bind-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters, so it needs a writable, NUL-terminated
  // buffer. The directory it makes has mode 0700.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw mavu_base::Error(std::strerror(errno)).context("bind " + path);
  std::string dir(buf.data());
  std::string tmp = dir + "/s";
  // The error number is passed in because unlink and rmdir can overwrite errno. The socket goes
  // first, as rmdir only removes an empty directory.
  auto fail = [&](int err) {
    ::unlink(tmp.c_str());
    ::rmdir(dir.c_str());
    return mavu_base::Error(std::strerror(err)).context("bind " + path);
  };
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The temporary path can be longer than the final one: it adds 20 characters to the parent
  // directory, so a parent of 88 characters gives 108 and is refused even when the final path
  // fits.
  if (tmp.size() >= sizeof(addr.sun_path)) throw fail(ENAMETOOLONG);
  std::memcpy(addr.sun_path, tmp.data(), tmp.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw fail(errno);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    int err = errno;
    ::close(fd);
    throw fail(err);
  }
  (void)::chown(tmp.c_str(), uid, 0);
  (void)::chmod(tmp.c_str(), 0600);
  // Renaming moves only the directory entry. The socket stays bound and listening, and clients
  // reach it under the final name.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::close(fd);
    throw fail(err);
  }
  ::rmdir(dir.c_str());
  return fd;
}

// The kernel supplies these credentials, recorded when the peer connected, so they do not depend
// on anything the peer sends. Empty when the query fails.
std::optional<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred.uid;
}

}  // namespace mavu_usbd::mac

namespace mavu_usbd::helper {

constexpr const char* T = "mavu_usbd::helper";

Supervisor::Supervisor(const Context& ctx, std::string exe, awdl::Keeper& keeper, Exit exit)
    : ctx_(ctx), exe_(std::move(exe)), keeper_(keeper), exit_(std::move(exit)) {}

// Launches the worker for uid and records it in the state. A failed launch leaves no worker and
// sets the time before which pass() will not try again.
void Supervisor::start_worker(uint32_t uid) {
  // State lock held.
  const auto log_path = ctx_.root.path(LOG_FILE);
  int log_fd = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  std::vector<std::string> argv;
  const std::string u = std::to_string(uid);
  if (auto lc = ctx_.tools().find(LAUNCHCTL)) {
    // For uid 501 this runs: launchctl asuser 501 exe worker --uid 501. posix_spawn does no PATH
    // search, so the first element must be a usable path.
    argv = {*lc, "asuser", u, exe_, "worker", "--uid", u};
  } else {
    MAVU_INFO(T, "launchctl not found: the worker starts directly", {{"uid", uid}});
    argv = {exe_, "worker", "--uid", u};
  }
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // An inherited value is dropped when a filter is set, so that the entry added below is the
    // only one under this name.
    if (state_->filter && std::string_view(*e).starts_with("MAVU_USBD_LOG=")) continue;
    env.emplace_back(*e);
  }
  if (state_->filter) env.push_back("MAVU_USBD_LOG=" + *state_->filter);
  // These arrays point into the strings of argv and env, so neither vector may change until the
  // spawn call has returned.
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& a : env) cenv.push_back(a.data());
  cenv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  // The duplicate on descriptor 2 lacks the close-on-exec flag and survives into the worker. If
  // the log could not be opened, the worker inherits this process's stderr.
  if (log_fd >= 0) posix_spawn_file_actions_adddup2(&fa, log_fd, 2);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  if (log_fd >= 0) ::close(log_fd);
  // posix_spawn returns the error number itself; errno is not the place to look.
  if (rc != 0) {
    MAVU_WARN(T, "starting worker: " + std::string(std::strerror(rc)));
    state_->not_before = ctx_.clock->now() + ctx_.timings.backoff;
    return;
  }
  MAVU_INFO(T, "worker started", {{"uid", uid}, {"pid", static_cast<int64_t>(pid)}});
  state_->worker = Worker{pid, ctx_.clock->now(), uid, false};
  state_->not_before.reset();
}

void Supervisor::pass() {
  auto console = console_uid(ctx_);
  // Rebinds on a switch from uid 501 to 502, on logout and on login. The first pass counts too,
  // which clears a socket file left by an earlier run even when nobody is at the console.
  const bool rebind = first_ || (bound_for_ && bound_for_ != console) || (!bound_for_ && console);
  first_ = false;
  if (rebind) {
    const auto sock = ctx_.root.path(CONTROL_SOCKET).string();
    (void)::unlink(sock.c_str());
    bound_for_ = console;
    if (console) {
      try {
        int fd = mac::bind_private(sock, *console);
        Control c{&ctx_, state_, &keeper_, exit_};
        uint32_t uid = *console;
        try {
          std::thread([fd, uid, c] { serve_control(fd, uid, c); }).detach();
        } catch (const std::system_error&) {
          mavu_base::panic("failed to spawn thread");
        }
      } catch (const mavu_base::Error& e) {
        MAVU_WARN(T, "control socket: " + e.to_string());
      }
    }
  }
  // Taken only after the socket work, and then held to the end of the pass, as start_worker()
  // expects.
  std::lock_guard lk(state_->mu);
  if (state_->worker) {
    Worker& w = *state_->worker;
    if (!console || *console != w.uid) {
      state_->stop_worker(ctx_);
    } else {
      int status = 0;
      // WNOHANG gives 0 while the worker is still running, so the pass does not block here.
      pid_t r = ::waitpid(w.pid, &status, WNOHANG);
      if (r == w.pid) {
        // Must be set before stop_worker(), which would otherwise signal and wait for a pid that
        // is already reaped.
        w.collected = true;
        std::string shown = WIFEXITED(status) ? "exit status: " + std::to_string(WEXITSTATUS(status))
                                              : "signal: " + std::to_string(WTERMSIG(status));
        MAVU_WARN(T, "worker exited", {{"uid", w.uid}, {"status", shown}});
        auto age = std::chrono::duration_cast<std::chrono::seconds>(ctx_.clock->now() - w.started);
        // The age is cut to whole seconds: with a backoff count of 5, an exit after 4.9 s counts
        // as 4 and delays the restart, while one after 5 s does not and the worker restarts in
        // this same pass.
        if (age.count() <= ctx_.timings.backoff.count() - 1) state_->not_before = ctx_.clock->now() + ctx_.timings.backoff;
        state_->stop_worker(ctx_);
      }
    }
  }
  if (console && !state_->worker && (!state_->not_before || ctx_.clock->now() >= *state_->not_before)) {
    start_worker(*console);
  }
}

// A stop request is noticed between passes, so it can take a full period to act.
void Supervisor::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pass();
    std::this_thread::sleep_for(ctx_.timings.supervisor_period);
  }
}

void supervisor(const Context& ctx) {
  MAVU_INFO(T, "mavu-usbd supervisor starting",
            {{"version", std::string(VERSION)}, {"signed", code_identity(ctx).has_value()}});
  awdl::Keeper& k = awdl::keeper();
  std::thread([&k] {
    ::pthread_setname_np(::pthread_self(), "awdl");
    awdl::watch(k);
  }).detach();
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw mavu_base::Error(ec.message()).context("current exe");
  // _Exit runs no destructors or exit handlers, so the log has to be flushed by hand first.
  Supervisor s(ctx, exe.string(), k, [](int code) {
    mavu_base::log::flush();
    std::_Exit(code);
  });
  s.run();
}

}  // namespace mavu_usbd::helper

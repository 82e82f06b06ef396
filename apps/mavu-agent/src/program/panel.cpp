// The panel supervision: the panel program beside the agent in its bundle,
// started with the agent's data directory and a pipe on its standard input
// (it ends when the pipe closes, so it never outlives the agent), and started
// again whenever it ends.
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "mavu_agent/program.hpp"
#include "mavu_base/log.hpp"
#include "mavu_update/mac.hpp"

extern char** environ;

namespace mavu_agent {

namespace fs = std::filesystem;

namespace {

std::string wait_text(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

std::vector<std::string> child_env(const std::string& data) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "MAVU_AGENT_DATA=", 16) == 0) continue;
    out.emplace_back(*e);
  }
  out.push_back("MAVU_AGENT_DATA=" + data);
  return out;
}

// Starts the panel; its pid, or throws mavu_base::Error. `write_end` is the
// agent's end of the pipe on the panel's standard input.
pid_t start_panel(const fs::path& exe, const std::string& data, int& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw mavu_base::Error(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
  std::string path = exe.string();
  char* argv[] = {path.data(), nullptr};
  auto env = child_env(data);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[0]);
  if (rc != 0) {
    ::close(fds[1]);
    throw mavu_base::Error(std::strerror(rc)).context("starting " + path);
  }
  write_end = fds[1];
  return pid;
}

}  // namespace

std::chrono::seconds panel_pause(std::chrono::nanoseconds ran, const PanelTimings& t) {
  if (ran.count() < 0) return t.after_short;
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(ran);
  return whole < t.long_run ? t.after_short : t.after_long;
}

void panel_loop(const fs::path& exe, const PanelOptions& o) {
  for (unsigned round = 0; !o.rounds || round < *o.rounds; ++round) {
    const auto started = o.clock->now();
    const std::string data = config::data_dir(o.env).string();
    int write_end = -1;
    try {
      pid_t pid = start_panel(exe, data, write_end);
      MAVU_INFO("mavu_agent", "panel started", {{"pid", static_cast<int64_t>(pid)}});
      int status = 0;
      std::string outcome;
      for (;;) {
        pid_t r = ::waitpid(pid, &status, 0);
        if (r == pid) {
          outcome = wait_text(status);
          break;
        }
        if (r < 0 && errno == EINTR) continue;
        outcome = std::string("wait: ") + std::strerror(errno);
        break;
      }
      ::close(write_end);
      MAVU_WARN("mavu_agent", "panel exited", {{"r", outcome}});
    } catch (const mavu_base::Error& e) {
      MAVU_WARN("mavu_agent", "panel: " + e.to_string());
    }
    auto ran = o.clock->now() - started;
    mavu_base::sleep_blocking(*o.clock, panel_pause(ran, o.timings));
  }
}

void run_panel_for(const std::optional<fs::path>& agent_exe, PanelOptions options) {
  std::optional<fs::path> panel;
  if (agent_exe) panel = mavu_update::mac::panel_exe(*agent_exe);
  if (!panel) {
    MAVU_INFO("mavu_agent", "no panel (mavu-ui) in the agent's bundle");
    return;
  }
  try {
    std::thread t([exe = *panel, o = std::move(options)] {
      ::pthread_setname_np(::pthread_self(), "mavu-ui");
      panel_loop(exe, o);
    });
    t.detach();
  } catch (const std::system_error&) {
    // No thread: the agent works on without a panel.
  }
}

void run_panel() { run_panel_for(mavu_update::running_exe()); }

}  // namespace mavu_agent

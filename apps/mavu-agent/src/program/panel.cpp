// The panel supervision: the panel program beside the agent in its bundle,
// started with the agent's data directory and a pipe on its standard input
// (it ends when the pipe closes, so it never outlives the agent), and started
// again whenever it ends. Outside a bundle (Linux) the panel is the program
// `mavu-ui` beside the agent's, else the one of the build tree the agent was
// built in; it starts only while an X display answers.
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "mavu_agent/program.hpp"
#include "mavu_base/child.hpp"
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
  mavu_base::child::Options o;
  o.program = exe.string();
  o.args = {o.program};
  o.env = child_env(data);
  o.in = mavu_base::child::Stdio::of(fds[0]);
  const mavu_base::child::Started got = mavu_base::child::start(o);
  ::close(fds[0]);
  if (got.error != 0) {
    ::close(fds[1]);
    throw mavu_base::Error(std::strerror(got.error)).context("starting " + o.program);
  }
  write_end = fds[1];
  return got.pid;
}

}  // namespace

std::chrono::seconds panel_pause(std::chrono::nanoseconds ran, const PanelTimings& t) {
  if (ran.count() < 0) return t.after_short;
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(ran);
  return whole < t.long_run ? t.after_short : t.after_long;
}

std::optional<fs::path> find_panel(const fs::path& agent_exe) {
  if (auto in_bundle = mavu_update::mac::panel_exe(agent_exe)) return in_bundle;
  std::error_code ec;
  fs::path real = fs::canonical(agent_exe, ec);
  if (ec) real = agent_exe;
  if (mavu_update::outer_bundle(real)) return std::nullopt;
  const fs::path dir = real.parent_path();
  auto program = [&](const fs::path& p) {
    std::error_code e;
    return fs::is_regular_file(p, e) && ::access(p.c_str(), X_OK) == 0;
  };
  if (program(dir / "mavu-ui")) return dir / "mavu-ui";
  // <build>/apps/mavu-agent/mavu-agent beside <build>/apps/mavu-ui/mavu-ui.
  if (dir.filename() == "mavu-agent" && dir.parent_path().filename() == "apps") {
    const fs::path built = dir.parent_path() / "mavu-ui" / "mavu-ui";
    if (program(built)) return built;
  }
  return std::nullopt;
}

std::optional<std::string> panel_display_problem(const mavu_base::Env& env) {
  const XDisplay d = look_at_display(env);
  switch (d.state) {
    case XDisplay::State::NotSet:
      return std::string("no X display (DISPLAY is not set)");
    case XDisplay::State::Unreachable:
      return "the X display " + d.name + " does not answer";
    case XDisplay::State::Reachable:
      break;
  }
  return std::nullopt;
}

void panel_loop(const fs::path& exe, const PanelOptions& o) {
  // Said once per stretch without a display, not at every look.
  bool told = false;
  for (unsigned round = 0; !o.rounds || round < *o.rounds; ++round) {
    const auto started = o.clock->now();
    if (o.display_problem) {
      if (auto why = o.display_problem()) {
        if (!told) MAVU_INFO("mavu_agent", "panel not started: " + *why, {{"panel", exe.string()}});
        told = true;
        mavu_base::sleep_blocking(*o.clock, o.timings.after_short);
        continue;
      }
      told = false;
    }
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
  if (options.env.get("MAVU_NO_PANEL") == "1") {
    MAVU_INFO("mavu_agent", "no panel: MAVU_NO_PANEL is 1");
    return;
  }
  std::optional<fs::path> panel;
  if (agent_exe) panel = find_panel(*agent_exe);
  if (!panel) {
    MAVU_INFO("mavu_agent", "no panel (mavu-ui) in the agent's bundle");
    return;
  }
  // The agent may well run where no desktop is (over SSH, a service started
  // before the session's X server): the panel starts once a display answers.
  if (!options.display_problem) {
    const mavu_base::Env env = options.env;
    options.display_problem = [env] { return panel_display_problem(env); };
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

// The agent as a login service: a LaunchAgent through launchctl where it is
// on the search path, else a systemd user unit named for the service label,
// through the updater's job layer (one copy of the unit text and of the
// systemctl calls for the agent and the update guard).
#include <fstream>
#include <iterator>
#include <system_error>

#include "mavu_agent/program.hpp"
#include "mavu_agent/config.hpp"
#include "mavu_base/utf8.hpp"
#include "mavu_update/jobs.hpp"
#include "mavu_update/mac.hpp"

namespace mavu_agent::service {

namespace fs = std::filesystem;
using mavu_base::tool::Result;

namespace {

namespace jobs = mavu_update::mac::jobs;
namespace systemd = mavu_update::mac::jobs::systemd;

fs::path home(const System& sys) {
  auto h = sys.env.get("HOME");
  if (!h) throw mavu_base::Error("HOME");
  return *h;
}

fs::path running(const System& sys) {
  if (sys.exe) return *sys.exe;
  auto exe = mavu_update::running_exe();
  if (!exe) throw mavu_base::Error("cannot find the running executable");
  return *exe;
}

// Stops and disables both labels, removes the old label's unit.
fs::path common_prefix(const System& sys) {
  fs::path h = home(sys);
  (void)systemd::bootout(sys.runner, kLabel);
  (void)systemd::bootout(sys.runner, kOldLabel);
  std::error_code ec;
  fs::remove(unit_path(h, kOldLabel), ec);
  return h;
}

// The data folder and its logs/, where the service manager appends the
// agent's output: the user's only, as the agent itself makes them, and as
// folders an earlier version left open become here.
fs::path private_logs(const System& sys) {
  const fs::path data = config::data_dir(sys.env);
  const fs::path logs = data / "logs";
  config::ensure_private_dir(data);
  config::ensure_private_dir(logs);
  config::make_private(data);
  config::make_private(logs);
  return logs;
}

// "TOOL ARGS: the line of its error output that says what failed" (not the
// progress lines before it, such as "Created symlink ..."), or how it ended.
std::string tool_failure(const std::string& call, const Result& r) {
  if (!r.ran()) return call + ": " + r.error;
  std::string last;
  const std::string err = mavu_base::utf8::lossy(r.err);
  size_t start = 0;
  while (start < err.size()) {
    size_t nl = err.find('\n', start);
    std::string_view line(err.data() + start, (nl == std::string::npos ? err.size() : nl) - start);
    line = mavu_base::utf8::trim_white_space(line);
    if (!line.empty()) last = line;
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  if (last.empty()) {
    last = r.outcome == mavu_base::tool::Outcome::Exited ? "exit status " + std::to_string(r.exit_code)
                                                          : "ended by signal " + std::to_string(r.signal);
  }
  return call + ": " + last;
}

// A file this run writes in place of what was there: put back as it was
// unless the run is done.
class Replaced {
 public:
  explicit Replaced(fs::path file) : file_(std::move(file)) {
    std::ifstream in(file_, std::ios::binary);
    if (in) before_ = std::string(std::istreambuf_iterator<char>(in), {});
  }
  void write(std::string_view body, unsigned mode) {
    config::write_file_atomic(file_, body, mode);
    written_ = true;
  }
  void keep() { written_ = false; }
  ~Replaced() {
    if (!written_) return;
    std::error_code ec;
    if (!before_) {
      fs::remove(file_, ec);
      return;
    }
    try {
      config::write_file_atomic(file_, *before_, 0644);
    } catch (const mavu_base::Error&) {
    }
  }
  Replaced(const Replaced&) = delete;
  Replaced& operator=(const Replaced&) = delete;

 private:
  fs::path file_;
  std::optional<std::string> before_;
  bool written_ = false;
};

// ------------------------------------------------------------- launchd

mavu_update::mac::System mac_system(const System& sys) {
  mavu_update::mac::System m;
  m.runner = sys.runner;
  m.env = sys.env;
  return m;
}

Result launchctl(const System& sys, std::vector<std::string> args) {
  return sys.runner.run(mavu_base::tool::Request{.program = "launchctl", .args = std::move(args)});
}

std::string job(const mavu_update::mac::System& m, std::string_view label) {
  return mavu_update::mac::domain(m) + "/" + std::string(label);
}

fs::path plist_of(const fs::path& home, std::string_view label) {
  return home / "Library" / "LaunchAgents" / (std::string(label) + ".plist");
}

// Boots both labels out, removes the old label's file.
fs::path launchd_prefix(const System& sys, const mavu_update::mac::System& m) {
  fs::path h = home(sys);
  if (!sys.runner.find("id")) throw mavu_base::Error("id: not found");
  (void)launchctl(sys, {"bootout", job(m, kLabel)});
  (void)launchctl(sys, {"bootout", job(m, kOldLabel)});
  std::error_code ec;
  fs::remove(plist_of(h, kOldLabel), ec);
  return h;
}

bool launchd_handover(const System& sys) {
  const auto m = mac_system(sys);
  const std::string target = job(m, kLabel);
  if (!launchctl(sys, {"print", target}).ok()) return false;
  return launchctl(sys, {"kickstart", "-k", target}).ok();
}

std::string launchd_uninstall(const System& sys) {
  const auto m = mac_system(sys);
  const fs::path plist = plist_of(launchd_prefix(sys, m), kLabel);
  std::error_code ec;
  fs::remove(plist, ec);
  return "removed " + plist.string();
}

std::string launchd_install(const System& sys) {
  const auto m = mac_system(sys);
  const fs::path plist = plist_of(launchd_prefix(sys, m), kLabel);
  const fs::path program = unit_program(running(sys));
  const fs::path logs = private_logs(sys);
  std::error_code ec;
  fs::create_directories(plist.parent_path(), ec);
  if (ec) throw mavu_base::Error(ec.message()).context("creating " + plist.parent_path().string());
  Replaced file(plist);
  file.write(mavu_update::mac::agent_plist_body(program, logs / "launchd.log"), 0644);
  Result r = launchctl(sys, {"bootstrap", mavu_update::mac::domain(m), plist.string()});
  if (!r.ran()) throw mavu_base::Error(r.error);
  if (!r.ok()) throw mavu_base::Error(tool_failure("launchctl bootstrap", r));
  file.keep();
  return "installed " + plist.string() + " (" + program.string() + ")";
}

}  // namespace

fs::path unit_path(const fs::path& home, std::string_view label) { return jobs::unit_path(home, label); }

std::string unit_body(const fs::path& program, const fs::path& log, const fs::path& data) {
  return jobs::agent_unit_body(program, log, data);
}

fs::path unit_program(const fs::path& exe) {
  std::error_code ec;
  fs::path real = fs::canonical(exe, ec);
  if (ec) real = exe;
  if (auto bundle = mavu_update::outer_bundle(real)) return *bundle / "Contents" / "MacOS" / "mavu-agent";
  return real;
}

bool handover(const System& sys) {
  if (jobs::launchd(sys.runner)) return launchd_handover(sys);
  if (!systemd::is_active(sys.runner, kLabel)) return false;
  return systemd::restart(sys.runner, kLabel).ok();
}

std::string uninstall(const System& sys) {
  if (jobs::launchd(sys.runner)) return launchd_uninstall(sys);
  fs::path h = common_prefix(sys);
  fs::path unit = unit_path(h, kLabel);
  std::error_code ec;
  fs::remove(unit, ec);
  (void)systemd::systemctl(sys.runner, {"daemon-reload"});
  return "removed " + unit.string();
}

std::string install(const System& sys) {
  if (jobs::launchd(sys.runner)) return launchd_install(sys);
  fs::path h = common_prefix(sys);
  fs::path program = unit_program(running(sys));
  fs::path logs = private_logs(sys);
  fs::path unit = unit_path(h, kLabel);
  std::error_code ec;
  fs::create_directories(unit.parent_path(), ec);
  if (ec) throw mavu_base::Error(ec.message()).context("creating " + unit.parent_path().string());
  // The folder this command ran with, for the service too: it starts with
  // another environment and working folder.
  const fs::path data = fs::absolute(config::data_dir(sys.env), ec).lexically_normal();
  if (ec) throw mavu_base::Error(ec.message()).context("the data folder");
  Replaced file(unit);
  file.write(unit_body(program, logs / "launchd.log", data), 0644);
  Result r = systemd::bootstrap(sys.runner, kLabel);
  if (!r.ok()) {
    // Without a user service manager (over SSH, in a container) the enable
    // may have linked the unit before the start failed: that goes too.
    (void)systemd::bootout(sys.runner, kLabel);
    for (auto it = fs::directory_iterator(unit.parent_path(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      const fs::path link = it->path() / jobs::unit_name(kLabel);
      if (it->path().extension() == ".wants" && fs::is_symlink(link)) fs::remove(link, ec);
    }
    throw mavu_base::Error(tool_failure("systemctl --user enable --now " + jobs::unit_name(kLabel), r));
  }
  file.keep();
  return "installed " + unit.string() + " (" + program.string() + ")";
}

}  // namespace mavu_agent::service

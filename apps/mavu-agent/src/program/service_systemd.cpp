// The agent as a login service: a systemd user unit named for the service
// label, driven through `systemctl --user`. Stopping and disabling stands for
// launchd's bootout, daemon-reload plus `enable --now` for bootstrap,
// is-active for print, restart for `kickstart -k`.
#include <system_error>

#include "mavu_agent/program.hpp"
#include "mavu_agent/config.hpp"
#include "mavu_update/mac.hpp"

namespace mavu_agent::service {

namespace fs = std::filesystem;
using mavu_base::tool::Request;
using mavu_base::tool::Result;

namespace {

constexpr std::chrono::seconds kToolLimit{30};

std::string unit_name(std::string_view label) { return std::string(label) + ".service"; }

Result systemctl(const System& sys, std::vector<std::string> args) {
  args.insert(args.begin(), "--user");
  return sys.runner.run(Request{.program = "systemctl", .args = std::move(args),
                                .time_limit = std::chrono::milliseconds(kToolLimit)});
}

// Quoted for a systemd command line: specifiers and variables doubled,
// backslashes and quotes escaped.
std::string quote_arg(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%') out += '%';
    if (c == '$') out += '$';
    out += c;
  }
  return out + "\"";
}

std::string escape_value(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

void refuse_newlines(const fs::path& p) {
  if (p.string().find_first_of("\r\n") != std::string::npos)
    throw mavu_base::Error("a line break in " + p.string());
}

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
  systemctl(sys, {"disable", "--now", unit_name(kLabel)});
  systemctl(sys, {"disable", "--now", unit_name(kOldLabel)});
  std::error_code ec;
  fs::remove(unit_path(h, kOldLabel), ec);
  return h;
}

}  // namespace

fs::path unit_path(const fs::path& home, std::string_view label) {
  return home / ".config" / "systemd" / "user" / unit_name(label);
}

std::string unit_body(const fs::path& program, const fs::path& log) {
  refuse_newlines(program);
  refuse_newlines(log);
  std::string body;
  body += "[Unit]\n";
  body += "Description=Mavu Remote host agent\n";
  body += "\n[Service]\n";
  body += "ExecStart=" + quote_arg(program.string()) + " run\n";
  body += "Restart=always\n";
  body += "StandardError=append:" + escape_value(log.string()) + "\n";
  body += "\n[Install]\n";
  body += "WantedBy=default.target\n";
  return body;
}

fs::path unit_program(const fs::path& exe) {
  std::error_code ec;
  fs::path real = fs::canonical(exe, ec);
  if (ec) real = exe;
  if (auto bundle = mavu_update::outer_bundle(real)) return *bundle / "Contents" / "MacOS" / "mavu-agent";
  return real;
}

bool handover(const System& sys) {
  Result active = systemctl(sys, {"is-active", "--quiet", unit_name(kLabel)});
  if (!active.ok()) return false;
  return systemctl(sys, {"restart", unit_name(kLabel)}).ok();
}

std::string uninstall(const System& sys) {
  fs::path h = common_prefix(sys);
  fs::path unit = unit_path(h, kLabel);
  std::error_code ec;
  fs::remove(unit, ec);
  systemctl(sys, {"daemon-reload"});
  return "removed " + unit.string();
}

std::string install(const System& sys) {
  fs::path h = common_prefix(sys);
  fs::path program = unit_program(running(sys));
  fs::path logs = config::data_dir(sys.env) / "logs";
  fs::path unit = unit_path(h, kLabel);
  std::error_code ec;
  fs::create_directories(logs, ec);
  if (ec) throw mavu_base::Error(ec.message()).context("creating " + logs.string());
  fs::create_directories(unit.parent_path(), ec);
  if (ec) throw mavu_base::Error(ec.message()).context("creating " + unit.parent_path().string());
  config::write_file_atomic(unit, unit_body(program, logs / "launchd.log"), 0644);
  systemctl(sys, {"daemon-reload"});
  Result r = systemctl(sys, {"enable", "--now", unit_name(kLabel)});
  if (!r.ran()) throw mavu_base::Error(r.error).context("systemctl");
  if (!r.ok()) throw mavu_base::Error("launchctl bootstrap: " + r.err);
  return "installed " + unit.string() + " (" + program.string() + ")";
}

}  // namespace mavu_agent::service

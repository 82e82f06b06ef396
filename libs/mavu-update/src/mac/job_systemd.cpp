// The login jobs as systemd user units, for machines without launchd.
#include "mavu_base/error.hpp"
#include "mavu_base/utf8.hpp"
#include "mavu_update/jobs.hpp"
#include "mac/tools.hpp"

namespace mavu_update::mac::jobs {
namespace fs = std::filesystem;
using mavu_base::tool::Request;
using mavu_base::tool::Result;

namespace {

constexpr std::chrono::seconds kToolLimit{30};

// Quoted for a systemd command line: specifiers and variables doubled,
// backslashes and quotes escaped, so a path cannot change the command.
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

// Quoted for an assignment of Environment=: specifiers doubled, backslashes
// and quotes escaped (variables are not expanded there).
std::string quote_value(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%') out += '%';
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

// A line break would start a directive of its own.
void refuse_newlines(const fs::path& p) {
  if (p.string().find_first_of("\r\n") != std::string::npos) throw mavu_base::Error("a line break in " + p.string());
}

}  // namespace

bool launchd(const Runner& runner) { return runner.find("launchctl").has_value(); }

std::string unit_name(std::string_view label) { return std::string(label) + ".service"; }

fs::path unit_path(const fs::path& home, std::string_view label) {
  return home / ".config" / "systemd" / "user" / unit_name(label);
}

std::string agent_unit_body(const fs::path& program, const fs::path& log, const fs::path& data) {
  refuse_newlines(program);
  refuse_newlines(log);
  refuse_newlines(data);
  std::string body;
  body += "[Unit]\n";
  body += "Description=Mavu Remote host agent\n";
  body += "\n[Service]\n";
  body += "ExecStart=" + quote_arg(program.string()) + " run\n";
  body += "Environment=" + quote_value("MAVU_AGENT_DATA=" + data.string()) + "\n";
  body += "Restart=always\n";
  // Room for many connections; the agent raises its soft limit to this.
  body += "LimitNOFILE=8192\n";
  body += "StandardError=append:" + escape_value(log.string()) + "\n";
  body += "\n[Install]\n";
  body += "WantedBy=default.target\n";
  return body;
}

std::string guard_unit_body(const fs::path& program, const fs::path& data) {
  refuse_newlines(program);
  refuse_newlines(data);
  std::string body;
  body += "[Unit]\n";
  body += "Description=Mavu Remote update guard\n";
  body += "\n[Service]\n";
  body += "ExecStart=" + quote_arg(program.string()) + " update-guard --data " + quote_arg(data.string()) + "\n";
  // Like KeepAlive false: once it decided, it is not started again.
  body += "Restart=no\n";
  body += "\n[Install]\n";
  // Enabled, it runs again at the next log-in when the machine restarts first.
  body += "WantedBy=default.target\n";
  return body;
}

std::optional<std::string> unit_program(std::string_view body) {
  constexpr std::string_view key = "\nExecStart=\"";
  size_t at = body.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::string out;
  for (size_t i = at + key.size(); i < body.size(); ++i) {
    const char c = body[i];
    if (c == '\n') return std::nullopt;
    if (c == '"') return out;
    if (c == '\\' || ((c == '%' || c == '$') && i + 1 < body.size() && body[i + 1] == c)) ++i;
    if (i >= body.size()) return std::nullopt;
    out += body[i];
  }
  return std::nullopt;
}

namespace systemd {

Result systemctl(const Runner& runner, std::vector<std::string> args) {
  args.insert(args.begin(), "--user");
  return runner.run(
      Request{.program = "systemctl", .args = std::move(args), .time_limit = std::chrono::milliseconds(kToolLimit)});
}

bool is_active(const Runner& runner, std::string_view label) {
  return systemctl(runner, {"is-active", "--quiet", unit_name(label)}).ok();
}

Result restart(const Runner& runner, std::string_view label, bool wait) {
  if (wait) return systemctl(runner, {"restart", unit_name(label)});
  return systemctl(runner, {"--no-block", "restart", unit_name(label)});
}

Result bootout(const Runner& runner, std::string_view label) {
  return systemctl(runner, {"disable", "--now", unit_name(label)});
}

Result bootstrap(const Runner& runner, std::string_view label) {
  (void)systemctl(runner, {"daemon-reload"});
  return systemctl(runner, {"enable", "--now", unit_name(label)});
}

bool needs_reload(const Runner& runner, std::string_view label) {
  Result r = systemctl(runner, {"show", "--property=NeedDaemonReload", "--value", unit_name(label)});
  return r.ok() && detail::answer(r.out) == "yes";
}

void reload(const Runner& runner, std::string_view label, bool wait) {
  // Not bootout then bootstrap: stopping the unit would end a caller inside
  // it (with its whole process group) before the start, leaving the job
  // stopped and disabled.
  (void)systemctl(runner, {"daemon-reload"});
  (void)systemctl(runner, {"enable", unit_name(label)});
  (void)restart(runner, label, wait);
}

}  // namespace systemd

}  // namespace mavu_update::mac::jobs

// The run mode's logging: stderr (the service's log) and the daily file
// logs/agent.log.<date>, the filter's three sources, and the panic hook that
// logs a panic with its backtrace and lets the rest of the agent go on.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include <boost/stacktrace.hpp>

#include "mavu_agent/program.hpp"
#include "mavu_base/log.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_base/panic.hpp"
#include "mavu_crash/crash.hpp"

namespace mavu_agent {

namespace fs = std::filesystem;
namespace log = mavu_base::log;

namespace {

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

std::optional<std::string> read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

void write_stderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(2, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

log::Filter choose_filter(std::optional<std::string> env_value, std::optional<std::string> file_text) {
  if (env_value) {
    try {
      return log::Filter::parse(*env_value);
    } catch (const mavu_base::Error&) {
    }
  }
  if (file_text) {
    try {
      return log::Filter::parse(trim(*file_text));
    } catch (const mavu_base::Error&) {
    }
  }
  return log::Filter::parse_lenient(kDefaultFilter);
}

void install_panic_hook() {
  // Replaces the abort-on-panic guard: from here a panic ends only its own
  // task or thread.
  mavu_base::set_hook([](const mavu_base::PanicInfo& info) {
    std::string what(info.message);
    if (info.location) {
      what += " at ";
      what += info.location->file_name();
      what += ':';
      what += std::to_string(info.location->line());
      what += ':';
      what += std::to_string(info.location->column());
    }
    std::ostringstream trace;
    trace << boost::stacktrace::stacktrace();
    MAVU_ERROR("mavu_agent", "panic: " + what + "\n" + trace.str());
    // A panic that escapes a plain thread aborts right after this hook: the
    // report must be in the file by then.
    log::flush();
    write_stderr("panic: " + what + "\n");
  });
}

log::Guard init_logging(const fs::path& data, const mavu_base::Env& env) {
  // Logs, crash reports and everything else the agent writes are for its
  // user only.
  ::umask(077);
  const fs::path folder = data / "logs";
  std::error_code ec;
  fs::create_directories(folder, ec);
  auto file_filter = read_text(data / "log-filter.txt");
  log::Config cfg;
  cfg.filter = choose_filter(env.get("MAVU_LOG"), file_filter);
  cfg.to_stderr = true;
  cfg.file = log::FileOutput{folder, "agent.log"};
  log::Guard guard;
  try {
    guard = log::init(cfg);
  } catch (const mavu_base::Error& e) {
    // Without a writable log folder the agent still logs to stderr, which
    // the service keeps.
    cfg.file.reset();
    guard = log::init(cfg);
    MAVU_WARN("mavu_agent", "no log file", {{"error", e}});
  }
  install_panic_hook();
  // The crash reporter writes its report first, then calls the logging hook.
  mavu_crash::install("agent", data / "crash");
  return guard;
}

}  // namespace mavu_agent

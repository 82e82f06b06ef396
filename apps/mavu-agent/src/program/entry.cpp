// The process entry: re-execution from the canonical path inside the bundle,
// the abort-on-panic guard, the interface language, the command line, the
// service hand-over of a bare invocation, the runtime and the dispatch.
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "mavu_agent/program.hpp"
#include "mavu_base/child.hpp"
#include "mavu_base/env.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_core/guard.hpp"
#include "mavu_i18n/i18n.hpp"

namespace mavu_agent {

namespace fs = std::filesystem;

namespace {

void write_fd(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// The path the program was started through: argv[0] as given (made
// absolute), or found on PATH when it names no directory.
std::optional<fs::path> started_as(const char* argv0) {
  if (!argv0 || !*argv0) return std::nullopt;
  std::string a(argv0);
  std::error_code ec;
  if (a.find('/') != std::string::npos) {
    fs::path p = fs::absolute(a, ec);
    if (ec) return std::nullopt;
    return p.lexically_normal();
  }
  const auto path = mavu_base::Env::process().get("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(*path);
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty() || dir.front() != '/') continue;
    fs::path candidate = fs::path(dir) / a;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.lexically_normal();
  }
  return std::nullopt;
}

void reexec_if_needed(int argc, char** argv) {
  auto exe = started_as(argc > 0 ? argv[0] : nullptr);
  if (!exe) return;
  std::error_code ec;
  fs::path canonical = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  auto target = reexec_target(*exe, canonical);
  if (!target) return;
  std::string t = target->string();
  std::vector<char*> args;
  args.push_back(t.data());
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  ::execv(t.c_str(), args.data());
  write_fd(2, "run from " + t + ": " + std::strerror(errno) + "\n");
}

// glibc gives each thread that meets contention an arena of its own (up to
// eight per core) and rarely hands their freed pages back: after bursts of
// connections on the runtime's threads the agent stayed hundreds of
// megabytes larger. Two arenas keep it near its working set.
//
// Blocks of a megabyte and more (captured pictures, the encoders' frames)
// are mapped each on its own and unmapped when freed. glibc's own threshold
// rises to the largest block freed, after which a session's pictures churned
// through the arenas and left their peak there; and libx264 asks for huge
// pages for its frame buffers, advice that stayed on the arena's range, so
// that the kernel filled trimmed pages back with 2 MiB ones while nobody was
// connected.
void tune_heap() {
  const auto env = mavu_base::Env::process();
  if (!env.get("MALLOC_ARENA_MAX")) mallopt(M_ARENA_MAX, 2);
  if (!env.get("MALLOC_MMAP_THRESHOLD_")) mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

int run_mode(mavu_rt::Runtime& runtime) {
  // Each control client, connection and file stream takes a descriptor; the
  // usual soft limit of 1024 is low for that, and the hard limit is ours to
  // use. Children (terminal shells, the panel, tools) get the usual one back.
  mavu_base::child::raise_fd_limit();
  auto env = mavu_base::Env::process();
  // Before anything is written there: a second agent would take over the
  // control socket and leave the first one unreachable.
  config::DataDirLock lock(config::data_dir(env));
  config::remove_stale_temporaries(config::data_dir(env));
  auto guard = init_logging(config::data_dir(env), env);
  runtime.block_on(agent_main());
  return 0;
}

}  // namespace

std::optional<fs::path> reexec_target(const fs::path& exe, const fs::path& canonical) {
  if (exe.empty() || canonical.empty()) return std::nullopt;
  if (exe.lexically_normal() == canonical.lexically_normal()) return std::nullopt;
  static const fs::path suffix = "Helpers/Mavu Remote.app/Contents/MacOS/mavu-agent";
  std::vector<fs::path> c(canonical.begin(), canonical.end());
  std::vector<fs::path> s(suffix.begin(), suffix.end());
  if (c.size() < s.size()) return std::nullopt;
  if (!std::equal(s.begin(), s.end(), c.end() - static_cast<std::ptrdiff_t>(s.size()))) return std::nullopt;
  return canonical;
}

int main(int argc, char** argv) {
  reexec_if_needed(argc, argv);
  tune_heap();
  mavu_core::guard::abort_on_panic();
  mavu_i18n::set_locale("");
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  CliParse parsed = Cli::parse(args);
  if (!parsed.cli) {
    write_fd(1, parsed.out);
    write_fd(2, parsed.err);
    return parsed.exit_code;
  }
  std::optional<Cmd> cmd = parsed.cli->cmd;
  if (!cmd) {
    if (service::handover()) return 0;
    cmd = mavu_agent::cmd::Run{};
  }
  try {
    mavu_rt::Runtime runtime;
    if (std::holds_alternative<mavu_agent::cmd::Run>(*cmd)) return run_mode(runtime);
    return runtime.block_on(dispatch(std::move(*cmd), Io::process()));
  } catch (const mavu_base::Error& e) {
    write_fd(2, "Error: " + e.to_string() + "\n");
  } catch (const std::exception& e) {
    write_fd(2, std::string("Error: ") + e.what() + "\n");
  }
  return 1;
}

}  // namespace mavu_agent

// The permission probes: a fresh child of this program answers through its
// exit status, because a process that asked once keeps its first answer.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "mavu_agent/program.hpp"
#include "mavu_update/mac.hpp"

extern char** environ;

namespace mavu_agent {

Probe run_probe(const std::filesystem::path& exe, std::string_view arg) {
  posix_spawn_file_actions_t fa;
  if (posix_spawn_file_actions_init(&fa) != 0) return Probe::Unknown;
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::string path = exe.string();
  std::string a(arg);
  char* argv[] = {path.data(), a.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return Probe::Unknown;
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    return Probe::Unknown;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? Probe::Granted : Probe::NotGranted;
  return Probe::Unknown;
}

Probe screen_probe(const std::filesystem::path& exe) { return run_probe(exe, "screen-access"); }

bool fresh_input_access() {
  auto exe = mavu_update::running_exe();
  if (!exe) return false;
  return run_probe(*exe, "input-access") == Probe::Granted;
}

}  // namespace mavu_agent

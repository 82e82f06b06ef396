// The permission probes: a fresh child of this program answers through its
// exit status, because a process that asked once keeps its first answer.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "mavu_agent/program.hpp"
#include "mavu_base/child.hpp"
#include "mavu_update/mac.hpp"

namespace mavu_agent {

Probe run_probe(const std::filesystem::path& exe, std::string_view arg) {
  mavu_base::child::Options o;
  o.program = exe.string();
  o.args = {o.program, std::string(arg)};
  o.out = mavu_base::child::Stdio::null();
  o.err = mavu_base::child::Stdio::null();
  const mavu_base::child::Started got = mavu_base::child::start(o);
  if (got.error != 0) return Probe::Unknown;
  const pid_t pid = got.pid;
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

/*
 * Kills and reaps the recorded worker process, if there is one, and removes its socket file,
 * leaving no worker in the state.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mavu_base/log.hpp"
#include "mavu_usbd/helper.hpp"

namespace mavu_usbd::helper {

void State::stop_worker(const Context& ctx) {
  std::optional<Worker> w = std::exchange(worker, std::nullopt);
  if (w) {
    MAVU_INFO("mavu_usbd::helper", "stopping worker", {{"uid", w->uid}});
    // A pid that was already reaped may belong to another process by now, so it must not be
    // signalled.
    if (!w->collected) {
      (void)::kill(w->pid, SIGKILL);
      int status;
      while (::waitpid(w->pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  (void)::unlink(ctx.root.path(WORKER_SOCKET).c_str());
}

}  // namespace mavu_usbd::helper

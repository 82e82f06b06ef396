// The tasks beside the session loop: offering files copied on this computer,
// and asking the local user for control.
#include "mavu_base/log.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_rt/select.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_host/session.hpp"

namespace mavu_host::session {

namespace ps = mavu_proto::session;

rt::awaitable<void> offer_copied_files(rt::broadcast::Receiver<CopiedFiles> rx, std::shared_ptr<HostEnv> env,
                                       std::shared_ptr<std::atomic<bool>> view_only, Out out,
                                       std::uint32_t peer_version, CopiedItems items) {
  for (;;) {
    auto got = co_await rx.recv();
    auto* paths = std::get_if<CopiedFiles>(&got);
    if (!paths) co_return;  // closed, or lists were lost: stop offering
    const auto f = env->features();
    if (peer_version < 4 || !f.clipboard || !f.file_browse || view_only->load()) continue;
    std::vector<mavu_proto::RemoteEntry> entries;
    if (items) {
      // Reading each file's metadata blocks: off the runtime's threads.
      auto build = [](CopiedItems f, CopiedFiles p) { return f(p); };
      entries = co_await rt::spawn_blocking(build, items, *paths);
    }
    MAVU_INFO(kLog, "clipboard: files copied on this computer (user session)",
              {{"copied", paths->size()}, {"offered", entries.size()}});
    if (entries.empty()) continue;
    if (!out.send(SessionMsg{ps::CopiedFiles{std::move(entries)}})) co_return;
  }
}

namespace {
rt::awaitable<bool> ask(std::shared_ptr<HostEnv> env, mavu_core::auth::ApprovalRequest request) {
  co_return co_await env->ask_control(std::move(request));
}
}  // namespace

rt::awaitable<void> request_control(mavu_core::auth::ApprovalRequest request, std::shared_ptr<HostEnv> env,
                                    rt::mpsc::UnboundedSender<bool> answers, std::shared_ptr<Clock> clock) {
  if (!clock) clock = rt::current_clock();
  bool allowed = false;
  try {
    auto asking = ask(env, std::move(request));
    allowed = co_await rt::timeout(clock, kControlWait, std::move(asking));
  } catch (const rt::TimedOut&) {
    allowed = false;  // the prompt is abandoned with the dropped wait
  } catch (const rt::TaskAborted&) {
    throw;
  } catch (const mavu_base::Error&) {
    allowed = false;
  }
  (void)answers.send(allowed);
}

}  // namespace mavu_host::session

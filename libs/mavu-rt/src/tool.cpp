#include "mavu_base/rt/tool.hpp"

#include <stop_token>

#include "mavu_base/rt/runtime.hpp"

namespace mavu_base::rt {

namespace {

tool::Result run_blocking(const tool::Runner& runner, const tool::Request& req, std::stop_token stop) {
  return runner.run(req, std::move(stop));
}

// However the wait ends, the child is told to stop; once it has ended by
// itself that does nothing.
struct StopOnExit {
  std::stop_source source;
  ~StopOnExit() { source.request_stop(); }
};

// By value: the coroutine may first run after the caller's runner is gone.
awaitable<tool::Result> run_tool_task(tool::Runner runner, tool::Request req) {
  StopOnExit stop;
  auto work = spawn_blocking(&run_blocking, std::move(runner), std::move(req), stop.source.get_token());
  co_return co_await std::move(work);
}

}  // namespace

awaitable<tool::Result> run_tool(const tool::Runner& runner, tool::Request req) {
  return run_tool_task(runner, std::move(req));
}

}  // namespace mavu_base::rt

#include "mavu_rt/tool.hpp"

#include <stop_token>

#include "mavu_rt/runtime.hpp"

namespace mavu_rt {

namespace {

mavu_base::tool::Result run_blocking(const mavu_base::tool::Runner& runner, const mavu_base::tool::Request& req, std::stop_token stop) {
  return runner.run(req, std::move(stop));
}

// However the wait ends, the child is told to stop; once it has ended by
// itself that does nothing.
struct StopOnExit {
  std::stop_source source;
  ~StopOnExit() { source.request_stop(); }
};

// By value: the coroutine may first run after the caller's runner is gone.
awaitable<mavu_base::tool::Result> run_tool_task(mavu_base::tool::Runner runner, mavu_base::tool::Request req) {
  StopOnExit stop;
  auto work = spawn_blocking(&run_blocking, std::move(runner), std::move(req), stop.source.get_token());
  co_return co_await std::move(work);
}

}  // namespace

awaitable<mavu_base::tool::Result> run_tool(const mavu_base::tool::Runner& runner, mavu_base::tool::Request req) {
  return run_tool_task(runner, std::move(req));
}

}  // namespace mavu_rt

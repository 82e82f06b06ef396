#pragma once
// The tool runner as an awaitable: the child runs on the blocking pool, and a
// task that stops waiting (aborted, or destroyed while it waits) has the
// child killed and reaped rather than left running.
#include "mavu_rt/common.hpp"
#include "mavu_base/tool.hpp"

namespace mavu_rt {

// Runs req with a copy of runner on the blocking pool of the calling thread's
// runtime (else the process-wide one). Like Runner::run it never throws for
// the child's failures; cancellation of the awaiting task ends the wait with
// the kit's usual error and kills the child's process group.
awaitable<mavu_base::tool::Result> run_tool(const mavu_base::tool::Runner& runner, mavu_base::tool::Request req);

}  // namespace mavu_rt

#pragma once
#include <boost/asio/execution_context.hpp>

namespace mavu_rt::detail {

// Destroys, without resuming them, the coroutines suspended on wakers whose
// executor belongs to `ctx`. A runtime calls it on shutdown, once its threads
// have stopped, so that waits nobody will ever wake do not leak their frames.
void abandon_parked(boost::asio::execution_context& ctx);

}  // namespace mavu_rt::detail

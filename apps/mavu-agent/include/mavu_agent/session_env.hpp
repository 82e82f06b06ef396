#pragma once
// The agent's host environment: what host sessions and the extra connections
// beside them reach of the shared agent state.
//
//   std::shared_ptr<mavu_host::HostEnv> env = session_env::make(state);
#include <memory>

#include "mavu_agent/state.hpp"
#include "mavu_host/host_env.hpp"

namespace mavu_agent::session_env {

// The environment on `state`; it keeps the state alive.
std::shared_ptr<mavu_host::HostEnv> make(std::shared_ptr<state::AgentState> state);

}  // namespace mavu_agent::session_env

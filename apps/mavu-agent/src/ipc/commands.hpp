#pragma once
// The commands of the control channel, one answer each (subscribe aside,
// which the connection itself serves).
#include <exception>
#include <string>

#include "mavu_agent/ipc.hpp"
#include "mavu_rt/common.hpp"

namespace mavu_agent::ipc::detail {

// Runs every command but `subscribe`; never throws: failures and refusals
// are the `error` answer.
mavu_rt::awaitable<IpcEvent> run_command(const IpcRequest& request, const AgentPtr& st, const Hooks& hooks);

// An error as the local user reads it, in the interface language.
std::string render_error(const std::exception& e);

}  // namespace mavu_agent::ipc::detail

#pragma once
// The panel's client of the agent's control socket: connect, subscribe,
// forward every event line that decodes, write queued requests; retry every
// 2 s for ever.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "mavu_base/env.hpp"
#include "mavu_rt/common.hpp"
#include "mavu_rt/mpsc.hpp"
#include "mavu_proto/ipc.hpp"
#include "mavu_ui/user_ev.hpp"

namespace mavu_ui {

using RequestTx = mavu_rt::mpsc::UnboundedSender<mavu_proto::ipc::IpcRequest>;
using RequestRx = mavu_rt::mpsc::Receiver<mavu_proto::ipc::IpcRequest>;

// MAVU_AGENT_DATA (present, even empty) joined with "agent.sock", else
// HOME (unset counts as empty) / "Library/Application Support/Mavu Host/agent.sock".
std::filesystem::path socket_path(const mavu_base::Env& env);

// Whether `path` fits a Unix socket address: under 104 bytes, no NUL.
bool usable_socket_path(std::string_view path);

// One event line without its "\n" (a "\r" before it is dropped too); nullopt
// when it is not exactly one event.
std::optional<mavu_proto::ipc::IpcEvent> decode_line(std::string_view line);

struct IpcTimings {
  std::chrono::milliseconds retry{2000};
  // Tests: called after each failed connect, once the queue was emptied.
  std::function<void()> failed_attempt{};
};

// The task body; returns only when the request queue is closed while connected.
mavu_rt::awaitable<void> ipc_loop(EventProxy proxy, RequestRx requests, mavu_base::Env env,
                                        IpcTimings timings = {});

}  // namespace mavu_ui

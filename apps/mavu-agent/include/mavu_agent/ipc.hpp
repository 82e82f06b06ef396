#pragma once
// The agent's local control channel: the Unix socket `agent.sock` in the data
// directory, on which the panel, the main app and the agent's own one-shot
// subcommands exchange JSON lines with the running agent.
//
//   // in the agent, after "listening":
//   rt::spawn(ipc::listen(st, hooks));                 // logs "ipc server: ..." if it fails
//   // in a one-shot subcommand:
//   auto out = co_await ipc::client(ipc::cmd::Status{});  // prints the answer line
//   if (out.error) { std::cerr << *out.error; return 1; }
//
// Over one connection every request line gets exactly one answer line, in
// request order; after `subscribe` the state's broadcast events follow.
// Only processes of our own user are served.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mavu_agent/account.hpp"
#include "mavu_agent/state.hpp"
#include "mavu_base/env.hpp"
#include "mavu_base/error.hpp"
#include "mavu_rt/common.hpp"
#include "mavu_proto/ipc.hpp"

namespace mavu_agent::ipc {

namespace cmd = mavu_proto::ipc::cmd;
using mavu_proto::ipc::IpcEvent;
using mavu_proto::ipc::IpcRequest;
using AgentPtr = std::shared_ptr<state::AgentState>;

// What the commands reach beyond the agent state.
//
// The two services below are built elsewhere; while a member is empty its
// command answers `error` naming what is missing.
//
// The account and update members default to the agent's own operations
// (account.hpp, update.hpp) when empty; tests put fakes there. A member that
// fails throws (mavu_base::Error, a TextError, ...): the error becomes the
// `error` answer, rendered in the interface language.
struct Hooks {
  // set_keep_awake: the settings change of `keep_awake`, its log, the status
  // and the keep-awake loop's wake-up (awake::set).
  std::function<void(AgentPtr, bool on)> set_keep_awake;
  // set_port_mapping: raised after the setting was stored and shown
  // (portmap::SETTING).
  std::function<void()> port_mapping_changed;

  std::function<mavu_rt::awaitable<account::SignIn>(AgentPtr, std::string access_token)> account_signed_in;
  std::function<mavu_rt::awaitable<std::optional<std::string>>(AgentPtr)> account_unbind;
  std::function<mavu_rt::awaitable<void>(AgentPtr)> account_check;
  std::function<void(state::AgentState&, bool enabled)> set_account_control;
  std::function<mavu_rt::awaitable<void>(AgentPtr, std::string id, bool allow)> answer_login;

  // Each started as a task of its own; the command answers at once.
  std::function<mavu_rt::awaitable<void>(AgentPtr)> update_check;
  std::function<mavu_rt::awaitable<void>(AgentPtr)> update_apply;
  std::function<mavu_rt::awaitable<void>(AgentPtr)> update_at_quit;
  std::function<void(state::AgentState&, bool enabled)> set_auto_update;
};

// ------------------------------------------------------------- the server

// `agent.sock` in the data directory of `env`.
std::filesystem::path socket_path(const mavu_base::Env& env = mavu_base::Env::process());

// The listener task. Creates the data directory, binds the socket in a
// private folder, sets it to 0600 and renames it over `path` (a stale socket
// of an earlier run is replaced), then accepts for ever and starts `serve`
// for each client of our own user; clients of another user are closed
// unanswered. A failure to set up ends it after one error line
// "ipc server: " and the error (target `mavu_agent`); the agent runs on
// without the channel. A failed accept (out of descriptors or memory) is
// tried again after a wait on the runtime's clock, 100 ms doubling to 2 s,
// with one warning for each run of failures. `ready`, when given, is called once the socket
// listens at `path`.
mavu_rt::awaitable<void> listen(AgentPtr st, Hooks hooks, std::filesystem::path path,
                                      std::function<void()> ready = {});
// The same at socket_path(st's environment).
mavu_rt::awaitable<void> listen(AgentPtr st, Hooks hooks);

// One connection, a connected stream socket whose descriptor it takes over.
// Runs `handle`; a read error is logged at debug level as "ipc client: " and
// the error (target `mavu_agent::ipc`).
mavu_rt::awaitable<void> serve(int fd, AgentPtr st, Hooks hooks);
// Serves the connection until the client ends its side (returns once every
// queued answer is written) or reading fails (throws the read error; what
// is queued is still written by the writer, which runs on).
mavu_rt::awaitable<void> handle(int fd, AgentPtr st, Hooks hooks);

// ------------------------------------------------------------- the client

// No agent listens at the socket: there is no socket file, or nobody
// accepts on it. Only then may a subcommand do the work itself.
class NoAgent : public mavu_base::Error {
 public:
  using Error::Error;
};

struct ClientOptions {
  mavu_base::Env env = mavu_base::Env::process();  // the data directory
  // Where each answer line goes (without its "\n"); false: the output failed
  // and the client stops. Empty: standard output, one line each.
  std::function<bool(std::string_view line)> out;
  // How long a one-shot request may take in all, on the runtime's clock;
  // `subscribe` has none.
  std::chrono::milliseconds answer_limit{10'000};
};

// What came back.
struct ClientOutcome {
  std::size_t lines = 0;  // answer lines written out
  // The message of an `error` answer, when the agent sent one.
  std::optional<std::string> error;
};

// Sends one request and writes out what comes back: the first line only, or
// for `subscribe` every line until the agent closes the connection. A failed
// connect throws NoAgent (no socket file, connection refused) or
// mavu_base::Error (any other reason), carrying the system's message alone;
// write and read failures (a line that is not UTF-8 included) throw
// mavu_base::Error, and so does an agent that does not answer within
// `answer_limit` ("the agent did not answer within 10 s"). The agent closing
// without an answer is no failure.
mavu_rt::awaitable<ClientOutcome> client(IpcRequest request, ClientOptions options = {});

}  // namespace mavu_agent::ipc

#pragma once
// What becomes of an authenticated controller: a picture session (Control,
// View) or a connection without a picture (Files, Console, Ports), with the
// agent state's bookkeeping around it. It is the accept path's hand-over.
//
//   cx->hooks.hand_over = peer::hand_over_hook(state, peer::Parts{});
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mavu_agent/accept.hpp"
#include "mavu_agent/connlog.hpp"
#include "mavu_agent/state.hpp"
#include "mavu_base/heap.hpp"
#include "mavu_host/extra.hpp"
#include "mavu_host/session.hpp"

namespace mavu_agent::peer {

template <class T>
using awaitable = mavu_rt::awaitable<T>;

// The pieces served elsewhere, each replaceable by tests.
struct Parts {
  // Runs a picture session; gives its interrupted flag or throws when it
  // could not start. Unset: mavu_host::session::run on the connection.
  std::function<awaitable<bool>(Admitted&, std::shared_ptr<mavu_host::HostEnv>, mavu_host::session::SessionOptions)>
      session;
  // Serves a connection without a picture. Unset: mavu_host::extra::run.
  std::function<awaitable<void>(Admitted&, std::shared_ptr<mavu_host::HostEnv>, mavu_proto::SessionKind)> extra;
  // How the components without a picture are reached by the default extra.
  mavu_host::extra::Parts extra_parts;
  // Sends one message with an optional text tail on the control stream.
  // Unset: written on the admitted control stream.
  std::function<awaitable<void>(Admitted&, mavu_proto::SessionMsg, std::optional<mavu_proto::text::Text>)> send;
  // The path label of the connection ("route-punched", ...). Unset: from
  // the relayed flag alone.
  std::function<std::string(const Admitted&)> path;
  // The protocol version of the controller. Unset: the connection's.
  std::function<std::uint32_t(const Admitted&)> version;
  // Schedules a fresh check of the account binding. Unset: nothing.
  std::function<void()> recheck;
  // Serves an admitted manage connection. Unset: manage::serve.
  std::function<awaitable<void>(Admitted&)> manage;
  // Where the connection records go (the agent's: connlog::log()). Null:
  // no records are kept.
  std::shared_ptr<connlog::Log> connlog;
  std::shared_ptr<mavu_base::Clock> clock;  // null: the runtime's
  // Told when the last session or connection without a picture has ended;
  // null: the process's trimmer.
  mavu_base::heap::Trimmer* trimmer = nullptr;
  std::chrono::milliseconds stale_poll{100};
  int stale_polls = 30;
};

// The path label of an admitted connection as the node sees it.
std::function<std::string(const Admitted&)> node_path(std::shared_ptr<mavu_net::node::Node> node);

// The running agent's parts: the node's path labels, the account recheck and
// the process's connection log; everything else at its default.
Parts agent_parts(std::shared_ptr<mavu_net::node::Node> node, std::shared_ptr<state::AgentState> st);

// Serves `adm` until it ends, with the bookkeeping before and after.
awaitable<void> hand_over(std::shared_ptr<state::AgentState> st, const Parts& parts, Admitted& adm);

// The accept path's hook over hand_over.
std::function<awaitable<void>(Admitted&)> hand_over_hook(std::shared_ptr<state::AgentState> st, Parts parts);

// The session options of the settings: fps or 60, kbit/s × 1000 (held at
// the largest u32) or 50,000,000.
mavu_host::session::SessionOptions session_options(const config::Config& c);

}  // namespace mavu_agent::peer

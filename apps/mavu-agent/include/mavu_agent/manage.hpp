#pragma once
// The owner's side of a controller's connection: manage requests from
// another device of the account (end one controller, end all others, fetch
// the wallpaper picture), letting a last message reach the controller, and
// turning away a controller the owner ended.
//
//   // in the connection's task, after a Manage connection was admitted:
//   co_await manage::serve(state, conn, tx, rx, peer_key, hello.name);
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mavu_base/error.hpp"
#include "mavu_rt/common.hpp"
#include "mavu_net/quic.hpp"

namespace mavu_agent::state {
class AgentState;
}

namespace mavu_agent::manage {

using Key32 = std::array<std::uint8_t, 32>;

// Finishes the stream, then waits until the controller has read all of it
// (or stopped it), at most `limit`; the outcome is not reported. Callers
// close the connection right afterwards, which would otherwise discard the
// message still in flight.
mavu_rt::awaitable<void> delivered(mavu_net::quic::SendStream& tx,
                                         std::chrono::milliseconds limit = std::chrono::seconds(1));

// Refuses a controller that is held off: AuthResult "agent-held" (with the
// ending device's label), delivery, then a close with code 3 and the owner's
// reason. Gives the error the accept path logs; a failed send is thrown.
mavu_rt::awaitable<mavu_base::Error> turn_away(mavu_net::quic::Connection conn,
                                                     mavu_net::quic::SendStream& tx,
                                                     std::optional<std::string> by, uint64_t session,
                                                     std::chrono::milliseconds limit = std::chrono::seconds(1));

// The requester's label: its hello name without control characters
// (U+0000..U+001F, U+007F..U+009F), cut to its first 64 characters. Bytes
// that are not UTF-8 count as U+FFFD.
std::string label(std::string_view name);

// Ends every session and connection of one controller for the owner, in the
// requester's name (`by`), holds it off and logs it. Gives how many ended.
std::uint32_t end(state::AgentState& st, const Key32& key, const std::string& by);

struct Timings {
  // For the one request, from the start of serve. Waited on the state's clock.
  std::chrono::milliseconds request_wait{std::chrono::seconds(10)};
  // For the answer to reach the requester before the close.
  std::chrono::milliseconds delivery{std::chrono::seconds(1)};
};

// Picture id and JPEG bytes, none when there is none.
using Picture = std::optional<std::pair<std::uint64_t, std::vector<std::uint8_t>>>;

struct Options {
  Timings timings{};
  // Takes the wallpaper picture; blocking, run on the pool for blocking work.
  // Unset: the host's wallpaper picture.
  std::function<Picture()> picture;
};

// Serves one manage connection: reads exactly one request on the control
// stream, answers it, lets the answer arrive and closes the connection
// ("done"). Throws the error the accept path logs: "manage: no request from
// {label}" (after closing with "no request"), "manage: closed without a
// request", "manage: not a request" (nothing answered), a read, decode or
// send failure.
mavu_rt::awaitable<void> serve(std::shared_ptr<state::AgentState> st, mavu_net::quic::Connection conn,
                                     mavu_net::quic::SendStream& tx, mavu_net::quic::RecvStream& rx,
                                     Key32 requester, std::string name, Options options = {});

}  // namespace mavu_agent::manage

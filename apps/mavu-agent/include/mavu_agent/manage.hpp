#pragma once
// The owner's side of a controller's connection: letting a last message
// reach the controller, and turning away a controller the owner ended.
#include <chrono>
#include <optional>
#include <string>

#include "mavu_base/error.hpp"
#include "mavu_base/rt/common.hpp"
#include "mavu_net/quic.hpp"

namespace mavu_agent::manage {

// Finishes the stream, then waits until the controller has read all of it
// (or stopped it), at most `limit`; the outcome is not reported. Callers
// close the connection right afterwards, which would otherwise discard the
// message still in flight.
mavu_base::rt::awaitable<void> delivered(mavu_net::quic::SendStream& tx,
                                         std::chrono::milliseconds limit = std::chrono::seconds(1));

// Refuses a controller that is held off: AuthResult "agent-held" (with the
// ending device's label), delivery, then a close with code 3 and the owner's
// reason. Gives the error the accept path logs; a failed send is thrown.
mavu_base::rt::awaitable<mavu_base::Error> turn_away(mavu_net::quic::Connection conn,
                                                     mavu_net::quic::SendStream& tx,
                                                     std::optional<std::string> by, uint64_t session,
                                                     std::chrono::milliseconds limit = std::chrono::seconds(1));

}  // namespace mavu_agent::manage

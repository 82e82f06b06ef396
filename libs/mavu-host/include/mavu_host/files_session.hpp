#pragma once
// A connection for files alone: every further stream goes to the file
// dispatch, clock probes on the control stream are answered, and the
// connection ends when the controller leaves or the local user disconnects
// everyone.
#include <memory>

#include "mavu_base/clock.hpp"
#include "mavu_host/files.hpp"
#include "mavu_net/quic.hpp"

namespace mavu_host::files_session {

template <class T>
using awaitable = boost::asio::awaitable<T>;

// Runs until the connection ends, then closes it with 0 and "bye". Throws
// only the write error of a clock-probe answer (the connection is then left
// to close when its last user is gone).
awaitable<void> run(mavu_net::quic::Connection conn, mavu_net::quic::SendStream control_tx,
                    mavu_net::quic::RecvStream control_rx, std::shared_ptr<HostEnv> env);

}  // namespace mavu_host::files_session

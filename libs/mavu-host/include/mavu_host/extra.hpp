#pragma once
// Connections without a picture: files-only, the remote terminal and port
// forwarding, and the ports-only connection's loop.
//
//   co_await extra::run(env, conn, tx, rx, kind);          // the real components
//   co_await extra::run(env, link, frames_in(rx), frames_out(tx), kind, parts);
#include <functional>
#include <memory>

#include "mavu_host/host_env.hpp"
#include "mavu_host/session.hpp"
#include "mavu_proto/auth.hpp"

namespace mavu_host {

namespace ports {
// Serves one forwarding stream (the port-forwarding component's forward).
using Forward = std::function<void(session::StreamPair)>;

// Serves a ports-only connection until the controller closes it, the control
// stream ends or the local user disconnects everyone: every new stream goes
// to `forward`, a TimeProbe is answered at once, everything else is ignored.
// Closes the connection with 0 "bye" at the end; a failed TimeReply write is
// thrown at once.
session::rt::awaitable<void> run(std::shared_ptr<session::Link> link, std::unique_ptr<session::FrameIn> in,
                                 std::unique_ptr<session::FrameOut> out, std::shared_ptr<HostEnv> env,
                                 Forward forward, std::shared_ptr<mavu_base::Clock> clock = nullptr);
}  // namespace ports

namespace extra {
// The components that serve the kinds without a picture. An unset one
// refuses its kind with an error.
struct Parts {
  std::function<session::rt::awaitable<void>(std::shared_ptr<HostEnv>, std::shared_ptr<session::Link>,
                                             std::unique_ptr<session::FrameIn>, std::unique_ptr<session::FrameOut>)>
      files, console;
  ports::Forward forward;
  std::shared_ptr<mavu_base::Clock> clock;
};

session::rt::awaitable<void> run(std::shared_ptr<HostEnv> env, std::shared_ptr<session::Link> link,
                                 std::unique_ptr<session::FrameIn> in, std::unique_ptr<session::FrameOut> out,
                                 mavu_proto::SessionKind kind, Parts parts);

// The same over a QUIC connection and its control stream: a kind whose part
// is unset goes to its real component (files_session::run, console::run,
// ports::forward for every stream of a ports connection).
session::rt::awaitable<void> run(std::shared_ptr<HostEnv> env, mavu_net::quic::Connection conn,
                                 mavu_net::quic::SendStream tx, mavu_net::quic::RecvStream rx,
                                 mavu_proto::SessionKind kind, Parts parts = {});
}  // namespace extra

}  // namespace mavu_host

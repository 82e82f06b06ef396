// Connections without a picture, and the ports-only loop.
#include "mavu_host/extra.hpp"

#include "mavu_base/log.hpp"
#include "mavu_rt/task.hpp"
#include "mavu_host/console.hpp"
#include "mavu_host/files_session.hpp"
#include "mavu_host/ports.hpp"
#include "mavu_net/mux.hpp"
#include "mavu_rt/select.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_proto/codec.hpp"

namespace mavu_host {

namespace ps = mavu_proto::session;
namespace txt = mavu_proto::text;
using session::SessionMsg;
using session::Text;
using session::Bytes;
namespace rt = mavu_rt;

namespace ports {

// Waits on three sources at once and handles one result a round: streams from the link, control
// messages and the host's disconnect. Control messages other than Close and TimeProbe match no
// branch and are passed over. The normal ends leave the loop and reach link->close; an exception
// from the probe reply leaves the coroutine before it, and unwinding then destroys the reader
// guard and the pumps.
session::rt::awaitable<void> run(std::shared_ptr<session::Link> link, std::unique_ptr<session::FrameIn> in,
                                 std::unique_ptr<session::FrameOut> out, std::shared_ptr<HostEnv> env,
                                 Forward forward, std::shared_ptr<mavu_base::Clock> clock) {
  // One clock serves both the time in the probe replies and the wait before closing, so a caller
  // that passes its own controls both.
  if (!clock) clock = rt::current_clock();
  // The reader runs on its own, so a frame half read when another source
  // wins is finished later and no byte of the control stream is lost.
  auto [ctl_tx, ctl_rx] = rt::mpsc::unbounded_channel<session::Stamped>();
  rt::TaskGuard reader(rt::spawn(session::read_control(std::move(in), std::move(ctl_tx))));
  session::Pumps pumps(link, env, nullptr);
  for (bool going = true; going;) {
    // The index in the switch follows the order of these arguments: 0 is a stream, 1 a control
    // message, and the default case is the disconnect. A source added here shifts the cases after
    // it.
    auto r = co_await rt::select(rt::on::recv(pumps.streams), rt::on::recv(ctl_rx), rt::on::recv(pumps.disconnect));
    switch (r.index()) {
      case 0: {
        auto& item = std::get<0>(r);
        // An empty item means that the channel has ended, which counts the same as a closed link.
        // Without a forward function a stream pair is dropped with `r` at the end of the round and
        // the loop goes on.
        if (!item || std::holds_alternative<session::LinkClosed>(*item)) {
          going = false;
        } else if (forward) {
          forward(std::move(std::get<session::StreamPair>(*item)));
        }
        break;
      }
      case 1: {
        auto& m = std::get<1>(r);
        if (!m || std::holds_alternative<ps::Close>(m->second)) {
          going = false;
        } else if (auto* probe = std::get_if<ps::TimeProbe>(&m->second)) {
          // The probe's own value goes back unchanged beside this host's time, which is read just
          // before the write so that little delay is counted in it.
          Bytes frame = mavu_proto::encode(SessionMsg{ps::TimeReply{probe->value, mavu_proto::now_us(*clock)}});
          co_await out->write(frame);  // a failure ends the connection's service at once
        }
        break;
      }
      default: {
        Text t("host-ended");
        // The connection is closed next in any case, so a failed write is ignored. The 200 ms wait
        // gives the closing text time to leave before link->close.
        try {
          Bytes frame = mavu_proto::encode_with(SessionMsg{ps::Close{txt::render(t, txt::Lang::English)}}, t);
          co_await out->write(frame);
        } catch (const std::exception&) {
        }
        co_await rt::sleep(clock, std::chrono::milliseconds(200));
        going = false;
        break;
      }
    }
  }
  link->close(0, "bye");
}

}  // namespace ports

namespace extra {

// Hands the link and both frame halves to the one part that serves this kind. Files and Console
// need their part set and throw without it; Ports runs even without a forward function.
session::rt::awaitable<void> run(std::shared_ptr<HostEnv> env, std::shared_ptr<session::Link> link,
                                 std::unique_ptr<session::FrameIn> in, std::unique_ptr<session::FrameOut> out,
                                 mavu_proto::SessionKind kind, Parts parts) {
  using K = mavu_proto::SessionKind;
  const std::string name = txt::render(mavu_proto::label(kind), txt::Lang::English);
  MAVU_INFO("mavu_host::extra", "session without picture", {{"kind", name}});
  switch (kind) {
    case K::Files:
      if (!parts.files) throw mavu_base::Error("files connections are not served by this build");
      co_await parts.files(env, link, std::move(in), std::move(out));
      co_return;
    case K::Console:
      if (!parts.console) throw mavu_base::Error("terminal connections are not served by this build");
      co_await parts.console(env, link, std::move(in), std::move(out));
      co_return;
    case K::Ports: {
      auto serving = ports::run(link, std::move(in), std::move(out), env, parts.forward, parts.clock);
      co_await std::move(serving);
      co_return;
    }
    case K::Control:
    case K::View:
      throw mavu_base::Error(name + " is a picture session");
    case K::Manage:
      break;
  }
  // Manage breaks out of the switch to here, and so would a value outside the enumeration.
  throw mavu_base::Error(name + " is not a session");
}

session::rt::awaitable<void> run(std::shared_ptr<HostEnv> env, mavu_net::quic::Connection conn,
                                 mavu_net::quic::SendStream tx, mavu_net::quic::RecvStream rx,
                                 mavu_proto::SessionKind kind, Parts parts) {
  using K = mavu_proto::SessionKind;
  // The files-only connection and the terminal speak on the connection and
  // the stream halves themselves; only a replaced part needs the frame view.
  if (kind == K::Files && !parts.files) {
    MAVU_INFO("mavu_host::extra", "session without picture",
              {{"kind", txt::render(mavu_proto::label(kind), txt::Lang::English)}});
    auto serving = files_session::run(std::move(conn), std::move(tx), std::move(rx), std::move(env));
    co_await std::move(serving);
    co_return;
  }
  if (kind == K::Console && !parts.console) {
    MAVU_INFO("mavu_host::extra", "session without picture",
              {{"kind", txt::render(mavu_proto::label(kind), txt::Lang::English)}});
    auto serving = console::run(std::move(conn), std::move(tx), std::move(rx), std::move(env));
    co_await std::move(serving);
    co_return;
  }
  if (kind == K::Ports && !parts.forward) {
    const std::string peer = mavu_net::mux::canonical(conn.remote_address()).to_string();
    // Each pair gets a task of its own, so the loop in ports::run can go on answering probes
    // meanwhile. The function keeps its own copies of the connection and the peer's address, as it
    // is still called after this block is left.
    parts.forward = [conn, peer](session::StreamPair s) {
      rt::spawn(ports::forward(conn, std::move(s.first), std::move(s.second), peer));
    };
  }
  auto link = session::quic_link(conn);
  // Files and Console come this far only with their part set, so the "not served by this build"
  // errors are for callers that use the other overload directly.
  auto serving = run(std::move(env), std::move(link), session::frames_in(std::move(rx)),
                     session::frames_out(std::move(tx)), kind, std::move(parts));
  co_await std::move(serving);
}

}  // namespace extra
}  // namespace mavu_host

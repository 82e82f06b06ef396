// The files-only connection's loop.
#include "mavu_host/files_session.hpp"

#include "mavu_base/log.hpp"
#include "mavu_rt/all.hpp"
#include "mavu_net/framing.hpp"
#include "mavu_proto/session.hpp"

namespace mavu_host::files_session {

namespace {

namespace rt = mavu_rt;
using mavu_net::quic::Connection;
using mavu_net::quic::RecvStream;
using mavu_net::quic::SendStream;

// What the control-stream reader hands on: a message, or its end.
struct ControlEvent {
  std::optional<mavu_proto::SessionMsg> msg;  // none: ended or unreadable
};

// Reads whole frames on a task of its own, so a frame is never cut by
// another event winning the loop's wait.
awaitable<void> read_control(RecvStream rx, rt::mpsc::Sender<ControlEvent> out) {
  // Each message is sent on in order. An ended or unreadable stream gives one empty event, which
  // is the last.
  for (;;) {
    ControlEvent ev;
    try {
      ev.msg = co_await mavu_net::framing::recv_msg<mavu_proto::SessionMsg>(rx);
    } catch (const std::exception& e) {
      MAVU_DEBUG("mavu_host::files_session", std::string("control stream: ") + e.what());
    }
    // Must be worked out before the event is moved into send.
    const bool end = !ev.msg;
    auto sent = co_await out.send(std::move(ev));
    // A failed send means the loop no longer receives, so reading on would serve nobody.
    if (end || !sent) co_return;
  }
}

// Accepts streams and spawns the dispatch for each; notifies when the
// connection is gone.
awaitable<void> accept_streams(Connection conn, std::shared_ptr<HostEnv> host,
                               std::shared_ptr<rt::Notify> gone) {
  for (;;) {
    std::optional<std::pair<SendStream, RecvStream>> s;
    try {
      s.emplace(co_await conn.accept_bi());
    } catch (const std::exception&) {
      // Wakes the loop in run, which then ends the connection.
      gone->notify_one();
      co_return;
    }
    // Not awaited, so a long transfer does not keep the next stream from being accepted.
    rt::spawn(files::handle_stream_on(std::move(s->first), std::move(s->second), host, conn, 0, false));
  }
}

}  // namespace

// Waits for one of three events at a time: the connection is gone, a control message arrives, or
// the host disconnects. Once one of them clears the flag, the statistics are logged and the
// connection is closed.
awaitable<void> run(Connection conn, SendStream control_tx, RecvStream control_rx, std::shared_ptr<HostEnv> env) {
  // A disconnect that fires while the loop is busy elsewhere still counts.
  const auto seen = env->disconnect_signal().epoch();
  // Room for one event: when the loop falls behind, the reader waits in send instead of piling up
  // messages.
  auto [tx, rx] = rt::mpsc::channel<ControlEvent>(1);
  auto gone = std::make_shared<rt::Notify>();
  rt::TaskGuard reader(rt::spawn(read_control(std::move(control_rx), std::move(tx))));
  rt::TaskGuard acceptor(rt::spawn(accept_streams(conn, env, gone)));
  const auto clock = rt::current_clock();

  for (bool go = true; go;) {
    // Takes its arguments by value because a coroutine keeps its parameters but not the captures
    // of its lambda, which is gone after this round.
    auto wait_disconnect = [](std::shared_ptr<HostEnv> e, uint64_t epoch) -> awaitable<void> {
      co_await e->disconnect_signal().wait_after(epoch);
    };
    auto waiting = wait_disconnect(env, seen);
    // Every round waits from the same epoch, so a disconnect during a reply is picked up in the
    // next round.
    auto r = co_await rt::select(rt::on::notified(*gone), rt::on::recv(rx), rt::on::task(std::move(waiting)));
    switch (r.index()) {
      case 0:
        go = false;
        break;
      case 1: {
        auto& ev = std::get<1>(r);
        // A closed channel and an empty event both mean that no further control messages will
        // come.
        if (!ev || !ev->msg) {
          go = false;
          break;
        }
        if (auto* probe = std::get_if<mavu_proto::session::TimeProbe>(&*ev->msg)) {
          // Sends the probe's value back with the host's own time beside it.
          mavu_proto::SessionMsg reply{mavu_proto::session::TimeReply{probe->value, mavu_proto::now_us(*clock)}};
          co_await mavu_net::framing::send_msg(control_tx, reply);
        } else if (std::holds_alternative<mavu_proto::session::Close>(*ev->msg)) {
          go = false;
        }
        // Other messages are ignored and the loop goes on.
        break;
      }
      case 2: {
        mavu_proto::text::Text t("host-ended");
        // A failure to send the farewell is swallowed, since the connection is ending anyway.
        try {
          const auto frame = mavu_proto::session::close_frame(t);
          co_await mavu_net::framing::send_frame(control_tx, frame);
        } catch (const std::exception&) {
        }
        // Gives the frame time to leave, because closing a QUIC connection drops data not yet
        // sent.
        co_await rt::sleep(clock, std::chrono::milliseconds(200));
        go = false;
        break;
      }
    }
  }
  const auto st = conn.stats();
  MAVU_INFO("mavu_host::files_session", "files connection ended",
            {{"sent_mb", st.udp_tx_bytes / 1'048'576},
             {"recv_mb", st.udp_rx_bytes / 1'048'576},
             {"lost", st.packets_lost},
             {"sent_packets", st.packets_sent},
             {"congestion_events", st.congestion_events},
             {"cwnd", st.cwnd},
             {"rtt_ms", static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(st.smoothed_rtt).count())}});
  conn.close(0, "bye");
}

}  // namespace mavu_host::files_session

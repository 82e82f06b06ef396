#pragma once
// The shared socket's link emulators (tests of the transport under bad
// network conditions): the receive side delays and drops QUIC datagrams after
// they arrive, the send side before they leave. Each is built at bind only
// when MAVU_EMU_DOWN / MAVU_EMU_UP describe a link; otherwise the socket only
// checks that the emulator is absent. Raw datagrams (STUN, "*MV"), send_raw
// and injected datagrams never pass through here, and the black hole acts
// first.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "mavu_base/env.hpp"
#include "mavu_rt/common.hpp"
#include "mavu_rt/mpsc.hpp"
#include "mavu_net/emu.hpp"
#include "mavu_net/mux.hpp"

namespace mavu_net::mux {

// One outgoing datagram (one segment of a transmit) waiting for its time.
struct EmuPacket {
  std::vector<uint8_t> bytes;
  emu::Instant deliver_at;
  SocketAddr destination;
  std::optional<SocketAddr> src_ip;
  std::optional<uint8_t> ecn;
};

// The receive-link emulator. Only the socket's receive loop uses it.
struct EmuDown {
  struct Delayed {
    emu::Instant at;
    RecvMeta meta;
    std::vector<uint8_t> bytes;
  };

  // `wake` wakes the receive loop; the timer calls it when the head of the
  // queue is due. It must stay callable after the socket is gone (a timer
  // handler may already be on its way).
  EmuDown(emu::Link link, emu::Instant start, boost::asio::any_io_executor ex,
          std::function<void()> wake);

  // The first `n` datagrams of a received batch, all left for QUIC: each
  // segment (of the record's stride) is admitted at `now` or dropped.
  void admit(std::span<std::span<uint8_t>> bufs, std::span<const RecvMeta> meta, size_t n,
             emu::Instant now);
  // Moves the datagrams due at `now` into bufs/meta (in order, as many as
  // fit) and returns how many. When none is due but some wait, arms the timer
  // for the head.
  //
  // A delayed datagram larger than the buffer offered is dropped, as an
  // injected one is. It cannot happen with the endpoint: every segment is at
  // most as large as the buffer it was received into, and the endpoint always
  // offers buffers of one size.
  size_t deliver(std::span<std::span<uint8_t>> bufs, std::span<RecvMeta> meta, emu::Instant now);

  std::mutex mu;
  std::deque<Delayed> delayed;  // delivery times never decrease
  emu::Shaper shaper;
  boost::asio::steady_timer timer;
  std::function<void()> wake;
};

// The send-link emulator: a Shaper and the channel to the sending task.
struct EmuUp {
  EmuUp(emu::Link link, emu::Instant start, mavu_rt::mpsc::UnboundedSender<EmuPacket> tx)
      : shaper(std::move(link), start), tx(std::move(tx)) {}

  // Cuts the transmit into segments, admits each at `now` and queues the
  // admitted ones for the sending task. Dropped segments are silent: the
  // transport sees network loss.
  void queue(const Transmit& t, emu::Instant now);

  // Starts the sending task on the runtime kit (the runtime of the calling
  // thread, else the process-wide one). It holds only a weak
  // reference, so it never keeps the socket alive; it ends when the socket
  // is gone (at its next packet) or the channel is closed and empty.
  static void start(const std::shared_ptr<MuxSocket>& socket,
                    mavu_rt::mpsc::Receiver<EmuPacket> rx);
  static mavu_rt::awaitable<void> run(mavu_rt::mpsc::Receiver<EmuPacket> rx,
                                            std::weak_ptr<MuxSocket> socket);

  std::mutex mu;  // over shaper; no other lock is taken under it
  emu::Shaper shaper;
  mavu_rt::mpsc::UnboundedSender<EmuPacket> tx;
};

struct Emulators {
  std::unique_ptr<EmuDown> down;
  std::unique_ptr<EmuUp> up;
  std::optional<mavu_rt::mpsc::Receiver<EmuPacket>> up_rx;  // for EmuUp::start
};

// Reads MAVU_EMU_DOWN and MAVU_EMU_UP and builds what they describe, both
// with the same start; logs "emulating the receive link" / "emulating the
// send link" for each. An invalid value is ignored silently.
Emulators make_emulators(const mavu_base::Env& env, emu::Instant start,
                         boost::asio::any_io_executor ex, std::function<void()> wake_receiver);

}  // namespace mavu_net::mux

/*
 * Emulates a slow or lossy link for the shared UDP socket, one direction at a time. Each datagram
 * goes through a shaper, which either gives it a delivery time or loses it. On receive, the
 * socket's read loop feeds admit and later collects what is due through deliver, whose timer wakes
 * the loop. On send, queue passes packets over a channel to a detached task, which sleeps until
 * each is due and then sends it through the socket. make_emulators builds either side only if its
 * environment setting is present.
 */
#include "mux/mux_emu.hpp"

#include <algorithm>
#include <cstring>
#include <exception>

#include "mavu_base/log.hpp"
#include "mavu_rt/task.hpp"
#include "mavu_rt/time.hpp"

namespace mavu_net::mux {

namespace rt = mavu_rt;

namespace {
constexpr const char* kTarget = "mavu_net::mux";
}  // namespace

EmuDown::EmuDown(emu::Link link, emu::Instant start, boost::asio::any_io_executor ex,
                 std::function<void()> w)
    : shaper(std::move(link), start), timer(std::move(ex)), wake(std::move(w)) {}

// Copies the data, as the caller's buffers are used again for the next read while these datagrams
// wait.
void EmuDown::admit(std::span<std::span<uint8_t>> bufs, std::span<const RecvMeta> meta, size_t n,
                    emu::Instant now) {
  std::lock_guard lk(mu);
  for (size_t i = 0; i < n; ++i) {
    auto data = bufs[i].first(meta[i].len);
    // A coalesced receive holds several datagrams of `stride` bytes.
    size_t seg = meta[i].stride ? meta[i].stride : std::max<size_t>(data.size(), 1);
    for (size_t off = 0; off < data.size(); off += seg) {
      auto piece = data.subspan(off, std::min(seg, data.size() - off));
      auto at = shaper.admit(piece.size(), now);
      // No delivery time means that the link lost this datagram.
      if (!at) continue;
      RecvMeta m = meta[i];
      // Source and ECN mark carry over from the batch; the lengths must describe the single piece,
      // or the reader would cut it again.
      m.len = m.stride = piece.size();
      delayed.push_back({*at, std::move(m), std::vector<uint8_t>(piece.begin(), piece.end())});
    }
  }
}

// Hands out due datagrams from the front of the queue, one per buffer, and stops at the first that
// is not due. A return of 0 with datagrams still waiting leaves the timer armed, so the caller can
// go to sleep.
size_t EmuDown::deliver(std::span<std::span<uint8_t>> bufs, std::span<RecvMeta> meta, emu::Instant now) {
  std::lock_guard lk(mu);
  size_t i = 0;
  const size_t cap = std::min(bufs.size(), meta.size());
  while (i < cap && !delayed.empty() && delayed.front().at <= now) {
    Delayed d = std::move(delayed.front());
    delayed.pop_front();
    if (d.bytes.size() > bufs[i].size()) continue;  // does not fit: dropped
    std::memcpy(bufs[i].data(), d.bytes.data(), d.bytes.size());
    meta[i] = std::move(d.meta);
    ++i;
  }
  if (i == 0 && !delayed.empty()) {
    // Re-arming cancels the previous wait; only a timer that ran out wakes.
    timer.expires_at(delayed.front().at);
    // The handler holds its own copy of the callback and does not touch this object, which may be
    // gone when it runs.
    timer.async_wait([w = wake](const boost::system::error_code& ec) {
      if (!ec) w();
    });
  }
  return i;
}

// Cuts the batch into datagrams before shaping, so that loss and delay strike them one by one. The
// bytes are copied because the caller's buffer need not live until the delivery time.
void EmuUp::queue(const Transmit& t, emu::Instant now) {
  std::lock_guard lk(mu);
  size_t seg = std::max<size_t>(1, t.segment_size.value_or(t.bytes.size()));
  for (size_t off = 0; off < t.bytes.size(); off += seg) {
    auto piece = t.bytes.subspan(off, std::min(seg, t.bytes.size() - off));
    auto at = shaper.admit(piece.size(), now);
    if (!at) continue;
    // A closed channel (the task has ended) drops the packet.
    (void)tx.send(EmuPacket{std::vector<uint8_t>(piece.begin(), piece.end()), *at, t.dst, t.src_ip, t.ecn});
  }
}

void EmuUp::start(const std::shared_ptr<MuxSocket>& socket, rt::mpsc::Receiver<EmuPacket> rx) {
  // Detached: the task ends by itself once the socket is gone.
  rt::spawn(run(std::move(rx), std::weak_ptr<MuxSocket>(socket)));
}

// Handles packets strictly in queue order: one that is waiting for its time or for buffer room
// holds back those behind it. Ends when the channel closes or the socket is gone.
rt::awaitable<void> EmuUp::run(rt::mpsc::Receiver<EmuPacket> rx, std::weak_ptr<MuxSocket> weak) {
  for (;;) {
    std::optional<EmuPacket> p = co_await rx.recv();
    if (!p) co_return;
    co_await rt::sleep_until(p->deliver_at);
    // Locked only after the sleep, so that a waiting packet does not keep the socket alive.
    std::shared_ptr<MuxSocket> socket = weak.lock();
    if (!socket) co_return;
    Transmit t;
    t.dst = p->destination;
    t.ecn = p->ecn;
    // Refers to the bytes held in p, which therefore has to live until the send loop is done. No
    // segment size is set, as queue has already cut the batch.
    t.bytes = p->bytes;
    t.src_ip = p->src_ip;
    // The socket is held only for this packet, including a wait for room in
    // its send buffer.
    for (;;) {
      // Other errors drop the packet silently, as a network would.
      if (socket->send_now(t) != std::errc::resource_unavailable_try_again) break;
      bool waited = true;
      try {
        co_await socket->writable();
      } catch (const std::exception&) {
        waited = false;
      }
      // A failed wait gives up this packet only; the task goes on with the next.
      if (!waited) break;
    }
  }
}

// Both directions get the same start time. The receiving end of the send queue is returned
// separately, because the task that reads it can start only once the socket exists.
Emulators make_emulators(const mavu_base::Env& env, emu::Instant start, boost::asio::any_io_executor ex,
                         std::function<void()> wake_receiver) {
  Emulators e;
  if (auto link = emu::Link::from_env(env, "MAVU_EMU_DOWN")) {
    std::string text = link->debug();
    MAVU_WARN(kTarget, "emulating the receive link", {{"l", text}});
    e.down = std::make_unique<EmuDown>(*link, start, ex, std::move(wake_receiver));
  }
  if (auto link = emu::Link::from_env(env, "MAVU_EMU_UP")) {
    std::string text = link->debug();
    MAVU_WARN(kTarget, "emulating the send link", {{"l", text}});
    auto [tx, rx] = rt::mpsc::unbounded_channel<EmuPacket>();
    e.up = std::make_unique<EmuUp>(*link, start, std::move(tx));
    e.up_rx.emplace(std::move(rx));
  }
  return e;
}

}  // namespace mavu_net::mux

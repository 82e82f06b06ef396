// The public handles: connections, streams and the endpoint.
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/dispatch.hpp>

#include <cstring>

#include "mavu_crypto/tls.hpp"
#include "quic/state.hpp"

namespace asio = boost::asio;

namespace mavu_net::quic {

using detail::ConnState;
using detail::Stream;
using Phase = ConnState::Phase;

// ------------------------------------------------------------------ errors

std::string CloseReason::to_string() const {
  // With the code and reason kept, kind ApplicationClosed, code 7 and reason "bye" give:
  // ApplicationClosed(code 7, "bye"). An empty reason leaves out the quoted part.
  std::string k;
  switch (kind) {
    case Kind::LocallyClosed: k = "LocallyClosed"; break;
    case Kind::ApplicationClosed: k = "ApplicationClosed"; break;
    case Kind::ConnectionClosed: k = "ConnectionClosed"; break;
    case Kind::TimedOut: k = "TimedOut"; break;
    case Kind::Reset: k = "Reset"; break;
    case Kind::TransportError: k = "TransportError"; break;
    case Kind::EndpointClosed: k = "EndpointClosed"; break;
  }
  // These kinds print as the bare name. A local close without a reason does too, so a non-zero
  // code is not shown there.
  if (kind == Kind::TimedOut || kind == Kind::Reset || kind == Kind::EndpointClosed ||
      (kind == Kind::LocallyClosed && reason.empty()))
    return k;
  return k + "(code " + std::to_string(code) + (reason.empty() ? "" : ", \"" + reason + "\"") + ")";
}

// The base class is initialised before reason_, so the text is built from r before r is moved
// away.
ConnectionError::ConnectionError(CloseReason r)
    : mavu_base::Error("connection lost: " + r.to_string()), reason_(std::move(r)) {}

DatagramError::DatagramError(Kind k, std::string what) : mavu_base::Error(std::move(what)), kind_(k) {}

StreamError::StreamError(Kind k, std::string what, uint64_t code, size_t read,
                         std::optional<CloseReason> reason)
    : mavu_base::Error(std::move(what)), kind_(k), code_(code), read_(read), reason_(std::move(reason)) {}

namespace {

// Reads close_reason, so the caller holds the connection's mu. The full reason travels with the
// error as well as its text.
StreamError lost(const ConnState& c) {
  auto r = c.close_reason.value_or(CloseReason{});
  return StreamError(StreamError::Kind::ConnectionLost, "connection lost: " + r.to_string(), 0, 0, r);
}

}  // namespace

// Tests a connection ID by building a packet that carries it and asking the mux how it would sort
// that packet. One first byte for which is_raw says yes is enough to refuse the ID. An 8-byte ID
// makes a 29-byte packet: 1 + 8 + 20 zero bytes.
bool host_cid_ok(std::span<const uint8_t> cid) {
  // Short header: byte 0, then the DCID from byte 1.
  std::vector<uint8_t> pkt(1 + cid.size() + 20, 0);
  std::memcpy(pkt.data() + 1, cid.data(), cid.size());
  for (uint8_t first : {uint8_t{0x00}, uint8_t{0x01}, uint8_t{'*'}}) {
    pkt[0] = first;
    if (mux::is_raw(pkt)) return false;
  }
  return true;
}

// Lists, in words, the settings whose asked value differs from what really runs. The crypto buffer
// line is added unconditionally, so the result is never empty.
std::vector<std::string> not_applied(const TransportSettings& s) {
  std::vector<std::string> out;
  // The text is built before the call even when it is not used, so each argument must be valid in
  // both cases; that is why the initial window goes through value_or(0).
  auto note = [&](bool differs, std::string what) {
    if (differs) out.push_back(std::move(what));
  };
  note(s.initial_mtu != 1200, "initial MTU: asked " + std::to_string(s.initial_mtu) + ", runs 1200");
  note(s.min_mtu != 1200, "minimum MTU: asked " + std::to_string(s.min_mtu) + ", runs 1200");
  // The search settings matter only with discovery on, so with it off they are not reported,
  // whatever their values.
  note(s.mtu_discovery && s.mtu_search_interval.count() != 0,
       "MTU search interval: asked " + std::to_string(s.mtu_search_interval.count()) +
           " s, runs once per path (no repeated search)");
  note(s.mtu_discovery && s.mtu_min_change != 0,
       "MTU minimum change: asked " + std::to_string(s.mtu_min_change) +
           " bytes, runs ngtcp2's built-in probe sizes up to the upper bound");
  note(s.mtu_discovery && s.mtu_black_hole_cooldown.count() != 0,
       "MTU black-hole cool-down: asked " + std::to_string(s.mtu_black_hole_cooldown.count()) +
           " s, runs none (a black hole falls back to 1200 for the rest of the path)");
  note(s.packet_threshold != 3, "loss packet threshold: runs 3");
  // 9/8 is 1.125, which a double holds exactly, so the direct comparison is reliable.
  note(s.time_threshold != 9.0 / 8.0, "loss time threshold: runs 9/8");
  note(s.persistent_congestion_threshold != 3, "persistent-congestion threshold: runs 3");
  note(true, "crypto buffer: asked " + std::to_string(s.crypto_buffer_size) +
                  " bytes, runs ngtcp2's built-in limit (not settable)");
  note(s.initial_window.has_value(), "initial window: asked " +
                                         std::to_string(s.initial_window.value_or(0)) +
                                         " bytes, runs ngtcp2's 10 x MTU");
  note(s.ack_frequency, "acknowledgement frequency: not supported, runs off");
  note(s.pad_to_mtu, "padding to the MTU: not supported, runs off");
  note(s.allow_spin, "spin bit: not supported, the bit is never spun");
  return out;
}

// ------------------------------------------------------------------ streams

SendStream::SendStream(std::shared_ptr<ConnState> c, std::shared_ptr<Stream> s)
    : c_(std::move(c)), st_(std::move(s)) {}
// Moving leaves the source without a stream, so its destructor does nothing and the stream is not
// finished twice.
SendStream::SendStream(SendStream&&) noexcept = default;
// The stream held so far is finished before it is replaced, just as if this handle had been
// destroyed.
SendStream& SendStream::operator=(SendStream&& o) noexcept {
  if (this != &o) {
    if (st_) finish();
    c_ = std::move(o.c_);
    st_ = std::move(o.st_);
  }
  return *this;
}
// Dropping the handle ends the stream in order: data already accepted by write stays queued and
// the FIN follows it. To abandon the data, call reset first.
SendStream::~SendStream() {
  if (st_) finish();
}
int64_t SendStream::id() const { return st_ ? st_->id : -1; }

// Takes as much of data as the send window has room for and returns that count, which can be less
// than data.size(). It waits while there is no room. The caller keeps data alive until the call
// completes, and the handle must still own a stream.
awaitable<size_t> SendStream::write(std::span<const uint8_t> data) {
  if (data.empty()) co_return 0;
  constexpr size_t kChunk = 65536;  // acknowledged memory is freed by the chunk
  for (;;) {
    size_t n = 0;
    std::vector<Bytes> bufs;
    {
      std::lock_guard lk(c_->mu);
      auto& s = *st_;
      // Tested before the closed flag because cb_stream_close can set both at once, and the peer's
      // stop code says more than "stream closed".
      if (s.stopped_by_peer)
        throw StreamError(StreamError::Kind::Stopped,
                          "stream stopped by peer (code " + std::to_string(s.stop_code) + ")",
                          s.stop_code);
      if (c_->is_closed()) throw lost(*c_);
      if (s.fin_requested || s.reset_sent || s.closed)
        throw StreamError(StreamError::Kind::Closed, "stream closed");
      uint64_t window = c_->ts.send_window;
      // One writer per stream at a time: offsets are given out only after the unlocked copy, so
      // two overlapping writes could otherwise join the stream in either order.
      if (!s.writing && c_->buffered < window) {
        // The window covers the buffered bytes of all streams of the connection together. With a
        // window of 1,048,576 and 1,000,000 buffered, a large write gets 48,576 bytes this turn.
        n = std::min<uint64_t>(data.size(), window - c_->buffered);
        // Rounds up to whole chunks: 150,000 bytes need 3, filled with 65,536, 65,536 and 18,928
        // bytes. Spare buffers are used first to save allocations.
        for (size_t i = 0; i < (n + kChunk - 1) / kChunk; ++i) {
          if (!c_->spare_chunks.empty()) {
            bufs.push_back(std::move(c_->spare_chunks.back()));
            c_->spare_chunks.pop_back();
          } else {
            bufs.emplace_back();
          }
        }
        // The room is taken now; the data joins the stream after the copy.
        c_->buffered += n;
        // Must be cleared again on both ways out of the copy below, or later writes on this stream
        // would wait forever.
        s.writing = true;
      }
    }
    if (n == 0) {
      // Reached with mu released, since the callbacks that free room need it. The wake is only a
      // hint: the loop checks all the conditions again.
      co_await ::mavu_net::detail::notified_or_abort(c_->space_ev);
      continue;
    }
    // Copied unlocked: the connection's loops go on meanwhile.
    size_t done = 0;
    for (auto& b : bufs) {
      const size_t take = std::min(n - done, kChunk);
      // Reserves a full chunk even for a short piece, so the buffer can later be reused for a
      // chunk of full size without growing.
      b.reserve(kChunk);
      b.assign(data.begin() + done, data.begin() + done + take);
      done += take;
    }
    // The stream may have ended during the copy, so its state is tested again. A mere
    // fin_requested does not drop the data: until the FIN is sent, these bytes can still go ahead
    // of it.
    std::lock_guard lk(c_->mu);
    auto& s = *st_;
    s.writing = false;
    c_->space_ev.notify_all();  // a write that waited for this one
    if (s.stopped_by_peer || c_->is_closed() || s.reset_sent || s.closed || s.fin_sent) {
      // Ended meanwhile: the next turn says how.
      c_->buffered -= n;
      // These buffers never joined s.chunks, so release_send cannot account for them; both the
      // reserved room and the memory are given back here.
      for (auto& b : bufs) c_->recycle(std::move(b));
      c_->trim_spare();
      continue;
    }
    for (auto& b : bufs) {
      detail::Chunk ch;
      // Chunks carry their absolute stream offset, which cb_acked compares with the acknowledged
      // offset. With written at 100, a 50-byte chunk starts at 100 and is freed once acked reaches
      // 150.
      ch.start = s.written;
      s.written += b.size();
      ch.data = std::move(b);
      s.chunks.push_back(std::move(ch));
    }
    c_->mark_ready(s);
    // mark_ready returns without a wake when the stream is already queued or blocked, so the
    // writer is woken here regardless.
    c_->wake.notify_all();
    co_return n;
  }
}

// Repeats write until all is accepted. If a later write throws, the earlier parts are already
// queued; completion means buffered, not acknowledged.
awaitable<void> SendStream::write_all(std::span<const uint8_t> data) {
  while (!data.empty()) {
    size_t n = co_await write(data);
    data = data.subspan(n);
  }
}

// Only requests the FIN. mark_ready counts a pending FIN as something to send, so a stream without
// data is queued too. Further calls, and calls on an ended stream, do nothing.
void SendStream::finish() {
  if (!st_) return;
  std::lock_guard lk(c_->mu);
  auto& s = *st_;
  if (s.fin_requested || s.reset_sent || s.closed || c_->is_closed() || s.stopped_by_peer) return;
  s.fin_requested = true;
  c_->mark_ready(s);
  c_->wake.notify_all();
}

void SendStream::set_priority(int priority) {
  if (!st_) return;
  std::lock_guard lk(c_->mu);
  auto& s = *st_;
  if (s.priority == priority) return;
  s.priority = priority;
  // The ready list files the stream under the priority it was queued with, so the move needs that
  // old value. A stream that is not queued takes the new priority at the next mark_ready.
  if (s.in_ready) {
    c_->ready.move(s.queued_priority, priority, s.id);
    s.queued_priority = priority;
  }
}

int SendStream::priority() const {
  if (!st_) return 0;
  std::lock_guard lk(c_->mu);
  return st_->priority;
}

// Abandons the send side: buffered chunks are dropped, whether sent or not, and their room goes
// back to the connection's other writers.
void SendStream::reset(uint64_t code) {
  if (!st_) return;
  std::lock_guard lk(c_->mu);
  auto& s = *st_;
  // Once the FIN is sent and everything is acknowledged there is nothing left to abandon, so the
  // reset is skipped.
  if (s.reset_sent || s.closed || c_->is_closed() || (s.fin_sent && s.acked >= s.written)) return;
  // Set first, so that mark_ready no longer queues the stream and cb_stream_close does not take
  // the close for a stop by the peer.
  s.reset_sent = true;
  c_->release_send(s);
  ngtcp2_conn_shutdown_stream_write(c_->conn, s.id, code);
  c_->wake.notify_all();
  s.send_ev.notify_all();
}

// Waits until the send side is over. It gives the peer's code if the peer stopped the stream, and
// nullopt if it ended by full acknowledgement, a local reset or the loss of the connection.
awaitable<std::optional<uint64_t>> SendStream::stopped() {
  for (;;) {
    {
      std::lock_guard lk(c_->mu);
      auto& s = *st_;
      if (s.stopped_by_peer) co_return s.stop_code;
      if (s.closed || s.reset_sent || c_->is_closed()) co_return std::nullopt;
      // The same condition under which cb_acked notifies send_ev; the two must stay in step or
      // this wait could miss the end.
      if (s.fin_sent && s.acked >= s.written) co_return std::nullopt;
    }
    co_await ::mavu_net::detail::notified_or_abort(st_->send_ev);
  }
}

RecvStream::RecvStream(std::shared_ptr<ConnState> c, std::shared_ptr<Stream> s)
    : c_(std::move(c)), st_(std::move(s)) {}
RecvStream::RecvStream(RecvStream&&) noexcept = default;
// The stream held so far is stopped with code 0 before it is replaced, as in the destructor.
RecvStream& RecvStream::operator=(RecvStream&& o) noexcept {
  if (this != &o) {
    if (st_) stop(0);
    c_ = std::move(o.c_);
    st_ = std::move(o.st_);
  }
  return *this;
}
// Unread data is discarded and the peer is told to stop, unless the end was already read, in which
// case stop does nothing.
RecvStream::~RecvStream() {
  if (st_) stop(0);
}
int64_t RecvStream::id() const { return st_ ? st_->id : -1; }

// Returns the bytes copied, or nullopt at the end of the stream. Zero comes back only for an empty
// buf. Waiting happens outside the lock, so that cb_recv_stream_data can add data.
awaitable<std::optional<size_t>> RecvStream::read(std::span<uint8_t> buf) {
  for (;;) {
    {
      std::lock_guard lk(c_->mu);
      auto& s = *st_;
      if (s.read_stopped && !s.read_done) throw StreamError(StreamError::Kind::Closed, "stream stopped");
      // Comes before the buffered data: after a reset, bytes received but not yet read are no
      // longer delivered.
      if (s.reset_received)
        throw StreamError(StreamError::Kind::Reset,
                          "stream reset by peer (code " + std::to_string(s.reset_code) + ")",
                          s.reset_code);
      // Bytes before roff were read already and merely wait to be removed.
      size_t avail = s.rbuf.size() - s.roff;
      if (avail > 0 && !buf.empty()) {
        size_t n = std::min(avail, buf.size());
        std::memcpy(buf.data(), s.rbuf.data() + s.roff, n);
        s.roff += n;
        // Counterpart of the preauth_charge made when the bytes arrived.
        preauth_release(*c_, n);
        if (s.roff == s.rbuf.size()) {
          s.rbuf.clear();
          s.roff = 0;
        } else if (s.roff > (1u << 20) && s.roff * 2 > s.rbuf.size()) {
          // Compacts only when over 1 MiB was read and that is more than half the buffer, so fewer
          // bytes are moved than removed. With 3 MiB buffered and 1.6 MiB read, 1.4 MiB move.
          s.rbuf.erase(s.rbuf.begin(), s.rbuf.begin() + static_cast<ptrdiff_t>(s.roff));
          s.roff = 0;
        }
        // The receive windows grow by what the application reads, not by what arrives, so a slow
        // reader holds the sender back.
        if (!c_->is_closed() && !s.closed) {
          ngtcp2_conn_extend_max_stream_offset(c_->conn, s.id, n);
          ngtcp2_conn_extend_max_offset(c_->conn, n);
          // The writer sends the raised limits. While data comes in it runs
          // for every batch received anyway: it is woken from here only once
          // an eighth of a window was read, so that a sender that has used up
          // its window gets the room it waits for.
          s.credit += n;
          c_->read_credit += n;
          // With a stream window of 8 MiB, the writer is woken after 1 MiB was read. The counters
          // only time the wake; the limits themselves were raised above.
          if (s.credit >= c_->ts.stream_receive_window / 8 ||
              c_->read_credit >= c_->ts.receive_window / 8) {
            s.credit = 0;
            c_->read_credit = 0;
            c_->wake.notify_all();
          }
        } else if (!c_->is_closed()) {
          // A closed stream needs no window of its own, but its bytes still count against the
          // connection's.
          ngtcp2_conn_extend_max_offset(c_->conn, n);
        }
        co_return n;
      }
      if (s.fin_received && avail == 0) {
        // Recorded so that the handle's later stop has nothing to do and tells the peer nothing.
        s.read_done = true;
        co_return std::nullopt;
      }
      // Comes after the data and the end of the stream, so what arrived before the connection was
      // lost can still be read.
      if (c_->is_closed()) throw lost(*c_);
      if (buf.empty()) co_return 0;
    }
    co_await ::mavu_net::detail::notified_or_abort(st_->readable);
  }
}

// Fills buf completely or throws. If 8 bytes are wanted and the stream ends after 5, the
// FinishedEarly error carries 5. An empty buf returns at once without looking at the stream.
awaitable<void> RecvStream::read_exact(std::span<uint8_t> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    auto n = co_await read(buf.subspan(got));
    if (!n)
      throw StreamError(StreamError::Kind::FinishedEarly,
                        "stream finished early (" + std::to_string(got) + " bytes read)", 0, got);
    got += *n;
  }
}

awaitable<Bytes> RecvStream::read_to_end(size_t limit) {
  Bytes out;
  uint8_t tmp[16384];
  for (;;) {
    auto n = co_await read(tmp);
    if (!n) co_return out;
    // Checked before appending, so out never grows past limit; a stream of exactly limit bytes is
    // accepted.
    if (out.size() + *n > limit)
      throw StreamError(StreamError::Kind::Closed, "stream longer than " + std::to_string(limit) + " bytes");
    out.insert(out.end(), tmp, tmp + *n);
  }
}

// Gives up reading: the buffer is dropped, and data that still arrives is discarded by
// cb_recv_stream_data, which keeps the windows open.
void RecvStream::stop(uint64_t code) {
  if (!st_) return;
  std::lock_guard lk(c_->mu);
  auto& s = *st_;
  if (s.read_stopped || s.read_done) return;
  s.read_stopped = true;
  bool ended = s.fin_received || s.reset_received;
  size_t unread = s.rbuf.size() - s.roff;
  s.rbuf.clear();
  s.roff = 0;
  preauth_release(*c_, unread);
  if (!c_->is_closed()) {
    // The dropped bytes will never be read, so their share of the connection window is returned
    // here; otherwise the other streams would be left with less room.
    if (unread) ngtcp2_conn_extend_max_offset(c_->conn, unread);
    // Once the end or a reset has arrived the peer sends nothing more, so there is no one to ask
    // to stop.
    if (!ended && !s.closed) ngtcp2_conn_shutdown_stream_read(c_->conn, s.id, code);
    c_->wake.notify_all();
  }
  // A read still waiting wakes up, finds read_stopped and throws.
  s.readable.notify_all();
}

std::shared_ptr<framing::Budget> RecvStream::frame_budget() const {
  if (!c_) return nullptr;
  std::lock_guard lk(c_->mu);
  return c_->frame_budget;
}

// ------------------------------------------------------------------ connection

uint64_t Connection::id() const { return c_->serial; }
bool Connection::is_server() const { return c_->server; }

namespace {

// Local counterpart of cb_stream_open, called with mu held. The stream must be in the map before
// mu is released, because the callbacks look it up there by id.
std::shared_ptr<Stream> new_local_stream(ConnState& c, int64_t id, bool bidi) {
  auto s = std::make_shared<Stream>();
  s->id = id;
  s->bidi = bidi;
  s->local = true;
  s->has_send = true;
  c.streams[id] = s;
  return s;
}

}  // namespace

// Waits while the peer's stream limit is used up. Both cb_extend_streams and the closing of the
// connection notify streams_ev, and the loop then tries again or throws.
awaitable<std::pair<SendStream, RecvStream>> Connection::open_bi() {
  for (;;) {
    {
      std::lock_guard lk(c_->mu);
      if (c_->is_closed()) throw c_->conn_error();
      int64_t id = -1;
      int rv = ngtcp2_conn_open_bidi_stream(c_->conn, &id, nullptr);
      if (rv == 0) {
        auto s = new_local_stream(*c_, id, true);
        // The two handles share one Stream, and each ends only its own direction when destroyed.
        co_return std::pair{SendStream(c_, s), RecvStream(c_, s)};
      }
      if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED)
        throw mavu_base::Error(std::string("open stream: ") + ngtcp2_strerror(rv));
    }
    co_await ::mavu_net::detail::notified_or_abort(c_->streams_ev);
  }
}

awaitable<SendStream> Connection::open_uni() {
  for (;;) {
    {
      std::lock_guard lk(c_->mu);
      if (c_->is_closed()) throw c_->conn_error();
      int64_t id = -1;
      int rv = ngtcp2_conn_open_uni_stream(c_->conn, &id, nullptr);
      if (rv == 0) {
        auto s = new_local_stream(*c_, id, false);
        // A local one-way stream has nothing to read. Marking that side as over keeps
        // cb_stream_close from recording an error code as a reset by the peer.
        s->read_stopped = true;
        s->read_done = true;
        co_return SendStream(c_, s);
      }
      if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED)
        throw mavu_base::Error(std::string("open stream: ") + ngtcp2_strerror(rv));
    }
    co_await ::mavu_net::detail::notified_or_abort(c_->streams_ev);
  }
}

// Streams are handed out in order of arrival. The queue is looked at before the closed state, so
// streams opened before the connection ended can still be accepted.
awaitable<std::pair<SendStream, RecvStream>> Connection::accept_bi() {
  for (;;) {
    {
      std::lock_guard lk(c_->mu);
      if (!c_->incoming_bi.empty()) {
        auto s = c_->incoming_bi.front();
        c_->incoming_bi.pop_front();
        co_return std::pair{SendStream(c_, s), RecvStream(c_, s)};
      }
      if (c_->is_closed()) throw c_->conn_error();
    }
    co_await ::mavu_net::detail::notified_or_abort(c_->accept_ev);
  }
}

awaitable<RecvStream> Connection::accept_uni() {
  for (;;) {
    {
      std::lock_guard lk(c_->mu);
      if (!c_->incoming_uni.empty()) {
        auto s = c_->incoming_uni.front();
        c_->incoming_uni.pop_front();
        // The peer's one-way stream gets no send handle; cb_stream_open left has_send false for
        // it.
        co_return RecvStream(c_, s);
      }
      if (c_->is_closed()) throw c_->conn_error();
    }
    co_await ::mavu_net::detail::notified_or_abort(c_->accept_ev);
  }
}

// Queues the datagram and returns without waiting. When the buffer is over its limit, older
// datagrams are dropped to make room.
void Connection::send_datagram(std::span<const uint8_t> data) {
  std::lock_guard lk(c_->mu);
  if (c_->is_closed())
    throw DatagramError(DatagramError::Kind::ConnectionLost,
                        "connection lost: " + c_->close_reason.value_or(CloseReason{}).to_string());
  if (c_->ts.datagram_send_buffer == 0)
    throw DatagramError(DatagramError::Kind::Disabled, "datagrams disabled");
  // Checked apart from the size, because max_dgram_locked returns nullopt for missing peer support
  // as well and the caller could not tell the two errors apart.
  auto* rp = ngtcp2_conn_get_remote_transport_params(c_->conn);
  if (!rp || rp->max_datagram_frame_size == 0)
    throw DatagramError(DatagramError::Kind::Unsupported, "datagrams unsupported by peer");
  auto mx = c_->max_dgram_locked();
  if (!mx || data.size() > *mx)
    throw DatagramError(DatagramError::Kind::TooLarge, "datagram too large: " +
                                                           std::to_string(data.size()));
  c_->dgram_out.emplace_back(data.begin(), data.end());
  c_->dgram_out_bytes += data.size();
  // With a limit of 1,000 and 600 and 300 bytes queued, adding 400 makes 1,300; the 600 go and 700
  // remain. The newest is kept even if it alone exceeds the limit.
  while (c_->dgram_out_bytes > c_->ts.datagram_send_buffer && c_->dgram_out.size() > 1) {
    c_->dgram_out_bytes -= c_->dgram_out.front().size();
    c_->dgram_out.pop_front();
    ++c_->stats.datagrams_dropped;
  }
  c_->wake.notify_all();
}

awaitable<Bytes> Connection::read_datagram() {
  for (;;) {
    {
      std::lock_guard lk(c_->mu);
      if (!c_->dgram_in.empty()) {
        Bytes d = std::move(c_->dgram_in.front());
        c_->dgram_in.pop_front();
        // The size is taken from d, since the queue's element has been moved from and removed.
        c_->dgram_in_bytes -= d.size();
        co_return d;
      }
      // Only after the queue is empty, so datagrams received before the close are still delivered.
      if (c_->is_closed()) throw c_->conn_error();
    }
    co_await ::mavu_net::detail::notified_or_abort(c_->dgram_ev);
  }
}

// The largest payload that fits both the path and the peer's frame limit. With a 1200-byte path
// and a 20-byte connection ID the overhead is 44, which leaves 1156 if the peer allows that much.
// The value can change with the path.
std::optional<size_t> Connection::max_datagram_size() const {
  std::lock_guard lk(c_->mu);
  if (c_->is_closed()) return std::nullopt;
  return c_->max_dgram_locked();
}

size_t Connection::datagram_send_buffer_space() const {
  std::lock_guard lk(c_->mu);
  // A single datagram larger than the buffer may be queued, so the difference is guarded against
  // wrapping below zero.
  return c_->ts.datagram_send_buffer > c_->dgram_out_bytes
             ? c_->ts.datagram_send_buffer - c_->dgram_out_bytes
             : 0;
}

ConnStats Connection::stats() const {
  std::lock_guard lk(c_->mu);
  ConnStats s = c_->stats;
  // The live values come from ngtcp2; without a connection object only the stored counters are
  // returned.
  if (c_->conn) {
    ngtcp2_conn_stat cs;
    ngtcp2_conn_get_conn_stat(c_->conn, &cs);
    s.smoothed_rtt = std::chrono::nanoseconds(cs.smoothed_rtt);
    s.latest_rtt = std::chrono::nanoseconds(cs.latest_rtt);
    // ngtcp2 reports UINT64_MAX until it has an RTT sample; that is shown as 0.
    s.min_rtt = std::chrono::nanoseconds(cs.min_rtt == UINT64_MAX ? 0 : cs.min_rtt);
    s.cwnd = cs.cwnd;
    s.bytes_in_flight = cs.bytes_in_flight;
    s.path_mtu = ngtcp2_conn_get_path_max_tx_udp_payload_size(c_->conn);
    s.packets_lost = c_->packets_lost_locked();
  }
  return s;
}

// Ends the limits for unauthenticated peers: the held bytes are given back, later stream data is
// no longer charged, and incoming datagrams may use the whole receive buffer.
void Connection::mark_authenticated() {
  std::lock_guard lk(c_->mu);
  preauth_release(*c_, c_->preauth_held);
  c_->preauth = false;
  release_unverified(*c_);
}

void Connection::set_frame_budget(std::shared_ptr<framing::Budget> budget) {
  std::lock_guard lk(c_->mu);
  c_->frame_budget = std::move(budget);
}

std::shared_ptr<framing::Budget> Connection::frame_budget() const {
  std::lock_guard lk(c_->mu);
  return c_->frame_budget;
}

// The code and reason are sent as an application error. Only the first close counts: close_locked
// returns at once when the connection is already closing, so the earlier reason stands.
void Connection::close(uint64_t code, std::string_view reason) {
  std::lock_guard lk(c_->mu);
  c_->close_locked({CloseReason::Kind::LocallyClosed, code, std::string(reason)}, true, code, reason);
}

// state_ev is also notified when the handshake completes, so a wake alone proves nothing and the
// reason is checked again.
awaitable<CloseReason> Connection::closed() const {
  for (;;) {
    {
      std::lock_guard lk(c_->mu);
      if (c_->close_reason) co_return *c_->close_reason;
    }
    co_await ::mavu_net::detail::notified_or_abort(c_->state_ev);
  }
}

std::optional<CloseReason> Connection::close_reason() const {
  std::lock_guard lk(c_->mu);
  return c_->close_reason;
}

std::optional<Bytes> Connection::peer_certificate() const {
  std::lock_guard lk(c_->mu);
  return mavu_crypto::peer_cert_der(c_->tls);
}

std::optional<std::array<uint8_t, 32>> Connection::peer_pubkey() const {
  std::lock_guard lk(c_->mu);
  return mavu_crypto::peer_pubkey(c_->tls);
}

std::optional<std::string> Connection::alpn() const {
  std::lock_guard lk(c_->mu);
  auto a = mavu_crypto::negotiated_alpn(c_->tls);
  if (!a) return std::nullopt;
  return std::string(a->begin(), a->end());
}

// Throws until the handshake is over, and also when the export itself fails. The size of out sets
// how many bytes are derived.
Bytes Connection::exporter(std::string_view label, std::span<const uint8_t> context, size_t len) const {
  std::lock_guard lk(c_->mu);
  Bytes out(len);
  if (c_->phase == Phase::Handshake || !mavu_crypto::export_keying_material(c_->tls, label, context, out))
    throw mavu_base::Error("no keying material");
  return out;
}

SocketAddr Connection::remote_address() const {
  std::lock_guard lk(c_->mu);
  return c_->last_remote;
}

}  // namespace mavu_net::quic

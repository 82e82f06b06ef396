// The write loop of one connection: datagrams first, then stream data in
// round-robin order, one stream frame per turn, many packets per round; and
// the connection's writer task, which runs the rounds, the timers and the
// close.
#include "mavu_base/gcc_warnings.hpp"
// g++ 12 pairs the operator delete of Asio's coroutine frames with the
// aligned_alloc it inlines from their operator new, a false positive; the
// region starts before the includes, whose coroutines it covers too.
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")

#include <sys/socket.h>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstring>

#include "mavu_rt/select.hpp"
#include "mavu_rt/task.hpp"
#include "quic/endpoint_state.hpp"

namespace asio = boost::asio;
namespace rt = mavu_rt;

namespace mavu_net::quic::detail {

namespace {
constexpr size_t kMaxPacketsPerRound = 64;
constexpr size_t kHandshakePacketsPerRound = 4;

void advance(Stream& s, size_t n, bool fin) {
  s.sent += n;
  while (n > 0 && s.cursor_chunk < s.chunks.size()) {
    auto& ch = s.chunks[s.cursor_chunk];
    size_t left = ch.data.size() - s.cursor_off;
    size_t take = std::min(left, n);
    s.cursor_off += take;
    n -= take;
    if (s.cursor_off == ch.data.size()) {
      ++s.cursor_chunk;
      s.cursor_off = 0;
    }
  }
  if (fin && s.sent == s.written) s.fin_sent = true;
}

bool wants_send(const Stream& s) {
  if (s.closed || s.reset_sent || s.stopped_by_peer || s.blocked) return false;
  return s.sent < s.written || (s.fin_requested && !s.fin_sent);
}

void drop_front_datagram(ConnState& c) {
  c.dgram_out_bytes -= c.dgram_out.front().size();
  c.dgram_out.pop_front();
  ++c.stats.datagrams_dropped;
}
}  // namespace

uint64_t now_ns() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

bool write_round(ConnState& c, Bytes& buf, size_t max_udp, std::vector<Packet>& pkts) {
  ngtcp2_conn* conn = c.conn;
  const auto ts = now_ns();
  size_t quantum = ngtcp2_conn_get_send_quantum(conn);
  size_t max_pkts = std::min(kMaxPacketsPerRound, std::max<size_t>(2, quantum / 1200 + 1));
  max_pkts = std::min(max_pkts, buf.size() / max_udp);
  size_t off = 0;
  bool dgram_blocked = false;
  int dgram_misses = 0;
  bool conn_blocked = false;
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};

  // The path rarely changes within a round: its address is converted once.
  sockaddr_storage last_sa{};
  socklen_t last_len = 0;
  SocketAddr last_dst;
  auto push_packet = [&](size_t n) {
    const auto len = static_cast<socklen_t>(ps.path.remote.addrlen);
    if (len != last_len || len > sizeof last_sa || std::memcmp(&last_sa, ps.path.remote.addr, len) != 0) {
      last_dst = SocketAddr::from_sockaddr(ps.path.remote.addr, ps.path.remote.addrlen)
                     .value_or(c.last_remote);
      last_len = len <= sizeof last_sa ? len : 0;
      if (last_len) std::memcpy(&last_sa, ps.path.remote.addr, last_len);
    }
    pkts.push_back({off, n, last_dst, static_cast<uint8_t>(pi.ecn & 3)});
    off += n;
    ++c.stats.packets_sent;
  };
  auto fatal = [&](ngtcp2_ssize rv) {
    uint64_t code = ngtcp2_err_infer_quic_transport_error_code(static_cast<int>(rv));
    c.close_locked({CloseReason::Kind::TransportError, code, ngtcp2_strerror(static_cast<int>(rv))},
                   false, code, "");
  };

  while (pkts.size() < max_pkts) {
    uint8_t* dest = buf.data() + off;

    if (!dgram_blocked && !c.dgram_out.empty()) {
      auto& d = c.dgram_out.front();
      ngtcp2_vec v{d.data(), d.size()};
      int accepted = 0;
      // Its id is the number of the packet it goes in (see the loss count).
      auto nwrite = ngtcp2_conn_writev_datagram(conn, &ps.path, &pi, dest, max_udp, &accepted,
                                                NGTCP2_WRITE_DATAGRAM_FLAG_MORE, c.stats.packets_sent,
                                                &v, 1, ts);
      if (accepted) {
        c.dgram_out_bytes -= d.size();
        c.dgram_out.pop_front();
        dgram_misses = 0;
      }
      if (nwrite == NGTCP2_ERR_WRITE_MORE) continue;
      if (nwrite == NGTCP2_ERR_INVALID_ARGUMENT) {  // larger than the peer takes
        drop_front_datagram(c);
        continue;
      }
      if (nwrite == NGTCP2_ERR_INVALID_STATE) {  // the peer takes no datagrams
        while (!c.dgram_out.empty()) drop_front_datagram(c);
        continue;
      }
      if (nwrite < 0) {
        fatal(nwrite);
        return false;
      }
      if (nwrite == 0) {
        // Nothing written at all: either the datagram no longer fits the
        // path (it would never go: drop it, never spin on it) or the window
        // is full (stream data and acknowledgements may still go).
        auto mx = c.max_dgram_locked();
        if (!accepted && (!mx || c.dgram_out.empty() || c.dgram_out.front().size() > *mx)) {
          if (!c.dgram_out.empty()) drop_front_datagram(c);
          continue;
        }
        dgram_blocked = true;
        continue;
      }
      push_packet(static_cast<size_t>(nwrite));
      if (!accepted && ++dgram_misses >= 2) {
        // Twice not taken in a packet of its own: too large now, or no room.
        auto mx = c.max_dgram_locked();
        if (!mx || c.dgram_out.front().size() > *mx)
          drop_front_datagram(c);
        else
          dgram_blocked = true;
        dgram_misses = 0;
      }
      continue;
    }

    Stream* s = nullptr;
    if (!conn_blocked) {
      while (!c.ready.empty()) {
        auto it = c.streams.find(c.ready.front());
        if (it == c.streams.end() || !wants_send(*it->second)) {
          if (it != c.streams.end()) it->second->in_ready = false;
          c.ready.pop_front();
          continue;
        }
        s = it->second.get();
        break;
      }
    }
    int64_t sid = -1;
    ngtcp2_vec vecs[4];
    size_t nvec = 0;
    uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
    if (s) {
      sid = s->id;
      size_t total = 0;
      size_t ci = s->cursor_chunk, co = s->cursor_off;
      while (nvec < 4 && ci < s->chunks.size() && total < 65536) {
        auto& ch = s->chunks[ci];
        vecs[nvec].base = ch.data.data() + co;
        vecs[nvec].len = ch.data.size() - co;
        total += vecs[nvec].len;
        ++nvec;
        ++ci;
        co = 0;
      }
      if (s->fin_requested && s->sent + total == s->written) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    }
    ngtcp2_ssize ndatalen = -1;
    auto nwrite = ngtcp2_conn_writev_stream(conn, &ps.path, &pi, dest, max_udp, &ndatalen, flags,
                                            sid, vecs, nvec, ts);
    auto rotate = [&] {
      if (wants_send(*s)) {
        s->queued_priority = s->priority;
        c.ready.rotate_front(s->priority);
      } else {
        c.ready.pop_front();
        s->in_ready = false;
      }
    };
    if (nwrite < 0) {
      if (nwrite == NGTCP2_ERR_WRITE_MORE) {
        advance(*s, static_cast<size_t>(ndatalen), flags & NGTCP2_WRITE_STREAM_FLAG_FIN);
        rotate();
        continue;
      }
      if (nwrite == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
        if (ngtcp2_conn_get_max_data_left(conn) == 0) {
          conn_blocked = true;
        } else {
          s->blocked = true;
          s->in_ready = false;
          c.ready.pop_front();
        }
        continue;
      }
      if (nwrite == NGTCP2_ERR_STREAM_SHUT_WR || nwrite == NGTCP2_ERR_STREAM_NOT_FOUND) {
        // Not reset here: the peer stopped it (its code comes with the close).
        if (!s->reset_sent) s->stopped_by_peer = true;
        s->send_ev.notify_all();
        s->in_ready = false;
        c.ready.pop_front();
        c.release_send(*s);
        continue;
      }
      fatal(nwrite);
      return false;
    }
    if (s && ndatalen >= 0) {
      advance(*s, static_cast<size_t>(ndatalen), flags & NGTCP2_WRITE_STREAM_FLAG_FIN);
      rotate();
    }
    if (nwrite == 0) break;
    push_packet(static_cast<size_t>(nwrite));
  }
  if (!pkts.empty()) ngtcp2_conn_update_pkt_tx_time(conn, ts);
  return pkts.size() >= max_pkts;
}

void EndpointState::start_writer(std::shared_ptr<ConnState> c) {
  auto task = rt::spawn_on(strand, run_writer(shared_from_this(), std::move(c)));
  std::lock_guard lk(mu);
  // Each finished check takes the task's lock: sweep when the list has
  // doubled, not for every new connection of a flood.
  if (writers.size() >= 2 * writers_swept + 16) sweep_writers_locked();
  writers.push_back(std::move(task));
}

void EndpointState::sweep_writers_locked() {
  std::erase_if(writers, [](const rt::JoinHandle<void>& h) { return h.is_finished(); });
  writers_swept = writers.size();
}

awaitable<void> EndpointState::run_writer(std::shared_ptr<EndpointState> self, std::shared_ptr<ConnState> c) {
  const size_t max_udp = std::max<size_t>(c->ts.mtu_upper_bound, NGTCP2_MAX_UDP_PAYLOAD_SIZE);
  // A handshake sends a few packets a round: a server's connection gets the
  // full buffer once its peer has finished, so a half-open one stays small.
  Bytes buf((c->server ? kHandshakePacketsPerRound : kMaxPacketsPerRound) * max_udp);
  std::vector<Packet> pkts;
  pkts.reserve(kMaxPacketsPerRound);
  auto send_all = [&](bool& ok) -> awaitable<void> {
    size_t i = 0;
    while (i < pkts.size()) {
      size_t j = i + 1;
      // At most one UDP datagram's payload per batch: a larger one fails
      // (EMSGSIZE) as a whole.
      size_t segs = c->ts.allow_gso ? self->mux->max_transmit_segments(pkts[i].len, pkts[i].dst) : 1;
      size_t total = pkts[i].len;
      while (j < pkts.size() && j - i < segs && pkts[j].dst == pkts[i].dst &&
             pkts[j].ecn == pkts[i].ecn && pkts[j - 1].len == pkts[i].len &&
             pkts[j].len <= pkts[i].len && pkts[j].off == pkts[j - 1].off + pkts[j - 1].len) {
        total += pkts[j].len;
        ++j;
      }
      mux::Transmit t;
      t.dst = pkts[i].dst;
      t.ecn = pkts[i].ecn;
      t.bytes = std::span<const uint8_t>(buf.data() + pkts[i].off, total);
      if (j - i > 1) t.segment_size = pkts[i].len;
      for (;;) {
        auto ec = self->mux->try_send(t);
        if (ec != std::errc::resource_unavailable_try_again) break;
        co_await rt::select(rt::on::task(self->mux->writable()), rt::on::notified(c->state_ev));
        std::lock_guard lk(c->mu);
        if (c->phase == ConnState::Phase::Done) {
          ok = false;
          co_return;
        }
      }
      i = j;
    }
    ok = true;
  };

  for (;;) {
    pkts.clear();
    ngtcp2_tstamp expiry = UINT64_MAX;
    bool more = false;
    bool closing_send = false;
    ConnState::Phase phase;
    {
      std::lock_guard lk(c->mu);
      phase = c->phase;
      if (phase == ConnState::Phase::Closing || phase == ConnState::Phase::Draining) {
        if (c->close_pkt_pending && !c->close_pkt.empty()) {
          std::memcpy(buf.data(), c->close_pkt.data(), c->close_pkt.size());
          pkts.push_back({0, c->close_pkt.size(), c->last_remote, 0});
          c->close_pkt_pending = false;
          closing_send = true;
        }
      } else if (phase < ConnState::Phase::Closing) {
        auto ts = now_ts();
        if (ngtcp2_conn_get_expiry(c->conn) <= ts) {
          int rv = ngtcp2_conn_handle_expiry(c->conn, ts);
          if (rv == NGTCP2_ERR_IDLE_CLOSE || rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
            c->finish_close({CloseReason::Kind::TimedOut, 0,
                             rv == NGTCP2_ERR_IDLE_CLOSE ? "idle time-out" : "handshake time-out"},
                            ConnState::Phase::Draining);
          } else if (rv != 0) {
            uint64_t code = ngtcp2_err_infer_quic_transport_error_code(rv);
            c->close_locked({CloseReason::Kind::TransportError, code, ngtcp2_strerror(rv)},
                            false, code, "");
          }
        }
      }
      // An unauthenticated peer gets no more than it needs to authenticate.
      if (c->server && c->handshake_done && !c->preauth && buf.size() < kMaxPacketsPerRound * max_udp)
        buf.resize(kMaxPacketsPerRound * max_udp);
      // Nothing can be written before the version is negotiated (the
      // ClientHello may span Initials): ngtcp2 asserts on it.
      if (c->phase < ConnState::Phase::Closing &&
          (!c->server || ngtcp2_conn_get_negotiated_version(c->conn) != 0)) {
        more = write_round(*c, buf, max_udp, pkts);
        expiry = ngtcp2_conn_get_expiry(c->conn);
      } else if (c->phase < ConnState::Phase::Closing) {
        expiry = ngtcp2_conn_get_expiry(c->conn);
      } else if (!closing_send) {
        phase = c->phase;
      }
      for (auto& p : pkts) {
        c->stats.udp_tx_bytes += p.len;
        ++c->stats.udp_tx_datagrams;
      }
    }
    if (!pkts.empty()) {
      bool ok = true;
      co_await send_all(ok);
      if (!ok) break;
    }
    {
      std::lock_guard lk(c->mu);
      phase = c->phase;
    }
    if (phase >= ConnState::Phase::Closing) {
      if (closing_send) continue;
      // A half-open connection whose slot went to a newcomer keeps nothing.
      {
        std::lock_guard lk(c->mu);
        if (c->evicted) break;
      }
      // A closed endpoint no longer reads: nothing to linger for.
      {
        std::lock_guard lk(self->mu);
        if (self->closed) break;
      }
      // Linger 3 PTO for the peer's last packets, answering with the close.
      ngtcp2_duration pto;
      {
        std::lock_guard lk(c->mu);
        pto = ngtcp2_conn_get_pto(c->conn);
      }
      auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(3 * pto);
      // A closed endpoint no longer reads: nothing to linger for.
    auto endpoint_closed = [&] {
      std::lock_guard lk(self->mu);
      return self->closed;
    };
    while (!endpoint_closed() && std::chrono::steady_clock::now() < until) {
        // ngtcp2 runs on the steady clock, so its timers do too.
        co_await rt::select(rt::on::notified(c->wake), rt::on::sleep_until(mavu_base::Clock::system(), until));
        Bytes again;
        {
          std::lock_guard lk(c->mu);
          if (c->close_pkt_pending && !c->close_pkt.empty()) {
            again = c->close_pkt;
            c->close_pkt_pending = false;
          }
        }
        if (!again.empty()) {
          mux::Transmit t;
          t.dst = c->last_remote;
          t.bytes = again;
          self->mux->try_send(t);
        }
      }
      break;
    }
    if (more) {
      // Let the receive side and other connections in between rounds.
      co_await asio::post(self->strand, asio::use_awaitable);
      continue;
    }
    if (expiry == UINT64_MAX) {
      co_await c->wake.notified();
    } else {
      auto now = now_ts();
      auto d = std::chrono::nanoseconds(expiry > now ? expiry - now : 0);
      co_await rt::select(rt::on::notified(c->wake), rt::on::sleep(mavu_base::Clock::system(), d));
    }
  }
  bool never_opened = false;
  std::optional<CloseReason> why;
  SocketAddr remote;
  {
    std::lock_guard lk(c->mu);
    c->phase = ConnState::Phase::Done;
    c->state_ev.notify_all();
    self->preauth_release(*c, c->preauth_held);
    c->preauth = false;
    never_opened = c->server && !c->handshake_done;
    why = c->close_reason;
    remote = c->last_remote;
  }
  self->release_half_open(*c);
  self->release_unverified(*c);
  self->forget(c, c->cids);
  if (never_opened) {
    std::function<void(const SocketAddr&, const CloseReason&)> failed;
    {
      std::lock_guard lk(self->mu);
      failed = self->watch.failed;
    }
    if (failed) failed(remote, why.value_or(CloseReason{}));
  }
}

}  // namespace mavu_net::quic::detail

MAVU_GCC_IGNORE_END

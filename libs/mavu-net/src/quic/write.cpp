// The write loop of one connection: datagrams first, then stream data in
// round-robin order, one stream frame per turn, many packets per round.
#include <sys/socket.h>

#include <cstring>

#include "quic/state.hpp"

namespace mavu_net::quic::detail {

namespace {
constexpr size_t kMaxPacketsPerRound = 64;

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

}  // namespace mavu_net::quic::detail

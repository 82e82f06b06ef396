// A connection's state changes with its mu held: closing, statistics, the
// ready list and the send buffers.
#include "quic/endpoint_state.hpp"

namespace mavu_net::quic::detail {

ConnState::~ConnState() {
  if (conn) ngtcp2_conn_del(conn);
  // Whatever ngtcp2 lost track of goes with its connection.
  arena.release();
  if (tls) gnutls_deinit(tls);
}

ConnectionError ConnState::conn_error() const {
  return ConnectionError(close_reason.value_or(CloseReason{}));
}

void ConnState::finish_close(CloseReason r, Phase next) {
  if (phase >= Phase::Closing) return;
  phase = next;
  // A closing connection no longer counts against the admission bounds.
  if (server) release_unverified(*this);
  close_reason = std::move(r);
  for (auto& [id, s] : streams) {
    s->readable.notify_all();
    s->send_ev.notify_all();
  }
  ready.clear();
  state_ev.notify_all();
  accept_ev.notify_all();
  dgram_ev.notify_all();
  space_ev.notify_all();
  streams_ev.notify_all();
  wake.notify_all();
}

void ConnState::close_locked(CloseReason r, bool app, uint64_t code, std::string_view reason) {
  if (phase >= Phase::Closing) return;
  close_pkt.assign(NGTCP2_MAX_UDP_PAYLOAD_SIZE, 0);
  ngtcp2_ssize n = -1;
  if (server && ngtcp2_conn_get_negotiated_version(conn) == 0) {
    // ngtcp2 cannot write for a connection whose version was never
    // negotiated (its ClientHello failed): the close goes out as a stateless
    // Initial under the client's keys.
    ngtcp2_cid dcid, scid;
    ngtcp2_cid_init(&dcid, peer_scid.data(), peer_scid.size());
    ngtcp2_cid_init(&scid, odcid.data(), odcid.size());
    if (!app)
      n = ngtcp2_crypto_write_connection_close(close_pkt.data(), close_pkt.size(), NGTCP2_PROTO_VER_V1,
                                               &dcid, &scid, code, nullptr, 0);
  } else {
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    auto* rp = reinterpret_cast<const uint8_t*>(reason.data());
    if (app)
      ngtcp2_connection_close_error_set_application_error(&ccerr, code, rp, reason.size());
    else
      ngtcp2_connection_close_error_set_transport_error(&ccerr, code, rp, reason.size());
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    n = ngtcp2_conn_write_connection_close(conn, &ps.path, &pi, close_pkt.data(), close_pkt.size(),
                                           &ccerr, now_ts());
  }
  if (n > 0) {
    close_pkt.resize(static_cast<size_t>(n));
    close_pkt_pending = true;
  } else {
    close_pkt.clear();
  }
  finish_close(std::move(r), Phase::Closing);
}

void ConnState::update_stats_locked() {
  ngtcp2_conn_stat cs;
  ngtcp2_conn_get_conn_stat(conn, &cs);
  if (cs.congestion_recovery_start_ts != UINT64_MAX &&
      cs.congestion_recovery_start_ts != last_recovery_ts) {
    ++stats.congestion_events;
    last_recovery_ts = cs.congestion_recovery_start_ts;
  }
}

uint64_t ConnState::packets_lost_locked() const {
  uint64_t n = lost_closed_streams + lost_dgram_packets;
  for (const auto& [id, s] : streams) n += ngtcp2_conn_get_stream_loss_count(conn, id);
  return n;
}

std::optional<size_t> ConnState::max_dgram_locked() const {
  if (ts.datagram_send_buffer == 0) return std::nullopt;
  auto* rp = ngtcp2_conn_get_remote_transport_params(conn);
  if (!rp || rp->max_datagram_frame_size == 0) return std::nullopt;
  size_t mtu = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn);
  size_t dcid = ngtcp2_conn_get_dcid(conn)->datalen;
  // short header (1 + DCID + packet number 4) + AEAD tag 16 + frame type 1 + length 2
  size_t overhead = 1 + dcid + 4 + 16 + 1 + 2;
  size_t path = mtu > overhead ? mtu - overhead : 0;
  // The frame limit counts the frame type and length too.
  size_t frame = rp->max_datagram_frame_size > 3 ? rp->max_datagram_frame_size - 3 : 0;
  return std::min(path, frame);
}

void ConnState::mark_ready(Stream& s) {
  if (s.in_ready || s.blocked || s.closed || s.reset_sent || s.stopped_by_peer) return;
  bool has_data = s.sent < s.written || (s.fin_requested && !s.fin_sent);
  if (!has_data) return;
  s.in_ready = true;
  s.queued_priority = s.priority;
  ready.push_back(s.priority, s.id);
  wake.notify_all();
}

void ConnState::release_send(Stream& s) {
  for (auto& ch : s.chunks) {
    buffered -= ch.data.size();
    recycle(std::move(ch.data));
  }
  if (!s.chunks.empty()) {
    trim_spare();
    space_ev.notify_all();
  }
  s.chunks.clear();
  s.cursor_chunk = 0;
  s.cursor_off = 0;
}

}  // namespace mavu_net::quic::detail

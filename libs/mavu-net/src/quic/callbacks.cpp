// The ngtcp2 callbacks: a connection's streams, datagrams, IDs and handshake
// as ngtcp2 reports them, all with the connection's mu held.
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <cstdarg>
#include <cstdio>

#include "mavu_base/log.hpp"
#include "quic/endpoint_state.hpp"

namespace mavu_net::quic::detail {

ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) {
  return static_cast<ConnState*>(ref->user_data)->conn;
}

namespace {

ConnState* st_of(void* user_data) { return static_cast<ConnState*>(user_data); }

void cb_rand(uint8_t* dest, size_t len, const ngtcp2_rand_ctx*) { random_fill(dest, len); }

int cb_get_new_cid(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t cidlen, void* ud) {
  auto* c = st_of(ud);
  Bytes id = make_cid();
  id.resize(cidlen);
  if (cidlen > 0) id[0] |= 0x80;
  if (cidlen > 3) id[3] |= 0x80;
  ngtcp2_cid_init(cid, id.data(), id.size());
  random_fill(token, NGTCP2_STATELESS_RESET_TOKENLEN);
  c->cids.push_back(id);
  if (auto ep = c->ep.lock()) ep->add_cid(id, c->shared_from_this());
  return 0;
}

int cb_remove_cid(ngtcp2_conn*, const ngtcp2_cid* cid, void* ud) {
  auto* c = st_of(ud);
  if (auto ep = c->ep.lock()) ep->remove_cid(cid->data, cid->datalen);
  return 0;
}

int cb_handshake_completed(ngtcp2_conn*, void* ud) {
  auto* c = st_of(ud);
  if (c->phase == ConnState::Phase::Handshake) c->phase = ConnState::Phase::Open;
  c->handshake_done = true;
  c->state_ev.notify_all();
  if (c->server) {
    if (auto ep = c->ep.lock()) {
      ep->release_half_open(*c);
      auto self = c->shared_from_this();
      // Its lock is held here: the connection that makes room is closed later.
      auto [victim, why] = ep->enlist_unverified(self);
      if (victim) ep->close_later(std::move(victim), why);
      {
        std::lock_guard lk(ep->mu);
        ep->accepted.push_back(std::move(self));
      }
      ep->accept_ev.notify_all();
    }
  }
  return 0;
}

// A plain pointer: the map holds the stream while the callback runs.
Stream* stream_for(ConnState* c, int64_t id) {
  auto it = c->streams.find(id);
  return it != c->streams.end() ? it->second.get() : nullptr;
}

int cb_stream_open(ngtcp2_conn* conn, int64_t id, void* ud) {
  auto* c = st_of(ud);
  auto s = std::make_shared<Stream>();
  s->id = id;
  s->bidi = ngtcp2_is_bidi_stream(id);
  s->local = ngtcp2_conn_is_local_stream(conn, id);
  s->has_send = s->bidi;
  c->streams[id] = s;
  (s->bidi ? c->incoming_bi : c->incoming_uni).push_back(s);
  c->accept_ev.notify_all();
  return 0;
}

int cb_recv_stream_data(ngtcp2_conn* conn, uint32_t flags, int64_t id, uint64_t, const uint8_t* data,
                        size_t len, void* ud, void*) {
  auto* c = st_of(ud);
  auto s = stream_for(c, id);
  if (!s || s->read_stopped) {
    // Nobody reads it: keep the windows open anyway.
    ngtcp2_conn_extend_max_stream_offset(conn, id, len);
    ngtcp2_conn_extend_max_offset(conn, len);
    return 0;
  }
  if (s->roff > 0 && s->roff == s->rbuf.size()) {
    s->rbuf.clear();
    s->roff = 0;
  }
  // A reader waits only on an empty buffer: wake it when data starts (the
  // wake is kept when it is not waiting yet) or the stream ends, not for
  // every packet of a run.
  if (c->preauth) {
    auto ep = c->ep.lock();
    if (ep && !ep->preauth_charge(*c, len)) return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  const bool was_empty = s->rbuf.size() == s->roff;
  s->rbuf.insert(s->rbuf.end(), data, data + len);
  const bool fin = flags & NGTCP2_STREAM_DATA_FLAG_FIN;
  if (fin) s->fin_received = true;
  if (was_empty || fin) s->readable.notify_all();
  return 0;
}

int cb_acked(ngtcp2_conn*, int64_t id, uint64_t offset, uint64_t len, void* ud, void*) {
  auto* c = st_of(ud);
  auto s = stream_for(c, id);
  if (!s) return 0;
  s->acked = std::max(s->acked, offset + len);
  bool freed = false;
  while (!s->chunks.empty() && s->chunks.front().start + s->chunks.front().data.size() <= s->acked) {
    c->buffered -= s->chunks.front().data.size();
    c->recycle(std::move(s->chunks.front().data));
    s->chunks.pop_front();
    if (s->cursor_chunk > 0) --s->cursor_chunk;
    freed = true;
  }
  if (freed) {
    c->trim_spare();
    c->space_ev.notify_all();
  }
  if (s->fin_sent && s->acked >= s->written) s->send_ev.notify_all();
  return 0;
}

int cb_stream_close(ngtcp2_conn* conn, uint32_t flags, int64_t id, uint64_t code, void* ud, void*) {
  auto* c = st_of(ud);
  auto s = stream_for(c, id);
  if (!s) return 0;
  s->closed = true;
  // ngtcp2 0.12.1 reports a peer's STOP_SENDING only through the stream's
  // close (it resets the send side with the peer's code by itself).
  bool send_done = s->fin_sent && s->acked >= s->written;
  if (s->has_send && !send_done && !s->reset_sent &&
      (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET)) {
    s->stopped_by_peer = true;
    s->stop_code = code;
  }
  if (!s->fin_received && !s->reset_received && !s->read_stopped &&
      (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET)) {
    s->reset_received = true;
    s->reset_code = code;
  }
  c->release_send(*s);
  s->readable.notify_all();
  s->send_ev.notify_all();
  // The stream limits bound the peer's streams open at once: ngtcp2 0.12.1
  // raises them only when told, so each ended stream of the peer's makes
  // room for another (or a connection takes 100 of them in its whole life).
  if (!s->local) {
    if (s->bidi) {
      ngtcp2_conn_extend_max_streams_bidi(conn, 1);
    } else {
      ngtcp2_conn_extend_max_streams_uni(conn, 1);
    }
  }
  // ngtcp2 forgets the stream's count once this returns.
  c->lost_closed_streams += ngtcp2_conn_get_stream_loss_count(conn, id);
  c->streams.erase(id);
  return 0;
}

int cb_stream_reset(ngtcp2_conn*, int64_t id, uint64_t, uint64_t code, void* ud, void*) {
  auto* c = st_of(ud);
  if (auto s = stream_for(c, id)) {
    s->reset_received = true;
    s->reset_code = code;
    s->readable.notify_all();
  }
  return 0;
}

int cb_extend_streams(ngtcp2_conn*, uint64_t, void* ud) {
  st_of(ud)->streams_ev.notify_all();
  return 0;
}

int cb_extend_stream_data(ngtcp2_conn*, int64_t id, uint64_t, void* ud, void*) {
  auto* c = st_of(ud);
  if (auto s = stream_for(c, id)) {
    s->blocked = false;
    c->mark_ready(*s);
  }
  return 0;
}

int cb_recv_datagram(ngtcp2_conn*, uint32_t, const uint8_t* data, size_t len, void* ud) {
  auto* c = st_of(ud);
  if (c->ts.datagram_receive_buffer == 0) return 0;
  ++c->stats.datagrams_received;
  c->dgram_in.emplace_back(data, data + len);
  c->dgram_in_bytes += len;
  size_t limit = c->ts.datagram_receive_buffer;
  if (c->preauth) {
    if (auto ep = c->ep.lock()) limit = std::min(limit, ep->cfg.handshake_limits.preauth_datagram_bytes);
  }
  // Over the buffer: the oldest go first.
  while (c->dgram_in_bytes > limit && c->dgram_in.size() > 1) {
    c->dgram_in_bytes -= c->dgram_in.front().size();
    c->dgram_in.pop_front();
  }
  c->dgram_ev.notify_all();
  return 0;
}

int cb_stateless_reset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*, void* ud) {
  auto* c = st_of(ud);
  c->finish_close({CloseReason::Kind::Reset, 0, "stateless reset"}, ConnState::Phase::Draining);
  return 0;
}

int cb_path_validation(ngtcp2_conn*, uint32_t, const ngtcp2_path* path,
                       ngtcp2_path_validation_result res, void*) {
  auto remote = mux::canonical(from_ngaddr(path->remote));
  if (res != NGTCP2_PATH_VALIDATION_RESULT_SUCCESS) {
    MAVU_DEBUG(kTarget, "path validation failed", {{"remote", remote.to_string()}});
  }
  return 0;
}

// Packets of ours that loss detection declared lost. ngtcp2 0.12.1 counts
// them only per stream (packets with that stream's data) and reports lost
// datagrams one frame at a time: the datagram id is the number of the packet
// it went out in, so the frames of one packet count once.
int cb_lost_datagram(ngtcp2_conn*, uint64_t dgram_id, void* ud) {
  auto* c = st_of(ud);
  if (dgram_id != c->last_lost_dgram_packet) {
    c->last_lost_dgram_packet = dgram_id;
    ++c->lost_dgram_packets;
  }
  return 0;
}

}  // namespace

// Asked for with the trace switch only: ngtcp2 formats an event for every
// packet and frame.
void cb_qlog(void*, uint32_t, const void* data, size_t len) {
  std::fwrite(data, 1, len, stderr);
}

void trace_printf(void*, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputc('\n', stderr);
}

ngtcp2_callbacks make_callbacks(bool server) {
  ngtcp2_callbacks cb{};
  if (server) {
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  } else {
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = cb_rand;
  cb.get_new_connection_id = cb_get_new_cid;
  cb.remove_connection_id = cb_remove_cid;
  cb.handshake_completed = cb_handshake_completed;
  cb.stream_open = cb_stream_open;
  cb.recv_stream_data = cb_recv_stream_data;
  cb.acked_stream_data_offset = cb_acked;
  cb.stream_close = cb_stream_close;
  cb.stream_reset = cb_stream_reset;
  cb.extend_max_local_streams_bidi = cb_extend_streams;
  cb.extend_max_local_streams_uni = cb_extend_streams;
  cb.extend_max_stream_data = cb_extend_stream_data;
  cb.recv_datagram = cb_recv_datagram;
  cb.recv_stateless_reset = cb_stateless_reset;
  cb.path_validation = cb_path_validation;
  cb.lost_datagram = cb_lost_datagram;
  return cb;
}

ngtcp2_cc_algo cc_of(Congestion c) {
  switch (c) {
    case Congestion::NewReno: return NGTCP2_CC_ALGO_RENO;
    case Congestion::Cubic: return NGTCP2_CC_ALGO_CUBIC;
    default: return NGTCP2_CC_ALGO_BBR;
  }
}

}  // namespace mavu_net::quic::detail

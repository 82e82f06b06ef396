// The QUIC endpoint over ngtcp2: routing, handshake, timers and the write loop.
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <malloc.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "mavu_crypto/identity.hpp"
#include "mavu_crypto/tls.hpp"
#include "mavu_base/log.hpp"
#include "mavu_rt/select.hpp"
#include "mavu_rt/task.hpp"
#include "quic/state.hpp"

namespace asio = boost::asio;
namespace rt = mavu_rt;

namespace mavu_net::quic {
namespace detail {

namespace {

constexpr const char* kTarget = "mavu_net::quic";
constexpr size_t kMaxPacketsPerRound = 64;
constexpr size_t kHandshakePacketsPerRound = 4;
// Half-open connections at once after which the heap is trimmed when they are gone.
constexpr size_t kTrimAfterPeak = 32;
constexpr size_t kRecvBatch = 32;
constexpr size_t kRecvBufSize = 65536;

ngtcp2_tstamp now_ts() { return now_ns(); }

void random_fill(uint8_t* p, size_t n) {
  mavu_crypto::random_fill(std::span<uint8_t>(p, n));
}

Bytes make_cid() {
  Bytes cid(kCidLen);
  random_fill(cid.data(), cid.size());
  // Keep short headers from reading as "*MV" (byte 1) or as STUN (cookie at
  // bytes 4-7, i.e. cid[3..6]).
  cid[0] |= 0x80;
  cid[3] |= 0x80;
  return cid;
}

// Connection IDs are 16 bytes, past the short-string buffer: the per-datagram
// lookup goes by view so that it does not allocate.
std::string_view key_of(const uint8_t* p, size_t n) { return {reinterpret_cast<const char*>(p), n}; }

struct CidHash {
  using is_transparent = void;
  size_t operator()(std::string_view k) const { return std::hash<std::string_view>{}(k); }
};

SocketAddr from_ngaddr(const ngtcp2_addr& a) {
  return SocketAddr::from_sockaddr(a.addr, a.addrlen).value_or(SocketAddr());
}

// What the half-open limits count as one source: the IPv4 address, or the
// IPv6 /64 (one subscriber's share; its host bits are free to vary).
SocketAddr source_key(const SocketAddr& canonical) {
  SocketAddr k = canonical;
  if (k.is_v6()) {
    auto ip = k.ip6();
    std::fill(ip.begin() + 8, ip.end(), 0);
    k = SocketAddr::v6(ip, 0);
  }
  k.set_port(0);
  return k;
}

// ngtcp2 0.12.1 takes a ClientHello without decodable QUIC transport
// parameters and then asserts on its first write (the version is never
// negotiated): such a hello fails the handshake here, before ngtcp2 sees it.
int server_hello_hook(gnutls_session_t session, unsigned htype, unsigned when, unsigned incoming,
                      const gnutls_datum_t* msg) {
  if (htype != GNUTLS_HANDSHAKE_CLIENT_HELLO || when != GNUTLS_HOOK_PRE || !incoming || msg == nullptr)
    return 0;
  mavu_crypto::ByteView hello(msg->data, msg->size);
  auto tp = mavu_crypto::client_hello_extension(hello, NGTCP2_TLSEXT_QUIC_TRANSPORT_PARAMETERS_V1);
  ngtcp2_transport_params params;
  if (!tp || ngtcp2_decode_transport_params(&params, NGTCP2_TRANSPORT_PARAMS_TYPE_CLIENT_HELLO,
                                            tp->data(), tp->size()) != 0)
    return GNUTLS_E_MISSING_EXTENSION;
  return mavu_crypto::PeerTls::server_pick_alpn(session, hello);
}

}  // namespace

struct EndpointState : std::enable_shared_from_this<EndpointState> {
  asio::strand<asio::any_io_executor> strand;
  std::shared_ptr<mux::MuxSocket> mux;
  EndpointConfig cfg;
  SocketAddr local;

  std::mutex mu;
  std::unordered_map<std::string, std::shared_ptr<ConnState>, CidHash, std::equal_to<>> by_cid;
  std::vector<std::shared_ptr<ConnState>> conns;
  std::deque<std::shared_ptr<ConnState>> accepted;
  HandshakeWatch watch;  // guarded by mu; called unlocked
  bool closed = false;
  mavu_rt::Notify accept_ev;
  // The endpoint's tasks, all on its strand; guarded by mu.
  mavu_rt::JoinHandle<void> recv_task;
  std::vector<mavu_rt::JoinHandle<void>> writers;
  // Read once at creation.
  bool trace = false;
  std::shared_ptr<ConnectionIds> ids;
  // Admission of new connections (server role), guarded by mu.
  std::unordered_map<SocketAddr, size_t, SocketAddrHash> half_open_by_source;
  HandshakeCounters counters;
  std::atomic<size_t> preauth_total{0};  // unread bytes of unauthenticated connections
  size_t half_open_peak = 0;  // since the last trim
  size_t writers_swept = 0;   // writers left after the last sweep
  // Retry tokens are sealed with this; it never leaves the process.
  std::array<uint8_t, 32> token_secret{};

  explicit EndpointState(asio::any_io_executor ex) : strand(asio::make_strand(ex)) {}

  void add_cid(const Bytes& cid, const std::shared_ptr<ConnState>& c) {
    std::lock_guard lk(mu);
    by_cid[std::string(key_of(cid.data(), cid.size()))] = c;
  }
  void remove_cid(const uint8_t* p, size_t n) {
    std::lock_guard lk(mu);
    if (auto it = by_cid.find(key_of(p, n)); it != by_cid.end()) by_cid.erase(it);
  }
  void forget(const std::shared_ptr<ConnState>& c, const std::vector<Bytes>& cids) {
    std::lock_guard lk(mu);
    for (auto& k : cids) {
      auto it = by_cid.find(key_of(k.data(), k.size()));
      if (it != by_cid.end() && it->second == c) by_cid.erase(it);
    }
    std::erase(conns, c);
  }

  std::shared_ptr<ConnState> new_conn(bool server, const TransportSettings& ts,
                                      std::shared_ptr<const mavu_crypto::PeerTls> tls);
  // `retry_odcid`: the client's first DCID when it came back with our Retry token.
  bool setup_conn(const std::shared_ptr<ConnState>& c, const SocketAddr& remote,
                  const ngtcp2_pkt_hd* hd, const ngtcp2_cid* retry_odcid = nullptr);
  enum class Admit { Accept, Retry, Drop };
  // Reserves a half-open slot for `source` on Accept.
  Admit admit(const SocketAddr& source, bool validated);
  // Gives the connection's half-open slot back (once; later calls do nothing).
  void release_half_open(ConnState& c);
  void send_retry(const ngtcp2_pkt_hd& hd, const SocketAddr& src);
  // Charges `n` more unread bytes to an unauthenticated connection (c.mu
  // held); false when that passes its own or the endpoint's bound.
  bool preauth_charge(ConnState& c, size_t n);
  void preauth_release(ConnState& c, size_t n);
  // Whether the Initial's token is a Retry token of ours for `src`; the
  // client's original DCID goes to `odcid`.
  bool check_retry_token(const ngtcp2_pkt_hd& hd, const SocketAddr& src, ngtcp2_cid& odcid);
  void start_writer(std::shared_ptr<ConnState> c);
  static awaitable<void> run_writer(std::shared_ptr<EndpointState> self, std::shared_ptr<ConnState> c);
  awaitable<void> recv_loop();
  // The receive loop's task: it owns a reference, so the state outlives the
  // loop's unwinding even when shutdown drops the last other one.
  static awaitable<void> run_recv(std::shared_ptr<EndpointState> self) { co_await self->recv_loop(); }
  // The connection whose lock is held across a run of its datagrams: a
  // reader on another thread then takes the lock between runs, not between
  // packets.
  struct Run {
    std::shared_ptr<ConnState> c;
    std::unique_lock<std::mutex> lk;
  };
  // Hands one datagram to its connection, continuing `run` when it is the
  // same one; the connection's writer is woken by the caller, once per run
  // of datagrams (`touched` collects them).
  void dispatch(uint8_t* data, size_t len, const mux::RecvMeta& m, Run& run,
                std::vector<std::shared_ptr<ConnState>>& touched);
  // What is checked once per run: congestion, the peer's address. Unlocks.
  void end_run(Run& run);
  void on_packet_locked(ConnState& c, uint8_t* data, size_t len, const mux::RecvMeta& m);
  void shutdown();
  // Waits for the writers (which end once their connections have closed),
  // then stops the receive loop and waits for it.
  awaitable<void> join_tasks();
};

// ------------------------------------------------------------------ callbacks

namespace {

ConnState* st_of(void* user_data) { return static_cast<ConnState*>(user_data); }

ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) {
  return static_cast<ConnState*>(ref->user_data)->conn;
}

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
      {
        std::lock_guard lk(ep->mu);
        ep->accepted.push_back(c->shared_from_this());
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

}  // namespace

// ------------------------------------------------------------------ ConnState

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

// ------------------------------------------------------------------ endpoint

std::shared_ptr<ConnState> EndpointState::new_conn(bool server, const TransportSettings& ts,
                                                   std::shared_ptr<const mavu_crypto::PeerTls> tls) {
  auto c = std::make_shared<ConnState>();
  c->ep = weak_from_this();
  c->serial = ids->next();
  c->server = server;
  c->ts = ts;
  c->tls_cfg = std::move(tls);
  c->mux = mux;
  c->local = local;
  return c;
}

bool EndpointState::setup_conn(const std::shared_ptr<ConnState>& c, const SocketAddr& remote,
                               const ngtcp2_pkt_hd* hd, const ngtcp2_cid* retry_odcid) {
  const auto& ts = c->ts;
  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = now_ts();
  settings.cc_algo = cc_of(ts.congestion);
  settings.initial_rtt = static_cast<ngtcp2_duration>(ts.initial_rtt.count()) * NGTCP2_MILLISECONDS;
  settings.max_tx_udp_payload_size = ts.mtu_discovery ? ts.mtu_upper_bound : ts.initial_mtu;
  settings.no_pmtud = ts.mtu_discovery ? 0 : 1;
  settings.max_window = ts.receive_window;
  settings.max_stream_window = ts.stream_receive_window;
  settings.handshake_timeout =
      static_cast<ngtcp2_duration>(ts.handshake_timeout.count()) * NGTCP2_MILLISECONDS;
  if (trace) {
    settings.log_printf = trace_printf;
    settings.qlog.write = cb_qlog;
    if (hd) settings.qlog.odcid = hd->dcid;
  }

  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  params.initial_max_stream_data_bidi_local = ts.stream_receive_window;
  params.initial_max_stream_data_bidi_remote = ts.stream_receive_window;
  params.initial_max_stream_data_uni = ts.stream_receive_window;
  params.initial_max_data = ts.receive_window;
  params.initial_max_streams_bidi = ts.max_concurrent_bidi_streams;
  params.initial_max_streams_uni = ts.max_concurrent_uni_streams;
  params.max_idle_timeout =
      static_cast<ngtcp2_duration>(ts.max_idle_timeout.count()) * NGTCP2_MILLISECONDS;
  params.max_datagram_frame_size = ts.datagram_receive_buffer > 0 ? 65535 : 0;
  params.active_connection_id_limit = 8;
  params.disable_active_migration = 0;
  params.grease_quic_bit = 0;  // ignored by ngtcp2 0.12.1: it always greases

  SocketAddr r = (mux->dual_stack() && remote.is_v4()) ? to_mapped(remote) : remote;
  SocketAddr l = local;
  ngtcp2_path path{};
  path.local.addr = const_cast<sockaddr*>(l.sa());
  path.local.addrlen = l.len();
  path.remote.addr = const_cast<sockaddr*>(r.sa());
  path.remote.addrlen = r.len();

  Bytes scid = make_cid();
  ngtcp2_cid scid_c;
  ngtcp2_cid_init(&scid_c, scid.data(), scid.size());
  auto cb = make_callbacks(c->server);
  int rv;
  if (c->server) {
    if (retry_odcid) {
      params.original_dcid = *retry_odcid;
      params.retry_scid = hd->dcid;
      params.retry_scid_present = 1;
      settings.token = hd->token;  // the address is validated
    } else {
      params.original_dcid = hd->dcid;
    }
    rv = ngtcp2_conn_server_new(&c->conn, &hd->scid, &scid_c, &path, hd->version, &cb, &settings,
                                &params, c->arena.mem(), c.get());
  } else {
    Bytes dcid(18);
    random_fill(dcid.data(), dcid.size());
    ngtcp2_cid dcid_c;
    ngtcp2_cid_init(&dcid_c, dcid.data(), dcid.size());
    rv = ngtcp2_conn_client_new(&c->conn, &dcid_c, &scid_c, &path, NGTCP2_PROTO_VER_V1, &cb,
                                &settings, &params, c->arena.mem(), c.get());
  }
  if (rv != 0) {
    MAVU_WARN(kTarget, std::string("quic connection setup: ") + ngtcp2_strerror(rv));
    return false;
  }
  if (ts.keep_alive_interval)
    ngtcp2_conn_set_keep_alive_timeout(
        c->conn, static_cast<ngtcp2_duration>(ts.keep_alive_interval->count()) * NGTCP2_MILLISECONDS);

  // TLS: the session gets the peer configuration, then the QUIC glue.
  if (gnutls_init(&c->tls, (c->server ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_ENABLE_EARLY_DATA |
                               GNUTLS_NO_END_OF_EARLY_DATA) != 0)
    return false;
  try {
    c->tls_cfg->configure(c->tls);
  } catch (const std::exception& e) {
    MAVU_WARN(kTarget, std::string("quic tls setup: ") + e.what());
    return false;
  }
  rv = c->server ? ngtcp2_crypto_gnutls_configure_server_session(c->tls)
                 : ngtcp2_crypto_gnutls_configure_client_session(c->tls);
  if (rv != 0) return false;
  // Replaces the configuration's own ClientHello hook, which it then calls.
  if (c->server)
    gnutls_handshake_set_hook_function(c->tls, GNUTLS_HANDSHAKE_CLIENT_HELLO, GNUTLS_HOOK_PRE,
                                       &server_hello_hook);
  c->conn_ref.get_conn = get_conn;
  c->conn_ref.user_data = c.get();
  gnutls_session_set_ptr(c->tls, &c->conn_ref);
  ngtcp2_conn_set_tls_native_handle(c->conn, c->tls);

  c->last_remote = mux::canonical(r);
  c->cids.push_back(scid);
  add_cid(scid, c);
  if (c->server) {
    c->odcid.assign(hd->dcid.data, hd->dcid.data + hd->dcid.datalen);
    c->peer_scid.assign(hd->scid.data, hd->scid.data + hd->scid.datalen);
    c->cids.push_back(c->odcid);
    add_cid(c->odcid, c);
  }
  {
    std::lock_guard lk(mu);
    conns.push_back(c);
  }
  return true;
}

void EndpointState::on_packet_locked(ConnState& cs, uint8_t* data, size_t len,
                                     const mux::RecvMeta& m) {
  auto* c = &cs;
  c->stats.udp_rx_bytes += len;
  ++c->stats.udp_rx_datagrams;
  if (c->phase == ConnState::Phase::Closing) {
    // Answer with the close again (the peer may have missed it).
    if (!c->close_pkt.empty()) {
      c->close_pkt_pending = true;
      c->wake.notify_all();
    }
    return;
  }
  if (c->phase >= ConnState::Phase::Draining) return;
  SocketAddr l = local;
  // One form per peer for QUIC: injected and aliased sources may come plain.
  SocketAddr r = (mux->dual_stack() && m.src.is_v4()) ? to_mapped(m.src) : m.src;
  ngtcp2_path path{};
  path.local.addr = l.sa();
  path.local.addrlen = l.len();
  path.remote.addr = r.sa();
  path.remote.addrlen = r.len();
  ngtcp2_pkt_info pi{};
  pi.ecn = m.ecn.value_or(0);
  int rv = ngtcp2_conn_read_pkt(c->conn, &path, &pi, data, len, now_ts());
  if (rv != 0) {
    if (rv == NGTCP2_ERR_DRAINING) {
      ngtcp2_connection_close_error ccerr;
      ngtcp2_conn_get_connection_close_error(c->conn, &ccerr);
      CloseReason reason;
      reason.kind = ccerr.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION
                        ? CloseReason::Kind::ApplicationClosed
                        : CloseReason::Kind::ConnectionClosed;
      reason.code = ccerr.error_code;
      reason.reason.assign(reinterpret_cast<const char*>(ccerr.reason), ccerr.reasonlen);
      c->finish_close(std::move(reason), ConnState::Phase::Draining);
    } else if (rv == NGTCP2_ERR_DROP_CONN) {
      c->finish_close({CloseReason::Kind::TransportError, 0, "connection dropped"},
                      ConnState::Phase::Draining);
    } else if (rv == NGTCP2_ERR_CRYPTO) {
      uint8_t alert = ngtcp2_conn_get_tls_alert(c->conn);
      std::string why = "tls handshake failed (alert " + std::to_string(alert) + ")";
      c->close_locked({CloseReason::Kind::TransportError, 0x100u + alert, why}, false,
                      0x100u + alert, "");
    } else if (ngtcp2_err_is_fatal(rv) || rv == NGTCP2_ERR_PROTO ||
               rv == NGTCP2_ERR_FLOW_CONTROL || rv == NGTCP2_ERR_TRANSPORT_PARAM ||
               rv == NGTCP2_ERR_STREAM_STATE || rv == NGTCP2_ERR_FINAL_SIZE ||
               rv == NGTCP2_ERR_FRAME_ENCODING || rv == NGTCP2_ERR_STREAM_LIMIT ||
               rv == NGTCP2_ERR_ACK_FRAME || rv == NGTCP2_ERR_MALFORMED_TRANSPORT_PARAM ||
               rv == NGTCP2_ERR_REQUIRED_TRANSPORT_PARAM || rv == NGTCP2_ERR_CALLBACK_FAILURE ||
               rv == NGTCP2_ERR_CONNECTION_ID_LIMIT || rv == NGTCP2_ERR_AEAD_LIMIT_REACHED) {
      uint64_t code = ngtcp2_err_infer_quic_transport_error_code(rv);
      c->close_locked({CloseReason::Kind::TransportError, code, ngtcp2_strerror(rv)}, false, code,
                      "");
    }
    // Anything else (undecryptable, discarded): the packet is ignored.
  }
}

void EndpointState::end_run(Run& run) {
  if (!run.c) return;
  auto* c = run.c.get();
  if (c->conn && c->phase < ConnState::Phase::Closing) {
    c->update_stats_locked();
    auto* p = ngtcp2_conn_get_path(c->conn);
    auto now_remote = mux::canonical(from_ngaddr(p->remote));
    if (now_remote != c->last_remote && c->phase == ConnState::Phase::Open) {
      ++c->stats.migrations;
      MAVU_DEBUG(kTarget, "peer moved", {{"from", c->last_remote.to_string()}, {"to", now_remote.to_string()}});
    }
    c->last_remote = now_remote;
  }
  run.lk.unlock();
  run.c.reset();
}

void EndpointState::dispatch(uint8_t* data, size_t len, const mux::RecvMeta& m, Run& run,
                             std::vector<std::shared_ptr<ConnState>>& touched) {
  if (len == 0) return;  // ngtcp2 asserts on an empty datagram
  ngtcp2_version_cid vc;
  int rv = ngtcp2_pkt_decode_version_cid(&vc, data, len, kCidLen);
  if (rv != 0) return;  // version negotiation is not offered: one version only
  std::shared_ptr<ConnState> c;
  {
    std::lock_guard lk(mu);
    if (closed) return;
    auto it = by_cid.find(key_of(vc.dcid, vc.dcidlen));
    if (it != by_cid.end()) c = it->second;
  }
  if (!c) {
    end_run(run);  // the watch is called unlocked
    if (!cfg.server_tls || !(data[0] & 0x80)) return;
    ngtcp2_pkt_hd hd;
    if (ngtcp2_accept(&hd, data, len) != 0) return;
    // One version only, and only an Initial starts a connection.
    if (hd.version != NGTCP2_PROTO_VER_V1 || hd.type != NGTCP2_PKT_INITIAL) return;
    const SocketAddr src = mux::canonical(m.src);
    ngtcp2_cid odcid;
    bool validated = false;
    if (hd.token.len > 0 && hd.token.base[0] == NGTCP2_CRYPTO_TOKEN_MAGIC_RETRY) {
      if (!check_retry_token(hd, src, odcid)) {
        std::lock_guard lk(mu);
        ++counters.bad_tokens;
        return;
      }
      validated = true;
    }
    switch (admit(src, validated)) {
      case Admit::Drop: return;
      case Admit::Retry: send_retry(hd, src); return;
      case Admit::Accept: break;
    }
    c = new_conn(true, cfg.transport, cfg.server_tls);
    c->half_open_source = source_key(src);
    c->half_open_held = true;
    c->preauth = true;
    if (!setup_conn(c, m.src, &hd, validated ? &odcid : nullptr)) {
      release_half_open(*c);
      std::vector<Bytes> cids = c->cids;
      forget(c, cids);
      return;
    }
    start_writer(c);
    std::function<void(const SocketAddr&)> started;
    {
      std::lock_guard lk(mu);
      started = watch.started;
    }
    if (started) started(src);
  }
  if (run.c != c) {
    end_run(run);
    run.lk = std::unique_lock(c->mu);
    run.c = c;
  }
  on_packet_locked(*c, data, len, m);
  if (touched.empty() || touched.back() != c) touched.push_back(c);
}

bool EndpointState::preauth_charge(ConnState& c, size_t n) {
  const auto& lim = cfg.handshake_limits;
  if (c.preauth_held + n > lim.preauth_stream_bytes) {
    std::lock_guard lk(mu);
    ++counters.preauth_overruns;
    return false;
  }
  size_t before = preauth_total.fetch_add(n);
  if (before + n > lim.preauth_total_bytes) {
    preauth_total.fetch_sub(n);
    std::lock_guard lk(mu);
    ++counters.preauth_overruns;
    return false;
  }
  c.preauth_held += n;
  return true;
}

void EndpointState::preauth_release(ConnState& c, size_t n) {
  n = std::min(n, c.preauth_held);
  c.preauth_held -= n;
  preauth_total.fetch_sub(n);
}

void preauth_release(ConnState& c, size_t n) {
  if (!c.preauth || n == 0) return;
  if (auto ep = c.ep.lock()) {
    ep->preauth_release(c, n);
  } else {
    c.preauth_held -= std::min(n, c.preauth_held);
  }
}

EndpointState::Admit EndpointState::admit(const SocketAddr& source, bool validated) {
  const auto& lim = cfg.handshake_limits;
  std::lock_guard lk(mu);
  if (counters.half_open >= lim.max_half_open) {
    ++counters.dropped_full;
    return Admit::Drop;
  }
  if (!validated && counters.half_open >= lim.retry_above) return Admit::Retry;
  auto key = source_key(source);
  auto it = half_open_by_source.find(key);
  if (it != half_open_by_source.end() && it->second >= lim.max_per_source) {
    ++counters.dropped_source;
    return Admit::Drop;
  }
  if (it == half_open_by_source.end()) it = half_open_by_source.emplace(key, 0).first;
  ++it->second;
  ++counters.half_open;
  if (validated) ++counters.validated;
  half_open_peak = std::max(half_open_peak, counters.half_open);
  return Admit::Accept;
}

void EndpointState::release_half_open(ConnState& c) {
  bool trim = false;
  {
    std::lock_guard lk(mu);
    if (!c.half_open_held) return;
    c.half_open_held = false;
    if (auto it = half_open_by_source.find(c.half_open_source); it != half_open_by_source.end()) {
      if (--it->second == 0) half_open_by_source.erase(it);
    }
    --counters.half_open;
    // A burst of handshakes is over: glibc keeps freed heap top and arena
    // pages mapped until told, and a flood's worth is hundreds of megabytes.
    if (counters.half_open == 0 && half_open_peak >= kTrimAfterPeak) {
      half_open_peak = 0;
      trim = true;
    }
  }
  if (trim) malloc_trim(0);
}

void EndpointState::send_retry(const ngtcp2_pkt_hd& hd, const SocketAddr& src) {
  Bytes scid = make_cid();
  ngtcp2_cid scid_c;
  ngtcp2_cid_init(&scid_c, scid.data(), scid.size());
  std::array<uint8_t, NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN> token;
  auto tl = ngtcp2_crypto_generate_retry_token(token.data(), token_secret.data(), token_secret.size(),
                                               hd.version, src.sa(), src.len(), &scid_c, &hd.dcid,
                                               now_ts());
  if (tl < 0) return;
  std::array<uint8_t, NGTCP2_MAX_UDP_PAYLOAD_SIZE> buf;
  auto n = ngtcp2_crypto_write_retry(buf.data(), buf.size(), hd.version, &hd.scid, &scid_c, &hd.dcid,
                                     token.data(), static_cast<size_t>(tl));
  if (n < 0) return;
  mux::Transmit t;
  t.dst = src;
  t.bytes = std::span<const uint8_t>(buf.data(), static_cast<size_t>(n));
  mux->try_send(t);  // a full socket loses it: the client sends its Initial again
  std::lock_guard lk(mu);
  ++counters.retries_sent;
}

bool EndpointState::check_retry_token(const ngtcp2_pkt_hd& hd, const SocketAddr& src, ngtcp2_cid& odcid) {
  auto lifetime = static_cast<ngtcp2_duration>(cfg.handshake_limits.retry_token_lifetime.count()) *
                  NGTCP2_MILLISECONDS;
  return ngtcp2_crypto_verify_retry_token(&odcid, hd.token.base, hd.token.len, token_secret.data(),
                                          token_secret.size(), hd.version, src.sa(), src.len(),
                                          &hd.dcid, lifetime, now_ts()) == 0;
}

namespace {
// The receive loop's buffers, one mapping: the kernel gives it pages where
// datagrams land, so an endpoint that only sees small packets holds a few
// pages, not the whole batch. After a burst its pages are given back.
class RecvStorage {
 public:
  RecvStorage() {
    void* p = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    base_ = static_cast<uint8_t*>(p);
  }
  ~RecvStorage() { ::munmap(base_, kSize); }
  RecvStorage(const RecvStorage&) = delete;
  RecvStorage& operator=(const RecvStorage&) = delete;
  std::span<uint8_t> buffer(size_t i) { return {base_ + i * kRecvBufSize, kRecvBufSize}; }
  // Called after each receive, its datagrams handled.
  void used(size_t records, const mux::RecvMeta& first) {
    if (records > 1 || first.len > kSmall) {
      wide_ = true;
      quiet_ = 0;
    } else if (wide_ && ++quiet_ >= kQuietReceives) {
      ::madvise(base_, kSize, MADV_DONTNEED);  // reads as zeros, refilled on use
      wide_ = false;
      quiet_ = 0;
    }
  }

 private:
  static constexpr size_t kSize = kRecvBatch * kRecvBufSize;
  static constexpr size_t kSmall = 4096;
  // Receives of one small record in a row after which a burst is over.
  static constexpr size_t kQuietReceives = 16;
  uint8_t* base_ = nullptr;
  bool wide_ = false;  // pages past the first few may be in use
  size_t quiet_ = 0;
};
}  // namespace

awaitable<void> EndpointState::recv_loop() {
  RecvStorage storage;
  std::vector<std::span<uint8_t>> bufs;
  for (size_t i = 0; i < kRecvBatch; ++i) bufs.push_back(storage.buffer(i));
  std::vector<mux::RecvMeta> meta(kRecvBatch);
  std::vector<std::shared_ptr<ConnState>> touched;
  Run run;
  for (;;) {
    size_t n = 0;
    try {
      n = co_await mux->recv(bufs, meta);
    } catch (const mux::IoError& e) {
      MAVU_WARN(kTarget, std::string("quic receive: ") + e.what());
      continue;
    }
    // A coalesced receive holds several datagrams of `stride` bytes (the
    // last may be shorter): each goes to ngtcp2 where it lies, uncopied.
    for (size_t i = 0; i < n; ++i) {
      const size_t len = meta[i].len;
      const size_t stride = meta[i].stride && meta[i].stride < len ? meta[i].stride : len;
      for (size_t off = 0; off < len; off += stride)
        dispatch(bufs[i].data() + off, std::min(stride, len - off), meta[i], run, touched);
      // A run ends with its coalesced receive: at most one offload batch.
      end_run(run);
    }
    // One wake per connection and batch: its writer then answers (ACKs,
    // window updates, more data) for all of them at once.
    for (auto& c : touched) c->wake.notify_all();
    touched.clear();
    if (n > 0) storage.used(n, meta[0]);
  }
}

void EndpointState::start_writer(std::shared_ptr<ConnState> c) {
  auto task = rt::spawn_on(strand, run_writer(shared_from_this(), std::move(c)));
  std::lock_guard lk(mu);
  // Each finished check takes the task's lock: sweep when the list has
  // doubled, not for every new connection of a flood.
  if (writers.size() >= 2 * writers_swept + 16) {
    std::erase_if(writers, [](const rt::JoinHandle<void>& h) { return h.is_finished(); });
    writers_swept = writers.size();
  }
  writers.push_back(std::move(task));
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
      if (c->server && c->handshake_done && buf.size() < kMaxPacketsPerRound * max_udp)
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

void EndpointState::shutdown() {
  std::vector<std::shared_ptr<ConnState>> all;
  {
    std::lock_guard lk(mu);
    if (closed) return;
    closed = true;
    all = conns;
  }
  for (auto& c : all) {
    std::lock_guard lk(c->mu);
    if (c->phase < ConnState::Phase::Closing)
      c->close_locked({CloseReason::Kind::EndpointClosed, 0, "endpoint closed"}, true, 0,
                      "endpoint closed");
  }
  for (auto& c : all) c->wake.notify_all();  // lingering writers end too
  accept_ev.notify_all();
  std::lock_guard lk(mu);
  recv_task.abort();
}

namespace {
// Waits for a task, whatever its outcome.
awaitable<void> ended(rt::JoinHandle<void> h) {
  try {
    co_await h.join();
  } catch (...) {
  }
}
}  // namespace

awaitable<void> EndpointState::join_tasks() {
  for (;;) {
    std::vector<rt::JoinHandle<void>> left;
    {
      std::lock_guard lk(mu);
      left.swap(writers);
    }
    if (left.empty()) break;
    for (auto& w : left) co_await ended(std::move(w));
  }
  rt::JoinHandle<void> recv;
  {
    std::lock_guard lk(mu);
    recv = recv_task;
  }
  if (recv.valid()) co_await ended(std::move(recv));
}

}  // namespace detail

// ------------------------------------------------------------------ Endpoint

Endpoint::Endpoint(std::shared_ptr<detail::EndpointState> st) : st_(std::move(st)) {}

Endpoint::~Endpoint() { st_->shutdown(); }

std::shared_ptr<Endpoint> Endpoint::create(asio::any_io_executor ex,
                                           std::shared_ptr<mux::MuxSocket> socket,
                                           EndpointConfig config) {
  auto st = std::make_shared<detail::EndpointState>(ex);
  st->mux = std::move(socket);
  st->cfg = std::move(config);
  st->local = st->mux->local_addr();
  st->trace = st->cfg.env.get("MAVU_QUIC_TRACE").has_value();
  st->ids = st->cfg.ids ? st->cfg.ids : ConnectionIds::process();
  mavu_crypto::random_fill(std::span<uint8_t>(st->token_secret));
  {
    std::lock_guard lk(st->mu);
    st->recv_task = rt::spawn_on(st->strand, detail::EndpointState::run_recv(st));
  }
  return std::shared_ptr<Endpoint>(new Endpoint(st));
}

awaitable<std::optional<Connection>> Endpoint::accept() {
  for (;;) {
    {
      std::lock_guard lk(st_->mu);
      if (!st_->accepted.empty()) {
        auto c = st_->accepted.front();
        st_->accepted.pop_front();
        co_return Connection(c);
      }
      if (st_->closed) co_return std::nullopt;
    }
    co_await ::mavu_net::detail::notified_or_abort(st_->accept_ev);
  }
}

awaitable<Connection> Endpoint::connect(const SocketAddr& remote,
                                        std::shared_ptr<const mavu_crypto::PeerTls> tls,
                                        std::optional<TransportSettings> transport) {
  auto c = st_->new_conn(false, transport.value_or(st_->cfg.transport), std::move(tls));
  {
    std::lock_guard lk(c->mu);
    if (!st_->setup_conn(c, remote, nullptr)) {
      st_->forget(c, c->cids);
      throw ConnectionError({CloseReason::Kind::TransportError, 0, "connection setup failed"});
    }
  }
  st_->start_writer(c);
  for (;;) {
    {
      std::lock_guard lk(c->mu);
      if (c->phase == detail::ConnState::Phase::Open) co_return Connection(c);
      if (c->close_reason) throw ConnectionError(*c->close_reason);
    }
    co_await ::mavu_net::detail::notified_or_abort(c->state_ev);
  }
}

void Endpoint::watch_handshakes(HandshakeWatch watch) {
  std::lock_guard lk(st_->mu);
  st_->watch = std::move(watch);
}

void Endpoint::close() { st_->shutdown(); }

awaitable<void> Endpoint::shutdown() {
  st_->shutdown();
  co_await st_->join_tasks();
}

const std::shared_ptr<ConnectionIds>& ConnectionIds::process() {
  static const auto ids = std::make_shared<ConnectionIds>();
  return ids;
}
size_t Endpoint::connection_count() const {
  std::lock_guard lk(st_->mu);
  return st_->conns.size();
}
HandshakeCounters Endpoint::handshake_counters() const {
  std::lock_guard lk(st_->mu);
  auto n = st_->counters;
  n.preauth_bytes = st_->preauth_total.load();
  return n;
}
awaitable<void> Endpoint::receive(Bytes datagram, SocketAddr from) {
  co_await asio::post(st_->strand, asio::use_awaitable);
  mux::RecvMeta m;
  m.src = from;
  m.len = datagram.size();
  std::vector<std::shared_ptr<detail::ConnState>> touched;
  detail::EndpointState::Run run;
  st_->dispatch(datagram.data(), datagram.size(), m, run, touched);
  st_->end_run(run);
  for (auto& c : touched) c->wake.notify_all();
}
const std::shared_ptr<mux::MuxSocket>& Endpoint::socket() const { return st_->mux; }
const TransportSettings& Endpoint::transport() const { return st_->cfg.transport; }

}  // namespace mavu_net::quic

// The endpoint's receive path: the receive loop, the routing of datagrams to
// their connections and the start of a server's connections.
#include <sys/mman.h>

#include <algorithm>

#include "mavu_base/log.hpp"
#include "quic/endpoint_state.hpp"

namespace mavu_net::quic::detail {

namespace {
// Receives per call, each into its own buffer.
constexpr size_t kRecvBatch = 32;
constexpr size_t kRecvBufSize = 65536;
}  // namespace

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
    c = new_conn(true, cfg.transport, cfg.server_tls);
    c->preauth = true;
    std::shared_ptr<ConnState> evicted;
    if (admit(c, src, validated, evicted) == Admit::Retry) {
      send_retry(hd, src);
      return;
    }
    if (evicted) {
      // It never finished its handshake: it goes without a word.
      std::lock_guard lk(evicted->mu);
      evicted->evicted = true;
      evicted->finish_close({CloseReason::Kind::LocallyClosed, 0, "half-open slot given to a newcomer"},
                            ConnState::Phase::Draining);
    }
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

}  // namespace mavu_net::quic::detail

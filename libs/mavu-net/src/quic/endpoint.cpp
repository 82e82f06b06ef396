// The QUIC endpoint over ngtcp2: connection setup, admission of new
// connections (limits, Retry), shutdown and the public API.
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>

#include "mavu_crypto/identity.hpp"
#include "mavu_crypto/tls.hpp"
#include "mavu_base/heap.hpp"
#include "mavu_base/log.hpp"
#include "mavu_rt/task.hpp"
#include "quic/endpoint_state.hpp"

namespace asio = boost::asio;
namespace rt = mavu_rt;

namespace mavu_net::quic {
namespace detail {

namespace {

// ngtcp2 0.12.1 takes a ClientHello without decodable QUIC transport
// parameters and then asserts on its first write (the version is never
// negotiated): such a hello fails the handshake here, before ngtcp2 sees it.
int server_hello_hook(gnutls_session_t session, unsigned htype, unsigned when, unsigned incoming,
                      const gnutls_datum_t* msg) {
  // Returning 0 lets the handshake go on. The probe below is only for a ClientHello that has just
  // arrived and is not yet processed.
  if (htype != GNUTLS_HANDSHAKE_CLIENT_HELLO || when != GNUTLS_HOOK_PRE || !incoming || msg == nullptr)
    return 0;
  mavu_crypto::ByteView hello(msg->data, msg->size);
  auto tp = mavu_crypto::client_hello_extension(hello, NGTCP2_TLSEXT_QUIC_TRANSPORT_PARAMETERS_V1);
  ngtcp2_transport_params params;
  // The decoded parameters are thrown away: this is only a trial, so that a hello ngtcp2 could not
  // decode ends in a TLS error instead.
  if (!tp || ngtcp2_decode_transport_params(&params, NGTCP2_TRANSPORT_PARAMS_TYPE_CLIENT_HELLO,
                                            tp->data(), tp->size()) != 0)
    return GNUTLS_E_MISSING_EXTENSION;
  return mavu_crypto::PeerTls::server_pick_alpn(session, hello);
}

}  // namespace

void random_fill(uint8_t* p, size_t n) {
  mavu_crypto::random_fill(std::span<uint8_t>(p, n));
}

Bytes make_cid() {
  Bytes cid(kCidLen);
  random_fill(cid.data(), cid.size());
  // Keep short headers from reading as "*MV" (byte 1) or as STUN (cookie at
  // bytes 4-7, i.e. cid[3..6]).
  cid[0] |= 0x80;
  // In a short header the ID follows one flags byte, so cid[0] is packet byte 1 and cid[3] is byte
  // 4. ASCII "M" is 0x4D and the STUN cookie starts with 0x21, both below 0x80, so a set top bit
  // rules out either match.
  cid[3] |= 0x80;
  return cid;
}

SocketAddr from_ngaddr(const ngtcp2_addr& a) {
  return SocketAddr::from_sockaddr(a.addr, a.addrlen).value_or(SocketAddr());
}

}  // namespace detail

// The key under which admission counts a peer. Ports are dropped, and an IPv6 address keeps only
// its first 8 bytes, so hosts that differ only in the last 8 share one set of limits. An IPv4
// address counts whole.
SocketAddr source_key(const SocketAddr& remote) {
  SocketAddr k = mux::canonical(remote);
  if (k.is_v6()) {
    auto ip = k.ip6();
    std::fill(ip.begin() + 8, ip.end(), 0);
    k = SocketAddr::v6(ip, 0);
  }
  k.set_port(0);
  return k;
}

namespace detail {

// Only fills in the object: it enters no table until setup_conn succeeds, so a connection answered
// with a Retry is simply dropped. The link to the endpoint is weak because the endpoint's tables
// own their connections.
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

// `hd` must be set for a server and may be null for a client. Every failure returns before the
// connection is entered in by_cid or conns, so on false the caller has only its own bookkeeping to
// undo.
bool EndpointState::setup_conn(const std::shared_ptr<ConnState>& c, const SocketAddr& remote,
                               const ngtcp2_pkt_hd* hd, const ngtcp2_cid* retry_odcid) {
  const auto& ts = c->ts;
  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = now_ts();
  settings.cc_algo = cc_of(ts.congestion);
  // ngtcp2 counts time in nanoseconds and the settings in milliseconds: 100 becomes 100,000,000.
  // The other durations here are scaled the same way.
  settings.initial_rtt = static_cast<ngtcp2_duration>(ts.initial_rtt.count()) * NGTCP2_MILLISECONDS;
  settings.max_tx_udp_payload_size = ts.mtu_discovery ? ts.mtu_upper_bound : ts.initial_mtu;
  settings.no_pmtud = ts.mtu_discovery ? 0 : 1;
  // Same values as the initial limits announced below, so ngtcp2's window tuning cannot grow a
  // window past the configured size.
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
  // 65535 tells the peer that a datagram frame of any size that fits a packet is welcome; 0 says
  // datagrams are not supported at all.
  params.max_datagram_frame_size = ts.datagram_receive_buffer > 0 ? 65535 : 0;
  params.active_connection_id_limit = 8;
  // A double negative: 0 leaves migration allowed, and end_run follows the peer to its new
  // address.
  params.disable_active_migration = 0;
  params.grease_quic_bit = 0;  // ignored by ngtcp2 0.12.1: it always greases

  // Must give the same form as on_packet_locked does for arriving packets. If the two differed,
  // the first datagram from the same peer would look to ngtcp2 like a change of path.
  SocketAddr r = (mux->dual_stack() && remote.is_v4()) ? to_mapped(remote) : remote;
  SocketAddr l = local;
  ngtcp2_path path{};
  // The path only points into `l` and `r`, so both locals have to live until the connection is
  // created below.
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
    // After a Retry the client addresses its Initial to the ID we chose in that Retry, so hd->dcid
    // is the Retry's ID and the first one comes out of the token. The client compares both with
    // what it saw and fails the handshake on a mismatch.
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
    // A placeholder until the server names its own ID. QUIC asks for at least 8 unpredictable
    // bytes here and allows 20 at most.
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
  // Turned into a plain failure because dispatch calls this from the receive loop: an exception
  // passing through would end that loop for every connection of the endpoint.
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
  // The TLS session finds its ngtcp2 connection through this reference, which lies inside *c and
  // owns nothing. The ConnState must therefore stay in place for as long as the session is used.
  c->conn_ref.get_conn = get_conn;
  c->conn_ref.user_data = c.get();
  gnutls_session_set_ptr(c->tls, &c->conn_ref);
  ngtcp2_conn_set_tls_native_handle(c->conn, c->tls);

  // Canonical, as end_run compares it with the canonical form of the current path; the mapped form
  // could be taken for a peer that moved.
  c->last_remote = mux::canonical(r);
  c->cids.push_back(scid);
  add_cid(scid, c);
  if (c->server) {
    // Until our first answer arrives the client keeps sending to the ID it used in this Initial.
    // With that ID registered too, a repeated Initial finds this connection instead of starting a
    // second one.
    c->odcid.assign(hd->dcid.data, hd->dcid.data + hd->dcid.datalen);
    c->peer_scid.assign(hd->scid.data, hd->scid.data + hd->scid.datalen);
    c->cids.push_back(c->odcid);
    add_cid(c->odcid, c);
  }
  {
    std::lock_guard lk(mu);
    conns.push_back(c);
    // forget measures bursts from this peak: after a peak of 40, the close that leaves 8
    // connections reaches kTrimBurst (32) and asks for a trim.
    conns_peak = std::max(conns_peak, conns.size());
  }
  return true;
}

// Two bounds, checked one after the other: the connection's own count, covered by its lock, then
// the endpoint's total, which connections on other threads change too. On false nothing stays
// charged.
bool EndpointState::preauth_charge(ConnState& c, size_t n) {
  const auto& lim = cfg.handshake_limits;
  if (c.preauth_held + n > lim.preauth_stream_bytes) {
    std::lock_guard lk(mu);
    ++counters.preauth_overruns;
    return false;
  }
  // Adding before checking keeps concurrent charges from both passing on the same old total. With
  // a bound of 100 and 90 held, two charges of 8 see 90 and 98: the first fits at 98, the second
  // would reach 106 and is taken back.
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
  // Capped at what this connection still holds, so the shared total cannot lose bytes charged by
  // others or wrap below zero: releasing 15 with 10 held gives back 10.
  n = std::min(n, c.preauth_held);
  c.preauth_held -= n;
  preauth_total.fetch_sub(n);
}

void release_unverified(ConnState& c) {
  if (auto ep = c.ep.lock()) ep->release_unverified(c);
}

void preauth_release(ConnState& c, size_t n) {
  if (!c.preauth || n == 0) return;
  if (auto ep = c.ep.lock()) {
    ep->preauth_release(c, n);
  } else {
    // With the endpoint gone there is no total left to correct, only the connection's own count.
    c.preauth_held -= std::min(n, c.preauth_held);
  }
}

namespace {

using Books = EndpointState::SourceBooks;
using Queue = std::deque<std::shared_ptr<ConnState>>;

// Compares by identity and does nothing when the connection is absent.
void take_out(Queue& q, const ConnState& c) {
  auto it = std::find_if(q.begin(), q.end(), [&](const auto& p) { return p.get() == &c; });
  if (it != q.end()) q.erase(it);
}

// The oldest connection of the source that holds the most in `which`, the
// newcomer's source counted with the newcomer; among equals the source whose
// oldest is oldest.
template <class Which>
std::shared_ptr<ConnState> heaviest_oldest(std::unordered_map<SocketAddr, Books, SocketAddrHash>& sources,
                                           const SocketAddr& newcomer, Which which) {
  Queue* best = nullptr;
  size_t best_n = 0;
  for (auto& [key, books] : sources) {
    Queue& q = which(books);
    if (q.empty()) continue;
    // If one source holds 3 and the newcomer's source also holds 3, the newcomer's counts as 4 and
    // loses its oldest. The extra one makes a source pay for its own growth before an equal one
    // does.
    const size_t n = q.size() + (key == newcomer ? 1 : 0);
    if (!best || n > best_n || (n == best_n && q.front()->admitted < best->front()->admitted)) {
      best = &q;
      best_n = n;
    }
  }
  return best ? best->front() : nullptr;
}

}  // namespace

// An unvalidated newcomer never displaces anybody: at a limit it gets a Retry and leaves no trace
// in the books. A validated one is always accepted, at the cost of at most one older connection.
// `evicted` must come in null; the caller closes it, since here only the books are changed, under
// mu.
EndpointState::Admit EndpointState::admit(const std::shared_ptr<ConnState>& c, const SocketAddr& remote,
                                          bool validated, std::shared_ptr<ConnState>& evicted) {
  const auto& lim = cfg.handshake_limits;
  const SocketAddr key = source_key(remote);
  std::lock_guard lk(mu);
  auto found = sources.find(key);
  const size_t unvalidated_here = found != sources.end() ? found->second.unvalidated : 0;
  const size_t validated_here = found != sources.end() ? found->second.validated : 0;
  if (!validated) {
    // No state for an address nobody has shown to receive at: a real peer
    // answers the Retry and comes back validated.
    if (counters.half_open >= lim.retry_above || counters.half_open >= lim.max_half_open ||
        unvalidated_here >= lim.max_per_source)
      return Admit::Retry;
  } else {
    // From half of the total limit on, the tighter per-source share applies. With max_half_open at
    // 100, the 51st half-open connection is the first to be judged by it.
    const bool pressed = counters.half_open >= lim.max_half_open / 2;
    // The floor of 1 matters beyond a limit set to 0: reaching the share then means that the
    // source holds at least one validated connection, so `found` is valid where it is used below.
    const size_t share = std::max<size_t>(1, pressed ? std::min(lim.max_per_source_pressed, lim.max_per_source)
                                                     : lim.max_per_source);
    if (validated_here >= share) {
      // Its own oldest validated one goes.
      for (auto& o : found->second.half_open)
        if (o->half_open_validated) {
          evicted = o;
          break;
        }
    } else if (counters.half_open >= lim.max_half_open) {
      evicted = heaviest_oldest(sources, key, [](Books& b) -> Queue& { return b.half_open; });
    }
  }
  if (evicted) {
    auto& books = sources[evicted->source];
    // The same steps as release_half_open. Clearing half_open_held makes the evicted connection's
    // own later release do nothing, so the slot is not counted back twice.
    take_out(books.half_open, *evicted);
    --(evicted->half_open_validated ? books.validated : books.unvalidated);
    if (books.half_open.empty() && books.unverified.empty()) sources.erase(evicted->source);
    evicted->half_open_held = false;
    --counters.half_open;
    ++counters.evicted_half_open;
  }
  // Looked up again rather than through `found`: when the evicted connection was this source's
  // last one, its entry has just been erased.
  auto& books = sources[key];
  ++(validated ? books.validated : books.unvalidated);
  books.half_open.push_back(c);
  c->source = key;
  c->half_open_held = true;
  c->half_open_validated = validated;
  c->admitted = ++admissions;
  ++counters.half_open;
  if (validated) ++counters.validated;
  return Admit::Accept;
}

void EndpointState::trim_soon() {
  (cfg.trimmer ? *cfg.trimmer : mavu_base::heap::Trimmer::process()).request();
}

// The flag makes repeated calls harmless, including one after admit has already evicted the
// connection.
void EndpointState::release_half_open(ConnState& c) {
  std::lock_guard lk(mu);
  if (!c.half_open_held) return;
  c.half_open_held = false;
  if (auto it = sources.find(c.source); it != sources.end()) {
    take_out(it->second.half_open, c);
    --(c.half_open_validated ? it->second.validated : it->second.unvalidated);
    if (it->second.half_open.empty() && it->second.unverified.empty()) sources.erase(it);
  }
  --counters.half_open;
}

// The newcomer always gets in; when a bound is reached, one older connection goes, so the count
// stays level. The source's own bound is tried first, and only then the endpoint's, where the
// heaviest source pays. Relies on `source` as set by admit.
std::pair<std::shared_ptr<ConnState>, const char*> EndpointState::enlist_unverified(
    const std::shared_ptr<ConnState>& c) {
  const auto& lim = cfg.handshake_limits;
  std::lock_guard lk(mu);
  if (c->unverified_held || !c->preauth) return {};
  std::shared_ptr<ConnState> victim;
  const char* why = nullptr;
  auto found = sources.find(c->source);
  // At least 1, so that front() below never meets an empty queue.
  if (found != sources.end() && found->second.unverified.size() >= std::max<size_t>(1, lim.max_unverified_per_source)) {
    victim = found->second.unverified.front();
    why = "too many unauthenticated connections from its source";
  } else if (counters.unverified >= std::max<size_t>(1, lim.max_unverified)) {
    victim = heaviest_oldest(sources, c->source, [](Books& b) -> Queue& { return b.unverified; });
    why = "too many unauthenticated connections, its source holds the most";
  }
  if (victim) {
    auto& books = sources[victim->source];
    take_out(books.unverified, *victim);
    if (books.half_open.empty() && books.unverified.empty()) sources.erase(victim->source);
    victim->unverified_held = false;
    --counters.unverified;
    ++counters.evicted_unverified;
  }
  sources[c->source].unverified.push_back(c);
  c->unverified_held = true;
  // Numbered afresh: among unverified connections, age counts from the end of the handshake, the
  // order in which these queues are filled.
  c->admitted = ++admissions;
  ++counters.unverified;
  return {victim, why};
}

void EndpointState::release_unverified(ConnState& c) {
  std::lock_guard lk(mu);
  if (!c.unverified_held) return;
  c.unverified_held = false;
  if (auto it = sources.find(c.source); it != sources.end()) {
    take_out(it->second.unverified, c);
    if (it->second.half_open.empty() && it->second.unverified.empty()) sources.erase(it);
  }
  --counters.unverified;
}

// Posted, so that the victim's lock is taken in a handler of its own and not under a lock the
// caller may hold. `why` is kept as a bare pointer until then and must outlive the call, as a
// string literal does.
void EndpointState::close_later(std::shared_ptr<ConnState> c, const char* why) {
  asio::post(strand, [c = std::move(c), why] {
    std::lock_guard lk(c->mu);
    // The connection may have begun to close between the post and this handler; its first reason
    // then stands.
    if (c->phase < ConnState::Phase::Closing)
      c->close_locked({CloseReason::Kind::LocallyClosed, 0, why}, true, 0, why);
    c->wake.notify_all();
  });
}

// Keeps no state per client: the original ID, the address and the new ID are bound into the token,
// and check_retry_token recovers or checks them when the client returns. If building the token or
// packet fails, nothing is sent.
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
  // Counts Retries handed to the socket, including those it had no room for.
  ++counters.retries_sent;
}

// Fails if the version, the address or the ID chosen in the Retry differs, or once the lifetime
// has passed. `src` must be in the same canonical form as when the token was made, which dispatch
// ensures by passing one value to both.
bool EndpointState::check_retry_token(const ngtcp2_pkt_hd& hd, const SocketAddr& src, ngtcp2_cid& odcid) {
  auto lifetime = static_cast<ngtcp2_duration>(cfg.handshake_limits.retry_token_lifetime.count()) *
                  NGTCP2_MILLISECONDS;
  return ngtcp2_crypto_verify_retry_token(&odcid, hd.token.base, hd.token.len, token_secret.data(),
                                          token_secret.size(), hd.version, src.sa(), src.len(),
                                          &hd.dcid, lifetime, now_ts()) == 0;
}

// Only the first call acts. It starts the closing and does not wait for it; join_tasks does the
// waiting.
void EndpointState::shutdown() {
  std::vector<std::shared_ptr<ConnState>> all;
  {
    std::lock_guard lk(mu);
    if (closed) return;
    closed = true;
    // Copied so that mu is free in the loop below. Elsewhere a connection's lock is taken first
    // and mu inside it, as connect does around setup_conn; locking c->mu under mu could deadlock.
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
  // The handles are swapped out because mu cannot be held across a co_await. Writers added
  // meanwhile are caught by the next round, and the loop ends on a round that finds none.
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

// A destructor cannot await, so tasks may still be winding down afterwards; they hold their own
// references to the state. Await shutdown() first where they must have ended.
Endpoint::~Endpoint() { st_->shutdown(); }

std::shared_ptr<Endpoint> Endpoint::create(asio::any_io_executor ex,
                                           std::shared_ptr<mux::MuxSocket> socket,
                                           EndpointConfig config) {
  auto st = std::make_shared<detail::EndpointState>(ex);
  st->mux = std::move(socket);
  st->cfg = std::move(config);
  st->local = st->mux->local_addr();
  // Only the variable's presence counts, so an empty value turns tracing on too.
  st->trace = st->cfg.env.get("MAVU_QUIC_TRACE").has_value();
  st->ids = st->cfg.ids ? st->cfg.ids : ConnectionIds::process();
  // Drawn anew for each endpoint, so a Retry token from another endpoint or an earlier run does
  // not verify here.
  mavu_crypto::random_fill(std::span<uint8_t>(st->token_secret));
  {
    std::lock_guard lk(st->mu);
    // Last, once the state is filled in: the loop may start on another thread at once. mu is held
    // because shutdown and join_tasks read the handle under it.
    st->recv_task = rt::spawn_on(st->strand, detail::EndpointState::run_recv(st));
  }
  return std::shared_ptr<Endpoint>(new Endpoint(st));
}

awaitable<std::optional<Connection>> Endpoint::accept() {
  for (;;) {
    {
      std::lock_guard lk(st_->mu);
      // Looked at before `closed`, so connections already queued at shutdown are still handed out
      // before the caller gets nullopt.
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
    // The connection's lock is held throughout, because setup_conn enters it in the tables, where
    // the receive loop can find it before setup is done.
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
      // A close before the connection opened, such as a failed handshake or an endpoint shutdown,
      // reaches the caller as an exception with that reason.
      if (c->close_reason) throw ConnectionError(*c->close_reason);
    }
    co_await ::mavu_net::detail::notified_or_abort(c->state_ev);
  }
}

// dispatch copies the callback under mu and calls it unlocked, so the previous watch may still be
// running when this returns.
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
// Includes connections still in their handshake, since setup_conn adds them.
size_t Endpoint::connection_count() const {
  std::lock_guard lk(st_->mu);
  return st_->conns.size();
}
HandshakeCounters Endpoint::handshake_counters() const {
  std::lock_guard lk(st_->mu);
  auto n = st_->counters;
  // Kept as an atomic outside `counters`, so it may be a moment apart from the other figures.
  n.preauth_bytes = st_->preauth_total.load();
  return n;
}
awaitable<void> Endpoint::receive(Bytes datagram, SocketAddr from) {
  // dispatch shares its work with the receive loop, so it has to run on the same strand. The
  // datagram is taken by value, which keeps its bytes alive across this switch.
  co_await asio::post(st_->strand, asio::use_awaitable);
  mux::RecvMeta m;
  m.src = from;
  m.len = datagram.size();
  std::vector<std::shared_ptr<detail::ConnState>> touched;
  detail::EndpointState::Run run;
  st_->dispatch(datagram.data(), datagram.size(), m, run, touched);
  // Releases the connection's lock before the writers are woken; it does nothing if the datagram
  // reached no connection.
  st_->end_run(run);
  for (auto& c : touched) c->wake.notify_all();
}
const std::shared_ptr<mux::MuxSocket>& Endpoint::socket() const { return st_->mux; }
const TransportSettings& Endpoint::transport() const { return st_->cfg.transport; }

}  // namespace mavu_net::quic

#pragma once
// The endpoint's state and what its .cpp files share: the endpoint's own
// parts (admission, retry, shutdown) in endpoint.cpp, the ngtcp2 callbacks in
// callbacks.cpp, the receive path in recv.cpp, the writer in write.cpp.
#include <ngtcp2/ngtcp2.h>

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mavu_rt/task.hpp"
#include "quic/state.hpp"

namespace mavu_net::quic::detail {

inline constexpr const char* kTarget = "mavu_net::quic";
// Closed connections, counted from their peak, that make a burst.
inline constexpr size_t kTrimBurst = 32;

inline ngtcp2_tstamp now_ts() { return now_ns(); }

void random_fill(uint8_t* p, size_t n);

// A fresh connection ID of ours.
Bytes make_cid();

// Connection IDs are 16 bytes, past the short-string buffer: the per-datagram
// lookup goes by view so that it does not allocate.
inline std::string_view key_of(const uint8_t* p, size_t n) { return {reinterpret_cast<const char*>(p), n}; }

struct CidHash {
  using is_transparent = void;
  size_t operator()(std::string_view k) const { return std::hash<std::string_view>{}(k); }
};

SocketAddr from_ngaddr(const ngtcp2_addr& a);

// The ngtcp2 callbacks (callbacks.cpp) and what a connection's setup takes
// from there.
ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref);
ngtcp2_callbacks make_callbacks(bool server);
ngtcp2_cc_algo cc_of(Congestion c);
void cb_qlog(void*, uint32_t, const void* data, size_t len);
void trace_printf(void*, const char* fmt, ...);

struct EndpointState : std::enable_shared_from_this<EndpointState> {
  boost::asio::strand<boost::asio::any_io_executor> strand;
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
  // What each source holds, oldest first; a source with nothing is erased.
  struct SourceBooks {
    size_t unvalidated = 0;  // half-open, admitted without a Retry token
    size_t validated = 0;    // half-open, admitted with one
    std::deque<std::shared_ptr<ConnState>> half_open;
    std::deque<std::shared_ptr<ConnState>> unverified;
  };
  std::unordered_map<SocketAddr, SourceBooks, SocketAddrHash> sources;
  uint64_t admissions = 0;
  HandshakeCounters counters;
  std::atomic<size_t> preauth_total{0};  // unread bytes of unauthenticated connections
  size_t conns_peak = 0;      // since the last trim request
  size_t writers_swept = 0;   // writers left after the last sweep
  // Retry tokens are sealed with this; it never leaves the process.
  std::array<uint8_t, 32> token_secret{};

  explicit EndpointState(boost::asio::any_io_executor ex) : strand(boost::asio::make_strand(ex)) {}

  void add_cid(const Bytes& cid, const std::shared_ptr<ConnState>& c) {
    std::lock_guard lk(mu);
    by_cid[std::string(key_of(cid.data(), cid.size()))] = c;
  }
  void remove_cid(const uint8_t* p, size_t n) {
    std::lock_guard lk(mu);
    if (auto it = by_cid.find(key_of(p, n)); it != by_cid.end()) by_cid.erase(it);
  }
  void forget(const std::shared_ptr<ConnState>& c, const std::vector<Bytes>& cids) {
    bool burst_over = false;
    {
      std::lock_guard lk(mu);
      for (auto& k : cids) {
        auto it = by_cid.find(key_of(k.data(), k.size()));
        if (it != by_cid.end() && it->second == c) by_cid.erase(it);
      }
      std::erase(conns, c);
      // The handles of finished writers go as their connections do: kept
      // until the next connection came, a crowd's hundreds of them held
      // small blocks all over the heap it had freed, so that no trim could
      // give those pages back.
      if (writers.size() >= 2 * conns.size() + 16) sweep_writers_locked();
      // A burst of connections, finished or half-open, is closing: glibc keeps
      // what they freed until told, and a crowd's worth is hundreds of
      // megabytes. Asked every kTrimBurst closes; the trimmer waits for the
      // closes to stop.
      if (conns_peak >= conns.size() + kTrimBurst) {
        conns_peak = conns.size();
        burst_over = true;
        // The tables keep the room of their largest burst: give it back.
        if (by_cid.bucket_count() > 4 * by_cid.size() + 64) by_cid.rehash(0);
        conns.shrink_to_fit();
        writers.shrink_to_fit();
      }
    }
    if (burst_over) trim_soon();
  }
  void trim_soon();

  std::shared_ptr<ConnState> new_conn(bool server, const TransportSettings& ts,
                                      std::shared_ptr<const mavu_crypto::PeerTls> tls);
  // `retry_odcid`: the client's first DCID when it came back with our Retry token.
  bool setup_conn(const std::shared_ptr<ConnState>& c, const SocketAddr& remote,
                  const ngtcp2_pkt_hd* hd, const ngtcp2_cid* retry_odcid = nullptr);
  enum class Admit { Accept, Retry };
  // Gives `c` a half-open slot of `remote`'s source on Accept; `evicted` is
  // then the connection whose slot it took, if any (already without it).
  Admit admit(const std::shared_ptr<ConnState>& c, const SocketAddr& remote, bool validated,
              std::shared_ptr<ConnState>& evicted);
  // Gives the connection's half-open slot back (once; later calls do nothing).
  void release_half_open(ConnState& c);
  // The connection finished its handshake: it counts among those without a
  // verdict. Returns the connection that must close to make room, if any
  // (already out of the books), with the reason.
  std::pair<std::shared_ptr<ConnState>, const char*> enlist_unverified(const std::shared_ptr<ConnState>& c);
  // Leaves those without a verdict (authenticated or closing); once.
  void release_unverified(ConnState& c);
  // Closes a connection that made room for a newcomer, on the strand.
  void close_later(std::shared_ptr<ConnState> c, const char* why);
  void send_retry(const ngtcp2_pkt_hd& hd, const SocketAddr& src);
  // Charges `n` more unread bytes to an unauthenticated connection (c.mu
  // held); false when that passes its own or the endpoint's bound.
  bool preauth_charge(ConnState& c, size_t n);
  void preauth_release(ConnState& c, size_t n);
  // Whether the Initial's token is a Retry token of ours for `src`; the
  // client's original DCID goes to `odcid`.
  bool check_retry_token(const ngtcp2_pkt_hd& hd, const SocketAddr& src, ngtcp2_cid& odcid);
  void start_writer(std::shared_ptr<ConnState> c);
  // Drops the handles of writers that have ended (mu held).
  void sweep_writers_locked();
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

}  // namespace mavu_net::quic::detail

#pragma once
// Internal state of the QUIC endpoint (shared by the .cpp files of src/quic).
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>

#include "common/notified.hpp"
#include "quic/arena.hpp"
#include "mavu_net/quic.hpp"

namespace mavu_net::quic::detail {

struct Chunk {
  uint64_t start;  // stream offset of data[0]
  Bytes data;
};

struct Stream {
  int64_t id = -1;
  bool bidi = false;
  bool local = false;
  // receive side
  Bytes rbuf;
  size_t roff = 0;
  bool fin_received = false;
  bool reset_received = false;
  uint64_t reset_code = 0;
  bool read_stopped = false;  // stop() or end consumed
  bool read_done = false;     // the reader saw the end
  uint64_t credit = 0;        // read since the writer was last woken for it
  mavu_rt::Notify readable;
  // send side
  std::deque<Chunk> chunks;   // unacknowledged data, in order
  size_t cursor_chunk = 0;    // first chunk with unsent bytes
  size_t cursor_off = 0;      // offset within it
  uint64_t written = 0;       // end offset of buffered data
  uint64_t sent = 0;          // handed to ngtcp2
  uint64_t acked = 0;
  bool writing = false;       // a write copies its data in, unlocked
  bool fin_requested = false;
  bool fin_sent = false;
  bool reset_sent = false;
  bool stopped_by_peer = false;
  uint64_t stop_code = 0;
  bool closed = false;        // ngtcp2 released the stream
  bool blocked = false;       // stream flow control
  bool in_ready = false;
  int priority = 0;           // higher goes first
  int queued_priority = 0;    // the ready list it sits in while in_ready
  bool has_send = false;      // this side may send on it
  mavu_rt::Notify send_ev;      // space, stop, ack, close
};

struct EndpointState;
struct ConnState;
// Gives back `n` unread bytes an unauthenticated connection held (its mu held).
void preauth_release(ConnState& c, size_t n);
// The connection no longer counts among those without a verdict (its mu held).
void release_unverified(ConnState& c);

// Streams with data to send: one round-robin list per priority, the highest
// served first.
class ReadyLists {
 public:
  bool empty() const { return lists_.empty(); }
  // The stream next in turn: the front of the highest priority's list.
  int64_t front() const { return lists_.begin()->second.front(); }
  void pop_front() {
    auto it = lists_.begin();
    it->second.pop_front();
    if (it->second.empty()) lists_.erase(it);
  }
  void push_back(int priority, int64_t id) { lists_[priority].push_back(id); }
  // Moves the front stream to the end of `priority`'s list; within its own
  // list nothing is given back to the heap (a single bulk stream turns here
  // for every packet).
  void rotate_front(int priority) {
    auto it = lists_.begin();
    const int64_t id = it->second.front();
    if (it->first != priority) {
      pop_front();
      push_back(priority, id);
    } else if (it->second.size() > 1) {
      it->second.pop_front();
      it->second.push_back(id);
    }
  }
  // Moves a listed stream to the end of another priority's list.
  void move(int from, int to, int64_t id) {
    if (auto it = lists_.find(from); it != lists_.end()) {
      std::erase(it->second, id);
      if (it->second.empty()) lists_.erase(it);
    }
    lists_[to].push_back(id);
  }
  void clear() { lists_.clear(); }

 private:
  std::map<int, std::deque<int64_t>, std::greater<int>> lists_;
};

struct ConnState : std::enable_shared_from_this<ConnState> {
  enum class Phase { Handshake, Open, Closing, Draining, Done };

  std::weak_ptr<EndpointState> ep;
  uint64_t serial = 0;
  bool server = false;
  bool handshake_done = false;  // set once, when the handshake completed
  TransportSettings ts;

  mutable std::mutex mu;
  NgArena arena;  // ngtcp2's allocator for `conn`; outlives it
  ngtcp2_conn* conn = nullptr;
  gnutls_session_t tls = nullptr;
  std::shared_ptr<const mavu_crypto::PeerTls> tls_cfg;
  ngtcp2_crypto_conn_ref conn_ref{};
  Phase phase = Phase::Handshake;
  std::optional<CloseReason> close_reason;
  Bytes close_pkt;                 // CONNECTION_CLOSE to repeat while closing
  bool close_pkt_pending = false;  // not yet sent once
  std::vector<Bytes> cids;         // our CIDs registered at the endpoint
  Bytes odcid;                     // the DCID of the client's Initial (server role)
  Bytes peer_scid;                 // the SCID of the client's Initial (server role)
  // Server role: the half-open slot this connection holds at the endpoint
  // until its handshake completes or it ends, then its place among the
  // connections without a verdict until it is marked authenticated or
  // closes. Guarded by the endpoint's mu.
  bool half_open_held = false;
  bool half_open_validated = false;  // admitted with a Retry token
  bool unverified_held = false;
  SocketAddr source;                 // quic::source_key of the first address
  uint64_t admitted = 0;             // order of admission, for "the oldest"
  // Its half-open slot went to a newcomer: the writer ends at once.
  bool evicted = false;
  // Server role, until mark_authenticated(): unread stream bytes held for
  // this peer, also counted at the endpoint. Guarded by mu.
  bool preauth = false;
  size_t preauth_held = 0;
  // What frames read from the streams are charged to; guarded by mu.
  std::shared_ptr<framing::Budget> frame_budget;

  std::map<int64_t, std::shared_ptr<Stream>> streams;
  ReadyLists ready;                // streams with data, by priority
  std::deque<std::shared_ptr<Stream>> incoming_bi, incoming_uni;
  uint64_t buffered = 0;           // unacknowledged stream bytes of all streams
  uint64_t read_credit = 0;        // read since the writer was last woken for it
  // Buffers of acknowledged chunks, kept for the next writes: fresh 64 KiB
  // blocks cost a page fault per page each time the heap gives memory back.
  // While data is buffered a whole send window of them is kept (a bulk
  // writer cycles through that much); once everything is acknowledged the
  // pool shrinks back to kSpareChunks.
  std::vector<Bytes> spare_chunks;
  static constexpr size_t kSpareChunks = 64;
  void recycle(Bytes&& b) {
    const size_t cap = buffered > 0 ? std::max<size_t>(kSpareChunks, ts.send_window / 65536) : kSpareChunks;
    if (spare_chunks.size() < cap && b.capacity() >= 65536) {
      b.clear();
      spare_chunks.push_back(std::move(b));
    }
  }
  void trim_spare() {
    if (buffered == 0 && spare_chunks.size() > kSpareChunks) {
      spare_chunks.resize(kSpareChunks);
      spare_chunks.shrink_to_fit();
    }
  }

  std::deque<Bytes> dgram_out;
  size_t dgram_out_bytes = 0;
  std::deque<Bytes> dgram_in;
  size_t dgram_in_bytes = 0;

  ConnStats stats;
  // Lost packets: those of streams already closed, and those that carried
  // datagrams (a packet with both counts twice).
  uint64_t lost_closed_streams = 0;
  uint64_t lost_dgram_packets = 0;
  uint64_t last_lost_dgram_packet = UINT64_MAX;
  uint64_t packets_lost_locked() const;
  uint64_t last_recovery_ts = UINT64_MAX;
  SocketAddr last_remote;

  mavu_rt::Notify wake;         // writer
  mavu_rt::Notify state_ev;     // handshake done, closed
  mavu_rt::Notify accept_ev;    // incoming streams
  mavu_rt::Notify dgram_ev;     // datagram received
  mavu_rt::Notify space_ev;     // send window space
  mavu_rt::Notify streams_ev;   // more local streams allowed

  std::shared_ptr<mux::MuxSocket> mux;
  SocketAddr local;

  ~ConnState();

  // All of the below run with `mu` held.
  bool is_closed() const { return phase >= Phase::Closing; }
  void finish_close(CloseReason r, Phase next);
  void close_locked(CloseReason r, bool app, uint64_t code, std::string_view reason);
  void update_stats_locked();
  std::optional<size_t> max_dgram_locked() const;
  void mark_ready(Stream& s);
  void release_send(Stream& s);
  ConnectionError conn_error() const;
};

struct Packet {
  size_t off, len;
  SocketAddr dst;
  uint8_t ecn;
};

// Writes the connection's next packets into buf (with `mu` held); returns
// true when the round stopped only because the batch was full.
bool write_round(ConnState& c, Bytes& buf, size_t max_udp, std::vector<Packet>& pkts);
uint64_t now_ns();

}  // namespace mavu_net::quic::detail

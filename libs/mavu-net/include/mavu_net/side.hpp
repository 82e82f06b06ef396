#pragma once
// Rendezvous side sockets: when a connection request arrives, up to 64
// extra UDP sockets towards the controller's public address send punch
// packets (raw type 1), answer the controller's, and hand its QUIC packets
// to the endpoint under a virtual peer address each, so that the
// controller's connection may arrive through one of them. Side sockets of
// both kinds (these and the path upgrade's birthday rounds) share one
// process-wide count, at most 128 open, and the punching budget.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "mavu_base/clock.hpp"
#include "mavu_base/env.hpp"
#include "mavu_rt/mpsc.hpp"
#include "mavu_rt/oneshot.hpp"
#include "mavu_net/addr.hpp"
#include "mavu_net/mux.hpp"
#include "mavu_net/pace.hpp"
#include "mavu_net/raw.hpp"

namespace mavu_net::node {
class Node;
}

namespace mavu_net::side {

// Side sockets reserved or open in the process, of both kinds.
extern std::atomic<uint32_t> OPEN;

// False exactly when MAVU_BIRTHDAY is "0".
bool enabled(const mavu_base::Env& env = mavu_base::Env::process());

struct Hooks {
  std::optional<mavu_rt::oneshot::Sender<std::monostate>> opened;
  std::optional<mavu_rt::mpsc::UnboundedSender<SocketAddr>> hits;
};

struct Stats {
  std::atomic<uint64_t> sent{0};
  std::atomic<uint64_t> hits{0};
  std::atomic<uint64_t> first_hit_ms{0};
  std::atomic<bool> quic{false};
};

struct One {
  SocketAddr virtual_addr;
  std::shared_ptr<mux::AuxSocket> aux;
  std::atomic<uint64_t> quic_ms{0};
  std::atomic<uint64_t> reply_ms{0};
  std::atomic<uint64_t> quic_in{0};
};

// What open reads from outside; the defaults are the process's.
struct Options {
  std::shared_ptr<mavu_base::Clock> clock;  // null: the runtime's clock
  pace::Budget* budget = nullptr;           // null: the process-wide one
  std::atomic<uint32_t>* open = nullptr;    // null: OPEN
};

// Opens up to 64 side sockets towards `peer` (IPv4) and starts their task;
// returns how many it will open (0 when the peer is IPv6, or no place or
// flow is left).
uint32_t open(std::shared_ptr<node::Node> node, uint64_t session, const SocketAddr& peer, raw::Role role,
              std::shared_ptr<std::atomic<bool>> stop, Hooks hooks, Options options = {});

struct RunArgs {
  std::shared_ptr<node::Node> node;
  uint64_t session = 0;
  SocketAddr peer;
  raw::Role role = raw::Role::Host;
  uint32_t count = 0;
  std::shared_ptr<std::atomic<bool>> stop;
  Hooks hooks;
  Options options;
};
// The task of one open call.
mavu_rt::awaitable<void> run(RunArgs args);

// The reader of one rendezvous side socket.
struct ReaderArgs {
  std::shared_ptr<One> one;
  std::shared_ptr<Stats> stats;
  std::shared_ptr<node::Node> node;
  uint64_t session = 0;
  SocketAddr peer;
  raw::Role role = raw::Role::Host;
  std::optional<mavu_rt::mpsc::UnboundedSender<SocketAddr>> hits;
  std::shared_ptr<mavu_base::Clock> clock;
  mavu_base::Clock::Instant start;
};
mavu_rt::awaitable<void> reader(ReaderArgs args);

// Whether a received datagram is a type-1 packet a reader answers: long
// enough, the peer's role (1 or 2, not `own`), the session, and the peer's
// family and IP (any port).
bool accepts_punch(std::span<const uint8_t> d, const SocketAddr& source, const SocketAddr& peer, uint64_t session,
                   raw::Role own);

// What a rendezvous reader does with one datagram at `now_ms` (at least 1):
// answer a type-1 packet (at most one per 50 ms per side socket; `new_hit`
// tells this side socket's first, `first_hit` the first of the whole call,
// which the caller reports), hand the peer's QUIC
// datagrams to the shared socket, ignore the rest. Updates `one` and `stats`.
enum class Action { Ignore, Answer, Inject };
Action on_datagram(One& one, Stats& stats, std::span<const uint8_t> d, const SocketAddr& source,
                   const SocketAddr& peer, uint64_t session, raw::Role own, uint64_t now_ms, bool& new_hit,
                   bool& first_hit);

}  // namespace mavu_net::side

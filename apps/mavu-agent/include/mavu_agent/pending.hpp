#pragma once
// The requests of controllers that asked to connect and whose QUIC connection
// has not been matched yet, keyed by the request's session id. Shared by the
// rendezvous loop, the LAN responder, the rescue tasks and the accept path.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "mavu_agent/punch.hpp"
#include "mavu_base/clock.hpp"
#include "mavu_rt/task.hpp"
#include "mavu_net/addr.hpp"
#include "mavu_proto/auth.hpp"
#include "mavu_proto/signal.hpp"

namespace mavu_agent {

// One request. Members are destroyed in reverse order of declaration: the
// punch goes before the later traversal guards, then the rest.
struct Pending {
  bool connected = false;                        // a connection from it has arrived
  std::optional<mavu_proto::ClientMsg> answer;   // the answer sent for it; none for LAN requests
  std::vector<mavu_rt::TaskGuard> guards;  // traversal tasks started later
  std::unique_ptr<HostPunch> punch;              // never null
  mavu_base::Clock::Instant created{};           // set by insert
  mavu_proto::AuthMode mode = mavu_proto::AuthMode::Password;
  mavu_proto::PeerInfo peer;

  Pending() : punch(HostPunch::none()) {}
  Pending(mavu_proto::PeerInfo p, mavu_proto::AuthMode m, std::unique_ptr<HostPunch> h = HostPunch::none())
      : punch(h ? std::move(h) : HostPunch::none()), mode(m), peer(std::move(p)) {}
  Pending(Pending&&) noexcept = default;
  Pending& operator=(Pending&&) noexcept = default;
};

// An entry of this age or older is expired (whole seconds compared).
inline constexpr std::chrono::seconds kPendingMaxAge{60};
// At most this many entries; inserting into a full map drops the oldest.
inline constexpr size_t kPendingCap = 256;

class PendingRequests {
 public:
  using Map = std::unordered_map<uint64_t, Pending>;

  explicit PendingRequests(std::shared_ptr<const mavu_base::Clock> clock = mavu_base::Clock::system(),
                           size_t cap = kPendingCap);

  // Sweeps, then inserts under the entry's session id (replacing and
  // dropping an entry of the same id); `created` is set to now. A full map
  // drops its oldest entry first.
  void insert(Pending entry);
  // Drops every entry at least 60 s old; one created in the future stays.
  void sweep();
  // Drops every entry (hosting switched off).
  void clear();
  // Removes and returns the entry of a session id.
  std::optional<Pending> take(uint64_t session);

  // Marks `connected` on every entry with a candidate of the address's IP
  // (ports not compared; IPv4-mapped IPv6 counts as IPv4).
  void mark_address(const mavu_net::SocketAddr& remote);
  // Marks `connected` on every entry of this controller key and tells its punch.
  void mark_key(const std::array<uint8_t, 32>& key);
  // Whether the address is a relayed candidate of some entry (IPv4 with IPv4
  // by address and port; IPv6 with IPv6 also by flow information and scope).
  bool turn_peer(const mavu_net::SocketAddr& remote) const;

  size_t size() const;
  // Runs f(map) under the lock; f must not wait.
  template <class F>
  auto with(F&& f) {
    std::lock_guard lk(mu_);
    return f(map_);
  }

 private:
  // Moves the expired entries into `out` (dropped after unlocking).
  void sweep_locked(std::vector<Pending>& out);

  std::shared_ptr<const mavu_base::Clock> clock_;
  size_t cap_;
  mutable std::mutex mu_;
  Map map_;
};

using PendingMap = std::shared_ptr<PendingRequests>;

// Whether a connection from `remote` comes through the request's relay: the
// request's relay address, or exactly one of its relayed candidates.
bool relayed_via(const mavu_proto::PeerInfo& peer, const mavu_net::SocketAddr& remote);

// The proto form of an address in the transport's form (flow information 0).
mavu_net::SocketAddr to_net(const mavu_proto::SocketAddr& a);

}  // namespace mavu_agent

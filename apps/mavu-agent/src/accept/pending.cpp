/*
 * Holds connection requests by session number until they are taken, cleared, expired or pushed out
 * by the cap. Marking calls set flags on entries whose peer later shows up from a known address or
 * with a known key, and turn_peer and relayed_via tell whether a remote address is one of a peer's
 * relays. One mutex guards the map, and removed entries are destroyed only after it is released.
 */
#include "mavu_agent/pending.hpp"

#include <algorithm>

#include "mavu_net/mux.hpp"

namespace mavu_agent {

namespace {
// Lets mark_key call connected() on an entry that has nothing to punch, without a null check.
class NoPunch final : public HostPunch {
 public:
  void connected() override {}
};

// The address's IP as IPv4 when it is IPv4 or IPv4-mapped.
mavu_net::SocketAddr plain(const mavu_net::SocketAddr& a) { return mavu_net::mux::canonical(a); }

bool same_ip(const mavu_net::SocketAddr& a, const mavu_net::SocketAddr& b) {
  auto x = plain(a), y = plain(b);
  if (x.is_v4() != y.is_v4()) return false;
  return x.is_v4() ? x.ip4() == y.ip4() : x.ip6() == y.ip6();
}

// Unlike same_ip this needs the port too, and for IPv6 also the flow info and scope.
bool same_relay(const mavu_net::SocketAddr& a, const mavu_net::SocketAddr& b) {
  auto x = plain(a), y = plain(b);
  if (x.is_v4() != y.is_v4()) return false;
  if (x.is_v4()) return x.ip4() == y.ip4() && x.port() == y.port();
  return x.ip6() == y.ip6() && x.port() == y.port() && x.flowinfo() == y.flowinfo() &&
         x.scope_id() == y.scope_id();
}
}  // namespace

std::unique_ptr<HostPunch> HostPunch::none() { return std::make_unique<NoPunch>(); }

mavu_net::SocketAddr to_net(const mavu_proto::SocketAddr& a) {
  if (a.is_v4()) return mavu_net::SocketAddr::v4(a.ip4(), a.port());
  return mavu_net::SocketAddr::v6(a.ip6(), a.port(), 0, a.scope_id());
}

PendingRequests::PendingRequests(std::shared_ptr<const mavu_base::Clock> clock, size_t cap)
    : clock_(std::move(clock)), cap_(cap) {}

// Call with mu_ held. Expired entries are moved to `out`, which the caller must declare before its
// lock so that they are destroyed after unlocking.
void PendingRequests::sweep_locked(std::vector<Pending>& out) {
  const auto now = clock_->now();
  for (auto it = map_.begin(); it != map_.end();) {
    auto age = now - it->second.created;
    // A negative age counts as fresh. The cast drops fractions, so 9.9 s counts as 9 s.
    bool expired = age >= std::chrono::steady_clock::duration::zero() &&
                   std::chrono::duration_cast<std::chrono::seconds>(age) >= kPendingMaxAge;
    if (expired) {
      out.push_back(std::move(it->second));
      it = map_.erase(it);
    } else {
      ++it;
    }
  }
}

void PendingRequests::insert(Pending entry) {
  std::vector<Pending> dropped;  // destroyed after the lock: dropping stops tasks
  {
    std::lock_guard lk(mu_);
    sweep_locked(dropped);
    const uint64_t id = entry.peer.session;
    entry.created = clock_->now();
    // The same session's old entry goes before the cap is checked, so replacing it evicts nobody
    // else: with a cap of 3 and 3 entries, the size is 2 by then.
    if (auto it = map_.find(id); it != map_.end()) {
      dropped.push_back(std::move(it->second));
      map_.erase(it);
    }
    // A cap of 0 means no limit.
    if (map_.size() >= cap_ && cap_ > 0) {
      auto oldest = std::min_element(map_.begin(), map_.end(), [](const auto& a, const auto& b) {
        return a.second.created < b.second.created;
      });
      dropped.push_back(std::move(oldest->second));
      map_.erase(oldest);
    }
    map_.emplace(id, std::move(entry));
  }
}

void PendingRequests::sweep() {
  std::vector<Pending> dropped;
  std::lock_guard lk(mu_);
  sweep_locked(dropped);
}

void PendingRequests::clear() {
  Map dropped;
  std::lock_guard lk(mu_);
  dropped.swap(map_);
}

// Moves the entry out, so a second call for the same session gives nullopt unless it was inserted
// again.
std::optional<Pending> PendingRequests::take(uint64_t session) {
  std::lock_guard lk(mu_);
  auto it = map_.find(session);
  if (it == map_.end()) return std::nullopt;
  std::optional<Pending> out(std::move(it->second));
  map_.erase(it);
  return out;
}

void PendingRequests::mark_address(const mavu_net::SocketAddr& remote) {
  std::lock_guard lk(mu_);
  for (auto& [id, e] : map_) {
    for (auto& c : e.peer.candidates) {
      if (same_ip(to_net(c.addr), remote)) {
        // One matching candidate is enough for this entry; the outer loop goes on, as several
        // sessions may share an address.
        e.connected = true;
        break;
      }
    }
  }
}

void PendingRequests::mark_key(const std::array<uint8_t, 32>& key) {
  std::lock_guard lk(mu_);
  for (auto& [id, e] : map_) {
    if (e.peer.pubkey != key) continue;
    e.connected = true;
    // Called with mu_ held, so a punch must not call back into this object. It must not be null
    // either; HostPunch::none() serves as the empty one.
    e.punch->connected();
  }
}

bool PendingRequests::turn_peer(const mavu_net::SocketAddr& remote) const {
  std::lock_guard lk(mu_);
  for (auto& [id, e] : map_)
    for (auto& c : e.peer.candidates)
      if (c.kind == mavu_proto::CandidateKind::Relayed && same_relay(to_net(c.addr), remote)) return true;
  return false;
}

bool relayed_via(const mavu_proto::PeerInfo& peer, const mavu_net::SocketAddr& remote) {
  // The peer's own relay is compared as a whole address, before its relayed candidates are tried.
  if (peer.relay && plain(to_net(*peer.relay)) == plain(remote)) return true;
  for (auto& c : peer.candidates)
    if (c.kind == mavu_proto::CandidateKind::Relayed && same_relay(to_net(c.addr), remote)) return true;
  return false;
}

size_t PendingRequests::size() const {
  std::lock_guard lk(mu_);
  return map_.size();
}

}  // namespace mavu_agent

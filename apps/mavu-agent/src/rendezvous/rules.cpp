// The small rules of the rendezvous: the host network summary, candidate
// comparisons, the back-off and the spares' ages.
#include <algorithm>
#include <set>
#include <string>

#include "mavu_agent/rendezvous.hpp"
#include "mavu_net/node.hpp"

namespace mavu_agent {

// Settles small questions for the rendezvous loop: whether gathered candidates still hold, how
// long to wait before the next try, and which spares to drop. The host network summary is the only
// state kept here, an optional value behind its own mutex; the rest works on its arguments. A
// retry goes through two functions: backoff_delay turns a base into a jittered wait, and next_base
// turns that base and the wake reason into the following base.
HostNetCell HOST_NET;

// The change runs under the lock, so host_net sees all the fields it sets at once, never half of
// them.
void set_host_net(const std::function<void(HostNet&)>& change) {
  std::lock_guard lk(HOST_NET.mu);
  if (!HOST_NET.value) HOST_NET.value.emplace();
  change(*HOST_NET.value);
}

HostNet host_net() {
  std::lock_guard lk(HOST_NET.mu);
  return HOST_NET.value.value_or(HostNet{});
}

#ifdef MAVU_TEST_HOOKS
namespace testing {
void reset_host_net() {
  std::lock_guard lk(HOST_NET.mu);
  HOST_NET.value.reset();
}
}  // namespace testing
#endif

std::optional<mavu_net::SocketAddr> first_srflx_v4(const Candidates& list) {
  for (const auto& c : list)
    if (c.kind == mavu_proto::CandidateKind::ServerReflexive && c.addr.is_v4()) return to_net(c.addr);
  return std::nullopt;
}

namespace {
std::set<std::string> host_addresses(const Candidates& list) {
  std::set<std::string> out;
  for (const auto& c : list)
    if (c.kind == mavu_proto::CandidateKind::Host) out.insert(c.addr.to_string());
  return out;
}
}  // namespace

// The old list holds only if it had a server-reflexive entry and the host addresses form the same
// set. Order and duplicates don't matter, and reflexive entries of the fresh list are not looked
// at.
bool still_good(const Candidates& previous, const Candidates& fresh) {
  const bool reflexive = std::any_of(previous.begin(), previous.end(), [](const mavu_proto::Candidate& c) {
    return c.kind == mavu_proto::CandidateKind::ServerReflexive;
  });
  return reflexive && host_addresses(previous) == host_addresses(fresh);
}

// Unlike still_good, this goes position by position: the same candidates in another order count as
// different.
bool same_candidates(const Candidates& a, const Candidates& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!(a[i].addr == b[i].addr) || a[i].kind != b[i].kind) return false;
  return true;
}

bool turn_peer(const PendingRequests& pending, const mavu_net::SocketAddr& remote) { return pending.turn_peer(remote); }

uint64_t backoff_seed(uint32_t pid, uint64_t subsec_nanos) {
  return (static_cast<uint64_t>(pid) * 2654435769ull) ^ subsec_nanos;
}

// A base of up to one second is replaced by 0 to 999 ms; a longer one is the minimum, with up to a
// quarter added. Base 8000 and seed 5003 give 5003 % 2001 = 1001, so 9001 ms.
Millis backoff_delay(Millis base, uint64_t seed) {
  if (base <= Millis(1000)) return Millis(seed % 1000);
  const uint64_t ms = static_cast<uint64_t>(base.count());
  return base + Millis(seed % (ms / 4 + 1));
}

Millis next_base(Millis base, BackoffWake wake, bool update_refused) {
  if (wake == BackoffWake::Reconnect) return Millis(1000);
  // Without a refused update the 30 s cap also pulls a long base down: 3,600,000 becomes 30,000.
  if (update_refused && base >= Millis(3'600'000)) return base;
  return std::min(base * 2, Millis(30'000));
}

std::chrono::seconds next_lan_retry(std::chrono::seconds current, std::chrono::seconds max) {
  return std::min(current * 2, max);
}

std::vector<Spare> reap_spares_locked(std::vector<Spare>& list, Instant now) {
  std::vector<Spare> gone;
  std::vector<Spare> kept;
  for (auto& s : list) {
    const auto age = now - s.created;
    // A reserved slot (no node yet) belongs to a rescue still opening it.
    const bool young = !s.node || age < std::chrono::steady_clock::duration::zero() ||
                       std::chrono::duration_cast<std::chrono::seconds>(age) < kSpareMinAge;
    bool busy = false;
    if (!young) busy = s.busy ? s.busy() : (s.node->endpoint() && s.node->endpoint()->connection_count() > 0);
    if (young || busy)
      kept.push_back(std::move(s));
    else
      gone.push_back(std::move(s));
  }
  list = std::move(kept);
  return gone;
}

std::optional<mavu_proto::PeerInfo> upgrade_peer(const PendingMap& pending, const state::Key32& key) {
  return pending->with([&](PendingRequests::Map& map) -> std::optional<mavu_proto::PeerInfo> {
    const Pending* best = nullptr;
    for (const auto& [id, e] : map) {
      if (e.peer.pubkey != key) continue;
      // With >=, the entry met later in the map wins when two were created at the same instant.
      if (!best || e.created >= best->created) best = &e;
    }
    if (!best) return std::nullopt;
    return best->peer;
  });
}

}  // namespace mavu_agent

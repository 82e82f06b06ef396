#pragma once
// Which LAN discovery queries the host answers, and the pending request each
// fresh answer records (lan_requests serves a socket with one of these).
#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "mavu_agent/pending.hpp"
#include "mavu_agent/state.hpp"
#include "mavu_base/clock.hpp"
#include "mavu_net/lan.hpp"

namespace mavu_net::node {
class Node;
}

namespace mavu_agent {

inline constexpr size_t kLanRecent = 16;
inline constexpr uint32_t kLanPerWindow = 30;
inline constexpr std::chrono::seconds kLanWindow{60};
// Addresses on a LAN are cheap to forge, so no single sender may spend the
// whole window or the whole answer cache; an honest controller asks a few
// times a minute at most, and repeats of a nonce are answered from the cache.
inline constexpr uint32_t kLanPerSource = 5;
// The senders tracked in one window; a forged address each time must not
// grow it, so the least recently seen one is forgotten.
inline constexpr size_t kLanSources = 64;
// Cached answers one sender may hold of the kLanRecent.
inline constexpr size_t kLanRecentPerSource = 4;

// A sender as the shares count it: its IP address (the port is the
// sender's to change at will), IPv4 in the mapped form.
using LanSource = std::array<uint8_t, 16>;
LanSource lan_source(const mavu_net::SocketAddr& from);

// Per-sender counts inside one rate window: at most kLanPerSource each, at
// most kLanSources senders (the least recently seen dropped, which only
// gives that sender a fresh share).
class LanShares {
 public:
  // Counts a query from `source`; false when that sender's share is spent.
  bool admit(const LanSource& source);
  void clear() { entries_.clear(); }
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    LanSource source{};
    uint32_t count = 0;
    uint64_t seen = 0;  // tick of the last query, for the eviction
  };
  std::vector<Entry> entries_;
  uint64_t tick_ = 0;
};

// The host's tag in a query: the first 8 bytes of
// SHA-256("mavu-lan-v1" || host key || nonce).
mavu_net::lan::Tag lan_tag(const state::Key32& host_key, const mavu_net::lan::Nonce& nonce);

class LanResponder final : public mavu_net::lan::Responder {
 public:
  // `local` gives the host's candidates (null: the node's).
  LanResponder(std::shared_ptr<mavu_net::node::Node> node, std::shared_ptr<state::AgentState> state,
               PendingMap pending, std::shared_ptr<mavu_base::Clock> clock);
  mavu_net::lan::Decision decide(const mavu_net::lan::Query& query, const mavu_net::SocketAddr& from) override;
  std::vector<mavu_proto::Candidate> local_candidates() override;
  const mavu_crypto::Identity& identity() override;
  void answered(const mavu_net::lan::Query& query, std::span<const uint8_t> datagram) override;

  uint32_t window_count() const { return count_; }
  size_t sources_tracked() const { return shares_.size(); }

 private:
  std::shared_ptr<mavu_net::node::Node> node_;
  std::shared_ptr<state::AgentState> state_;
  PendingMap pending_;
  std::shared_ptr<mavu_base::Clock> clock_;
  struct Recent {
    mavu_net::lan::Nonce nonce{};
    LanSource source{};  // who asked: the only address the reply is resent to
    mavu_net::lan::Bytes datagram;
  };
  std::deque<Recent> recent_;
  // The sender of the query last answered, for answered() (serve_on handles
  // one datagram at a time, so it follows that decide()).
  std::optional<std::pair<mavu_net::lan::Nonce, LanSource>> answering_;
  mavu_base::Clock::Instant window_start_;
  uint32_t count_ = 0;
  LanShares shares_;
};

}  // namespace mavu_agent

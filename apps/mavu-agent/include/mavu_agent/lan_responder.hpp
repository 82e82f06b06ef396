#pragma once
// Which LAN discovery queries the host answers, and the pending request each
// fresh answer records (lan_requests serves a socket with one of these).
#include <deque>
#include <memory>
#include <utility>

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

 private:
  std::shared_ptr<mavu_net::node::Node> node_;
  std::shared_ptr<state::AgentState> state_;
  PendingMap pending_;
  std::shared_ptr<mavu_base::Clock> clock_;
  std::deque<std::pair<mavu_net::lan::Nonce, mavu_net::lan::Bytes>> recent_;
  mavu_base::Clock::Instant window_start_;
  uint32_t count_ = 0;
};

}  // namespace mavu_agent

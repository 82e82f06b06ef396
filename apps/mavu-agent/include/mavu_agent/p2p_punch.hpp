/*
 * Lets a pending entry drive a traversal-layer punch through the agent's own interface, by
 * forwarding each call to the one punch it owns.
 */
#pragma once
// The traversal layer's hole punching as the agent's pending entries hold it.
#include <memory>

#include "mavu_agent/rendezvous.hpp"
#include "mavu_net/punch.hpp"

namespace mavu_agent {

class P2pPunch final : public SignalledPunch {
 public:
  // `punch` must not be null: the methods dereference it without a check.
  explicit P2pPunch(std::unique_ptr<mavu_net::p2p::HostPunch> punch) : punch_(std::move(punch)) {}
  void connected() override { punch_->connected(); }
  void expect_counter(const mavu_net::signal::Signal& signal) override { punch_->expect_counter(signal); }
  void mirror(const std::shared_ptr<mavu_net::node::Node>& node, const mavu_proto::PeerInfo& peer,
              const mavu_proto::Candidate& counter) override {
    // Of the counter candidate only the address is passed on.
    punch_->mirror(node, peer, counter.addr);
  }
  // The reference is valid only while this object lives.
  mavu_net::p2p::HostPunch& inner() { return *punch_; }

 private:
  std::unique_ptr<mavu_net::p2p::HostPunch> punch_;
};

}  // namespace mavu_agent

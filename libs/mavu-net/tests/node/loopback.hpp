#pragma once
// A host node and a controller-side node on loopback, on a runtime of their
// own, with one QUIC connection between them.
#include <gtest/gtest.h>

#include <chrono>

#include "mavu_rt/runtime.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_crypto/tls.hpp"
#include "mavu_net/node.hpp"
#include "support/addresses.hpp"

namespace mavu_net::test {

namespace rt = mavu_rt;
using node::Env;
using node::Node;


class NodePair : public ::testing::Test {
 protected:
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2, .max_blocking_threads = 4, .name = "node-test"}};
  std::shared_ptr<const mavu_crypto::Identity> host_id =
      std::make_shared<mavu_crypto::Identity>(mavu_crypto::Identity::generate());
  std::shared_ptr<const mavu_crypto::Identity> ctrl_id =
      std::make_shared<mavu_crypto::Identity>(mavu_crypto::Identity::generate());
  std::shared_ptr<Node> host, ctrl;
  quic::Connection host_conn, ctrl_conn;

  virtual Env host_env() { return Env::table({}); }

  // Runs a coroutine on the runtime and waits for it, failing after `limit`.
  template <class T>
  T run(rt::awaitable<T> a, std::chrono::seconds limit = std::chrono::seconds(20)) {
    return runtime.block_on(rt::timeout(limit, std::move(a)));
  }

  void make_nodes() {
    auto make = [this]() -> rt::awaitable<void> {
      host = Node::create(host_id, 0, protocols(15, 1), host_env());
      ctrl = Node::create(ctrl_id, 0, std::nullopt, Env::table({}));
      co_return;
    };
    runtime.block_on(make());
  }

  void connect() {
    auto accepted = runtime.spawn(host->endpoint()->accept());
    auto tls = mavu_crypto::client_tls(*ctrl_id, protocols(15, 8));
    ctrl_conn = run(ctrl->endpoint()->connect(loopback(host->port()), tls));
    auto h = run(accepted.join());
    ASSERT_TRUE(h.has_value());
    // As the agent does once the controller has authenticated: these tests
    // stand for traffic after the verdict.
    h->mark_authenticated();
    host_conn = *h;
  }

  static rt::awaitable<void> shut_down(std::shared_ptr<Node> a, std::shared_ptr<Node> b) {
    if (a) co_await a->shutdown();
    if (b) co_await b->shutdown();
  }

  void TearDown() override {
    // The nodes' tasks have ended when shutdown returns.
    run(shut_down(ctrl, host));
    host_conn = {};
    ctrl_conn = {};
    host.reset();
    ctrl.reset();
  }

  // Drops the host node the way TearDown drops both.
  void drop_host() {
    run(host->shutdown());
    host.reset();
  }
};

}  // namespace mavu_net::test

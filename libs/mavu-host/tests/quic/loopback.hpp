#pragma once
// A host node and controller nodes on loopback, on a runtime of their own.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <future>

#include "mavu_rt/runtime.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_crypto/tls.hpp"
#include "mavu_net/node.hpp"

namespace loop {

namespace rt = mavu_rt;
namespace quic = mavu_net::quic;
using mavu_net::node::Env;
using mavu_net::node::Node;

inline std::vector<mavu_crypto::Bytes> protocols(int from, int to) {
  std::vector<mavu_crypto::Bytes> out;
  for (int v = from; v >= to; --v) {
    std::string s = "mavu-p2p/" + std::to_string(v);
    out.emplace_back(s.begin(), s.end());
  }
  return out;
}

class Nodes : public ::testing::Test {
 protected:
  // `clock`: what the runtime's timers follow (QUIC keeps real time); null:
  // the system clock. `blocking_threads`: the runtime's blocking pool.
  explicit Nodes(std::shared_ptr<mavu_base::Clock> clock = nullptr, std::size_t blocking_threads = 2)
      : runtime(rt::RuntimeOptions{
            .threads = 2, .max_blocking_threads = blocking_threads, .name = "host-test", .clock = clock}) {}
  explicit Nodes(std::size_t blocking_threads) : Nodes(nullptr, blocking_threads) {}

  rt::Runtime runtime;
  std::shared_ptr<Node> host;
  std::vector<std::shared_ptr<Node>> ctrls;

  template <class T>
  T run(rt::awaitable<T> a, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto f = boost::asio::co_spawn(runtime.new_strand(), std::move(a), boost::asio::use_future);
    if (f.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "timed out";
      std::abort();
    }
    return f.get();
  }

  void SetUp() override {
    auto id = std::make_shared<mavu_crypto::Identity>(mavu_crypto::Identity::generate());
    auto make = [&]() -> rt::awaitable<void> {
      host = Node::create(id, 0, protocols(15, 1), Env::table({}));
      co_return;
    };
    runtime.block_on(make());
  }

  // (controller side, host side) of a new connection from a new controller.
  std::pair<quic::Connection, quic::Connection> connect() {
    std::shared_ptr<Node> n;
    auto make = [&]() -> rt::awaitable<void> {
      n = Node::create(std::make_shared<mavu_crypto::Identity>(mavu_crypto::Identity::generate()), 0, std::nullopt,
                       Env::table({}));
      co_return;
    };
    runtime.block_on(make());
    ctrls.push_back(n);
    auto accepted = runtime.spawn(host->endpoint()->accept());
    auto tls = mavu_crypto::client_tls(*n->identity(), protocols(15, 8));
    auto c = run(n->endpoint()->connect(mavu_net::SocketAddr::v4({127, 0, 0, 1}, host->port()), tls));
    auto h = run(accepted.join());
    if (!h) std::abort();
    // As the agent does once the controller has authenticated: these tests
    // stand for traffic after the verdict.
    h->mark_authenticated();
    return {c, *h};
  }

  static rt::awaitable<void> shut_down(std::vector<std::shared_ptr<Node>> nodes) {
    for (auto& n : nodes) co_await n->shutdown();
  }

  void TearDown() override {
    auto all = ctrls;
    all.push_back(host);
    run(shut_down(std::move(all)));
    ctrls.clear();
    host.reset();
  }
};

// Datagrams that arrive within `wait` of each other, until `want` or a quiet spell.
inline rt::awaitable<std::vector<quic::Bytes>> read_datagrams(quic::Connection c, std::size_t want,
                                                             std::chrono::milliseconds wait) {
  std::vector<quic::Bytes> out;
  while (out.size() < want) {
    try {
      auto d = co_await rt::timeout(wait, c.read_datagram());
      out.push_back(std::move(d));
    } catch (const rt::TimedOut&) {
      break;
    }
  }
  co_return out;
}

}  // namespace loop

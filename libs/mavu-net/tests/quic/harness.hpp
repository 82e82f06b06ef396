#pragma once
// Two endpoints on loopback with real TLS: the host as server, a controller
// as client, on one io_context run by two threads.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <thread>

#include "mavu_base/heap.hpp"
#include "mavu_crypto/identity.hpp"
#include "mavu_crypto/tls.hpp"
#include "mavu_net/mux.hpp"
#include "mavu_net/quic.hpp"
#include "support/addresses.hpp"

namespace mavu_net::test {

namespace asio = boost::asio;
using quic::Connection;
using quic::Endpoint;


class QuicPair : public ::testing::Test {
 protected:
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  mavu_crypto::Identity host_id = mavu_crypto::Identity::generate();
  mavu_crypto::Identity ctrl_id = mavu_crypto::Identity::generate();
  std::shared_ptr<mux::MuxSocket> host_mux, ctrl_mux;
  std::optional<mux::RawReceiver> host_raw, ctrl_raw;
  std::shared_ptr<Endpoint> host, ctrl;
  std::shared_ptr<const mavu_crypto::PeerTls> client_tls;

  virtual quic::TransportSettings settings() { return {}; }
  virtual quic::HandshakeLimits limits() { return {}; }
  virtual mux::SocketOptions socket_options() { return {}; }
  // Who hears of bursts of closed connections (null: the process's trimmer).
  virtual mavu_base::heap::Trimmer* trimmer() { return nullptr; }

  void SetUp() override {
    work.emplace(io.get_executor());
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
    auto [hm, hr] = mux::MuxSocket::bind(io.get_executor(), 0, socket_options());
    auto [cm, cr] = mux::MuxSocket::bind(io.get_executor(), 0, socket_options());
    host_mux = hm;
    ctrl_mux = cm;
    host_raw.emplace(std::move(hr));
    ctrl_raw.emplace(std::move(cr));
    quic::EndpointConfig hc;
    hc.transport = settings();
    hc.handshake_limits = limits();
    hc.server_tls = mavu_crypto::server_tls(host_id, protocols(15, 1));
    hc.trimmer = trimmer();
    host = Endpoint::create(io.get_executor(), host_mux, hc);
    quic::EndpointConfig cc;
    cc.transport = settings();
    cc.trimmer = trimmer();
    ctrl = Endpoint::create(io.get_executor(), ctrl_mux, cc);
    client_tls = mavu_crypto::client_tls(ctrl_id, protocols(15, 8));
  }

  static asio::awaitable<void> shut_down(std::shared_ptr<Endpoint> a, std::shared_ptr<Endpoint> b) {
    co_await a->shutdown();
    co_await b->shutdown();
  }

  void TearDown() override {
    // Both close; their tasks have ended when shutdown returns.
    run(shut_down(ctrl, host));
    ctrl.reset();
    host.reset();
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
  }

  uint16_t host_port() { return host_mux->local_addr().port(); }
  SocketAddr host_addr() { return loopback(host_port()); }

  template <class T>
  T run(asio::awaitable<T> a, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto f = asio::co_spawn(io, std::move(a), asio::use_future);
    if (f.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "timed out";
      std::abort();
    }
    return f.get();
  }

  // Opens `n` connections, closes them from the controller's side and waits
  // until both endpoints have forgotten them.
  void come_and_go(size_t n) {
    std::vector<std::pair<Connection, Connection>> pairs;
    for (size_t i = 0; i < n; ++i) pairs.push_back(connect());
    for (auto& [c, h] : pairs) c.close(0, "bye");
    for (auto& [c, h] : pairs) run(h.closed());
    pairs.clear();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((host->connection_count() || ctrl->connection_count()) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(host->connection_count() + ctrl->connection_count(), 0u);
  }

  // Connects and accepts; returns (controller side, host side).
  std::pair<Connection, Connection> connect(std::shared_ptr<const mavu_crypto::PeerTls> tls = nullptr) {
    if (!tls) tls = client_tls;
    auto host_side = asio::co_spawn(io, host->accept(), asio::use_future);
    auto c = run(ctrl->connect(host_addr(), tls));
    if (host_side.wait_for(std::chrono::seconds(10)) != std::future_status::ready) std::abort();
    auto h = host_side.get();
    // As the agent's accept path does once the controller has authenticated.
    h->mark_authenticated();
    return {c, *h};
  }
};

}  // namespace mavu_net::test

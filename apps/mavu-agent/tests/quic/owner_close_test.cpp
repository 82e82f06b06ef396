// An extra connection ended by the owner is closed over QUIC with code 3 and
// the owner's close reason; the controller sees both.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <thread>

#include "mavu_agent/state.hpp"
#include "mavu_crypto/tls.hpp"
#include "mavu_net/mux.hpp"
#include "mavu_net/quic.hpp"

namespace {

namespace asio = boost::asio;
namespace st = mavu_agent::state;
using mavu_net::quic::Connection;
using mavu_net::quic::Endpoint;

// Both server_tls() and client_tls() get this one list, so the two ends of a test connection have
// a protocol in common.
std::vector<mavu_crypto::Bytes> protocols() {
  std::string s = "mavu-p2p/15";
  return {mavu_crypto::Bytes(s.begin(), s.end())};
}

class OwnerClose : public ::testing::Test {
 protected:
  // Declared first and so destroyed last: the sockets and endpoints below are made on its
  // executor.
  asio::io_context io;
  // Keeps io.run() from returning while nothing is queued, as between two calls of run().
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  mavu_crypto::Identity host_id = mavu_crypto::Identity::generate();
  mavu_crypto::Identity ctrl_id = mavu_crypto::Identity::generate();
  std::shared_ptr<mavu_net::mux::MuxSocket> host_mux, ctrl_mux;
  std::optional<mavu_net::mux::RawReceiver> host_raw, ctrl_raw;
  std::shared_ptr<Endpoint> host, ctrl;

  void SetUp() override {
    work.emplace(io.get_executor());
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
    auto [hm, hr] = mavu_net::mux::MuxSocket::bind(io.get_executor(), 0, {});
    auto [cm, cr] = mavu_net::mux::MuxSocket::bind(io.get_executor(), 0, {});
    host_mux = hm;
    ctrl_mux = cm;
    host_raw.emplace(std::move(hr));
    ctrl_raw.emplace(std::move(cr));
    // Only the host gets a server identity; the controller's endpoint takes the defaults and is
    // given its client TLS with each connect().
    mavu_net::quic::EndpointConfig hc;
    hc.server_tls = mavu_crypto::server_tls(host_id, protocols());
    host = Endpoint::create(io.get_executor(), host_mux, hc);
    ctrl = Endpoint::create(io.get_executor(), ctrl_mux, mavu_net::quic::EndpointConfig{});
  }
  static asio::awaitable<void> shut_down(std::shared_ptr<Endpoint> a, std::shared_ptr<Endpoint> b) {
    co_await a->shutdown();
    co_await b->shutdown();
  }
  void TearDown() override {
    // The shutdowns are coroutines on io, so they must finish while the work guard and the threads
    // still run. Only then may the endpoints go and io stop.
    run(shut_down(ctrl, host));
    ctrl.reset();
    host.reset();
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
  }
  template <class T>
  T run(asio::awaitable<T> a) {
    auto f = asio::co_spawn(io, std::move(a), asio::use_future);
    // A coroutine still pending after 20 seconds ends the whole test program, because there is no
    // T to return and f.get() would block. An exception from the coroutine comes out of f.get()
    // instead.
    if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) std::abort();
    return f.get();
  }
  std::pair<Connection, Connection> connect() {
    // Spawned without waiting, because run() on the next line blocks this thread until the
    // controller has connected.
    auto host_side = asio::co_spawn(io, host->accept(), asio::use_future);
    auto c = run(ctrl->connect(mavu_net::SocketAddr::v4({127, 0, 0, 1}, host_mux->local_addr().port()),
                               mavu_crypto::client_tls(ctrl_id, protocols())));
    if (host_side.wait_for(std::chrono::seconds(10)) != std::future_status::ready) std::abort();
    return {c, *host_side.get()};
  }
};

// Each case ends a fresh connection of the same controller. A blank name counts as none, and a
// long one is cut to 64 characters: 80 times x gives a reason of 20 + 64 = 84 characters.
TEST_F(OwnerClose, PeerSeesCodeThreeAndTheReason) {
  struct Case {
    std::optional<std::string> name;
    std::string reason;
  };
  const std::string long_name(80, 'x');
  const Case cases[] = {
      {std::string("Anna"), "ended by the owner: Anna"},
      {std::string("   "), "ended by the owner"},
      {long_name, "ended by the owner: " + long_name.substr(0, 64)},
      {std::nullopt, "ended by the owner"},
  };
  st::Options o;
  o.build = "1 (1)";
  mavu_agent::config::Config cfg;
  cfg.device_name = "host";
  st::AgentState state(cfg, std::make_shared<const mavu_crypto::Identity>(host_id), o);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    auto [ctrl_side, host_side] = connect();
    const auto key = *host_side.peer_pubkey();
    EXPECT_EQ(key, ctrl_id.public_key());
    const auto id = state.track_peer("111 222 333", key, true, host_side);
    // The result counts the connections ended for this key. It stays 1 in later cases because each
    // case untracks its own.
    EXPECT_EQ(state.end_by_owner(key, c.name), 1u);
    const auto closed = run(ctrl_side.closed());
    EXPECT_TRUE(closed.is_application_close()) << closed.to_string();
    EXPECT_EQ(closed.code, 3u);
    EXPECT_EQ(closed.reason, c.reason);
    // The hold keeps the whole name.
    EXPECT_EQ(state.held(key)->reason, c.name);
    // All cases share one controller key, so the tracked connection and the hold must both go
    // before the next one starts.
    state.untrack_peer(id);
    state.release_held(key);
  }
}

}  // namespace

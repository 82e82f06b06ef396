// The host follows the controller: with an alias keyed by a fresh virtual
// address on a side socket, the host's QUIC sees the controller arrive from
// a new address, validates it and moves there; when the aliases are cleared
// it moves back to the controller's own address. Back and forth, with
// streams and datagrams flowing.
#include <gtest/gtest.h>

#include "mavu_rt/runtime.hpp"
#include "mavu_net/upgrade.hpp"
#include "mavu_testing/eventually.hpp"
#include "node/loopback.hpp"

namespace mavu_net::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

class Migration : public NodePair {
 protected:
  int round_id = 1;
  void SetUp() override {
    make_nodes();
    connect();
  }
  // A stream each way with distinct bytes, compared whole.
  void exchange(uint8_t seed) {
    auto go = [this](uint8_t s) -> rt::awaitable<std::pair<Bytes, Bytes>> {
      Bytes up(200'000), down(150'000);
      for (size_t i = 0; i < up.size(); ++i) up[i] = uint8_t(i * 31 + s);
      for (size_t i = 0; i < down.size(); ++i) down[i] = uint8_t(i * 17 + s);
      auto tx = co_await ctrl_conn.open_uni();
      co_await tx.write_all(up);
      tx.finish();
      auto rx = co_await host_conn.accept_uni();
      auto got_up = co_await rx.read_to_end(1 << 20);
      auto back = co_await host_conn.open_uni();
      co_await back.write_all(down);
      back.finish();
      auto rx2 = co_await ctrl_conn.accept_uni();
      auto got_down = co_await rx2.read_to_end(1 << 20);
      co_return std::pair{got_up == up ? Bytes{1} : Bytes{0}, got_down == down ? Bytes{1} : Bytes{0}};
    };
    auto [a, b] = run(go(seed));
    EXPECT_EQ(a, Bytes{1});
    EXPECT_EQ(b, Bytes{1});
  }
  // Datagrams may be lost: sent until one arrives.
  void datagram() {
    auto go = [this]() -> rt::awaitable<bool> {
      for (int i = 0; i < 200; ++i) {
        Bytes d{9, 9, uint8_t(i)};
        ctrl_conn.send_datagram(d);
        auto r = co_await rt::select(rt::on::task(host_conn.read_datagram()), rt::on::sleep(20ms));
        if (r.index() == 0) co_return true;
      }
      co_return false;
    };
    EXPECT_TRUE(run(go()));
  }
};

TEST_F(Migration, TheHostFollowsTheControllerThroughASideSocketAndBack) {
  const SocketAddr ctrl_addr = loopback(ctrl->port());
  const SocketAddr host_addr = loopback(host->port());
  ASSERT_EQ(host_conn.remote_address(), ctrl_addr);
  for (int round = 0; round < 3; ++round) {
    // The host's side socket and its alias under a fresh virtual address.
    auto make = [this]() -> rt::awaitable<std::shared_ptr<mux::AuxSocket>> {
      co_return upgrade::side_socket(host, loopback(ctrl->port()), uint16_t(round_id++));
    };
    auto side = run(make());
    const SocketAddr side_addr = loopback(side->local_addr().port());
    const SocketAddr v = host->mux()->next_virtual();
    host->mux()->set_alias(v, side, ctrl_addr);
    auto [tx, rx] = rt::mpsc::unbounded_channel<upgrade::SideDatagram>();
    auto reader = runtime.spawn(upgrade::reader(side, tx, host));
    // The controller sends the host's datagrams to the side socket.
    ctrl->mux()->set_alias(host_addr, nullptr, side_addr);
    exchange(uint8_t(round));
    datagram();
    ASSERT_TRUE(mavu_testing::eventually([&] { return host_conn.remote_address() == v; }));
    exchange(uint8_t(round + 10));
    // Both aliases go: the host's datagrams to v go nowhere, the
    // controller's arrive from its own address again.
    host->mux()->clear_alias(v);
    ctrl->mux()->clear_alias(host_addr);
    exchange(uint8_t(round + 20));
    datagram();
    ASSERT_TRUE(mavu_testing::eventually([&] { return host_conn.remote_address() == ctrl_addr; }));
    exchange(uint8_t(round + 30));
    reader.abort();
  }
  EXPECT_GE(host_conn.stats().migrations, 6u);
  EXPECT_FALSE(host_conn.close_reason());
}

}  // namespace
}  // namespace mavu_net::test

// The gate on real connections: gates by the peer's certificate key, lanes
// by connection, and paced writes on a QUIC stream.
#include "mavu_net/bulk.hpp"
#include "video_e2e/nodes.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace bulk = mavu_net::bulk;

rt::awaitable<quic::Bytes> read_one_stream(quic::Connection c, size_t limit) {
  auto rs = co_await c.accept_uni();
  co_return co_await rs.read_to_end(limit);
}

class BulkOnQuic : public Nodes {
 protected:
  bulk::Gates gates;  // this test's own: no gates shared with other tests
};

TEST_F(BulkOnQuic, OneGatePerControllerKeyAndOneLanePerConnection) {
  auto alice = controller_node();
  auto bob = controller_node();
  auto a1 = connect(alice).second;
  auto a2 = connect(alice).second;
  auto b1 = connect(bob).second;

  auto gate = bulk::gate_of(a1, gates);
  EXPECT_EQ(bulk::gate_of(a2, gates), gate);
  EXPECT_NE(bulk::gate_of(b1, gates), gate);
  EXPECT_EQ(gates.size(), 2u);

  auto f1 = gate->flow(a1);
  auto f2 = gate->flow(quic::Connection(a1));  // another handle of the same connection
  auto f3 = gate->flow(a2);
  EXPECT_EQ(f1.lane(), f2.lane());
  EXPECT_NE(f1.lane(), f3.lane());
  EXPECT_EQ(gate->lane_count(), 2u);

  // The lane's estimate drains by what the connection really sends.
  EXPECT_EQ(f1.lane()->ahead(1000), 1000);
  auto ping = [](quic::Connection c) -> rt::awaitable<void> {
    auto s = co_await c.open_uni();
    std::vector<uint8_t> data(3000, 1);
    co_await s.write_all(data);
    s.finish();
    (void)co_await s.stopped();
  };
  run(ping(a1));
  EXPECT_EQ(f1.lane()->ahead(0), 0);
}

TEST_F(BulkOnQuic, PacedWriteArrivesWhole) {
  auto alice = controller_node();
  auto [ctrl, host_conn] = connect(alice);
  auto gate = bulk::gate_of(host_conn, gates);
  gate->video_tick({20ms, 16'000'000, 0, false});  // 2 MB/s for bulk
  ASSERT_EQ(gate->allowance(), 2'000'000);

  std::vector<uint8_t> data(300'000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  auto reader = runtime.spawn(read_one_stream(ctrl, data.size()));
  auto write = [](std::shared_ptr<bulk::BulkGate> g, quic::Connection c,
                  std::vector<uint8_t> bytes) -> rt::awaitable<void> {
    auto flow = g->flow(c);
    auto s = co_await c.open_uni();
    co_await flow.write_all(s, bytes);
    s.finish();
  };
  const auto t0 = std::chrono::steady_clock::now();
  run(write(gate, host_conn, data));
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(run(reader.join()), data);
  // 300 kB at 2 MB/s, the first burst of 20 kB at once.
  EXPECT_GE(took, 130ms);
  EXPECT_GT(gate->recent(), 0);
}

TEST_F(BulkOnQuic, ConnectionClosingDuringAWaitEndsTheWrite) {
  auto alice = controller_node();
  auto [ctrl, host_conn] = connect(alice);
  auto gate = bulk::gate_of(host_conn, gates);
  gate->video_tick({20ms, 256'000, 0, false});  // the smallest allowance, 32 kB/s
  auto write = [](std::shared_ptr<bulk::BulkGate> g, quic::Connection c) -> rt::awaitable<void> {
    auto flow = g->flow(c);
    auto s = co_await c.open_uni();
    std::vector<uint8_t> bytes(1'000'000, 3);
    co_await flow.write_all(s, bytes);
  };
  auto writer = runtime.spawn(write(gate, host_conn));
  auto close_soon = [](quic::Connection c) -> rt::awaitable<void> {
    co_await rt::sleep(150ms);
    c.close(42, "done");
  };
  run(close_soon(ctrl));
  try {
    run(writer.join());
    FAIL() << "write_all finished";
  } catch (const quic::ConnectionError& e) {
    EXPECT_EQ(e.reason().kind, quic::CloseReason::Kind::ApplicationClosed) << e.what();
    EXPECT_EQ(e.reason().code, 42u);
  }
}

}  // namespace
}  // namespace e2e

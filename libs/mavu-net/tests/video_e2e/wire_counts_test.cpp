// The rate controller's wire input from a real connection: the host's
// packets go through a relay that drops every eighth one, the connection
// counts packets sent and declared lost, and the controller fed with those
// counts cuts the rate on the fifth report, as it would in a session.
#include "mavu_base/clock.hpp"
#include "mavu_core/ratectl.hpp"
#include "nodes.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using mavu_core::ratectl::RateController;
using mavu_core::ratectl::Verdict;

rt::awaitable<size_t> read_one_stream(quic::Connection c, size_t limit) {
  auto rs = co_await c.accept_uni();
  auto got = co_await rs.read_to_end(limit);
  co_return got.size();
}

rt::awaitable<void> write_one_stream(quic::Connection c, size_t n) {
  std::vector<uint8_t> data(n, 0x5a);
  auto s = co_await c.open_uni();
  co_await s.write_all(data);
  s.finish();
  // Wait until everything is acknowledged, so the round's losses are known.
  (void)co_await s.stopped();
}

// Waits until the connection has declared more than `lost` packets lost.
rt::awaitable<void> lost_above(quic::Connection c, uint64_t lost) {
  while (c.stats().packets_lost <= lost) co_await rt::sleep(2ms);
}

class WireCounts : public Nodes {};

TEST_F(WireCounts, RateControllerCutsOnTheLossARealConnectionCounts) {
  Relay relay(host->port());
  auto ctrl_node = controller_node();
  auto conns = connect(ctrl_node, relay.port());
  quic::Connection ctrl = conns.first, host_conn = conns.second;
  const auto start = host_conn.stats();
  EXPECT_GT(start.packets_sent, 0u);
  EXPECT_GT(start.udp_tx_bytes, 0u);
  relay.lossy = true;

  mavu_base::ManualClock clock;
  RateController rc(8'000'000, 500'000, 20'000'000, clock.now());
  clock.advance(1s);
  std::vector<Verdict> verdicts;
  std::vector<quic::ConnStats> reports;
  uint64_t lost = start.packets_lost, sent = start.packets_sent;
  for (int round = 0; round < 6; ++round) {
    constexpr size_t kBytes = 200'000;
    auto reader = runtime.spawn(read_one_stream(ctrl, kBytes));
    run(write_one_stream(host_conn, kBytes));
    EXPECT_EQ(run(reader.join()), kBytes);
    run(lost_above(host_conn, lost), 10s);
    const auto s = host_conn.stats();
    EXPECT_GT(s.packets_sent, sent + 100);
    sent = s.packets_sent;
    lost = s.packets_lost;
    reports.push_back(s);
    verdicts.push_back(rc.on_wire(s.packets_sent, s.packets_lost, 8'000'000, clock.now()));
    clock.advance(100ms);
  }

  EXPECT_GT(relay.dropped.load(), 0u);
  EXPECT_GT(lost, start.packets_lost);
  EXPECT_EQ(verdicts, (std::vector<Verdict>{Verdict::Hold, Verdict::Hold, Verdict::Hold, Verdict::Hold,
                                            Verdict::Cut, Verdict::Hold}));
  // The cut keeps the loss it saw for its check: the connection's own counts
  // over the reports before it (about one packet in eight from the relay,
  // more when a loaded machine delays packets past loss detection).
  ASSERT_TRUE(rc.loss_check.has_value());
  ASSERT_EQ(reports.size(), 6u);
  const double window_loss = static_cast<double>(reports[4].packets_lost - reports[0].packets_lost) /
                             static_cast<double>(reports[4].packets_sent - reports[0].packets_sent);
  EXPECT_NEAR(rc.loss_check->loss, window_loss, 1e-4);
  EXPECT_GT(rc.loss_check->loss, 0.05f);
  EXPECT_LT(rc.rate, 8'000'000u);
}

}  // namespace
}  // namespace e2e

// Writers through the gate: pacing, the small-write credit, the unsent-bytes
// limit of a connection and the errors a write passes on.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake.hpp"

namespace bulk_test {
namespace {

using mavu_net::bulk::BulkGate;
using mavu_net::bulk::VideoReport;
namespace quic = mavu_net::quic;

struct FlowTest : ::testing::Test {
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  std::shared_ptr<BulkGate> gate = std::make_shared<BulkGate>(clock);
  std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>(clock, 1);
  Sink sink{clock};

  // A report that leaves `allowance` bytes/s to bulk (no video).
  void limit_to(double allowance) {
    gate->video_tick(VideoReport{20ms, static_cast<uint32_t>(allowance * 8), 0, false});
    ASSERT_EQ(gate->allowance(), allowance);
  }
  double elapsed(Instant since) const { return std::chrono::duration<double>(clock->now() - since).count(); }
};

TEST_F(FlowTest, WithoutRecentVideoReportsEverythingGoesAtOnce) {
  auto data = pattern(3'000'000);
  auto flow = gate->flow(link);
  run(flow.write_all(sink.writer(), data));  // never reported
  limit_to(100'000);
  clock->advance(3s);  // the report has lapsed
  run(flow.write_all(sink.writer(), data));
  ASSERT_EQ(sink.writes.size(), 2u);
  EXPECT_EQ(sink.writes[0].len, data.size());
  EXPECT_EQ(sink.writes[1].len, data.size());
  EXPECT_TRUE(link->pauses.empty());
  EXPECT_EQ(gate->recent(), 2.0 * data.size());  // the second write, counted
}

TEST_F(FlowTest, PacedAtTheAllowanceInBurstSizedChunks) {
  limit_to(1'000'000);  // burst 10,000
  auto data = pattern(500'000);
  auto flow = gate->flow(link);
  const Instant start = clock->now();
  run(flow.write_all(sink.writer(), data));
  EXPECT_EQ(sink.bytes, data);
  ASSERT_EQ(sink.writes.size(), 50u);
  for (const auto& w : sink.writes) EXPECT_EQ(w.len, 10'000u);
  // The first chunk goes at once, every later one 10 ms after the previous.
  EXPECT_NEAR(elapsed(start), 0.49, 0.002);
  for (auto p : link->pauses) {
    EXPECT_GE(p, Duration(1ms));
    EXPECT_LE(p, Duration(50ms));
  }
}

TEST_F(FlowTest, SmallWritesUseTheCreditLargeOnesNever) {
  limit_to(1'000'000);
  auto flow = gate->flow(link);
  auto big = pattern(10'000);
  run(flow.write_all(sink.writer(), big));  // bucket now in debt
  ASSERT_TRUE(link->pauses.empty());

  auto small = pattern(1000);
  run(flow.write_all(sink.writer(), small));
  EXPECT_TRUE(link->pauses.empty()) << "a 1,000-byte write with credit waited";

  run(flow.write_all(sink.writer(), pattern(5000)));
  EXPECT_FALSE(link->pauses.empty()) << "a 5,000-byte write was forced";

  // The credit is 16,384 bytes: sixteen 1,000-byte writes at one instant
  // pass the bucket in debt, the seventeenth waits for it.
  ASSERT_LT(gate->state().tokens, 0);
  auto fresh = gate->flow(link);
  link->pauses.clear();
  for (int i = 0; i < 16; ++i) run(fresh.write_all(sink.writer(), small));
  EXPECT_TRUE(link->pauses.empty());
  run(fresh.write_all(sink.writer(), small));
  EXPECT_FALSE(link->pauses.empty());
}

TEST_F(FlowTest, WaitsWhileTheConnectionHoldsTooMuchUnsent) {
  limit_to(50'000'000);  // chunk 262,144; a connection may hold 5,000,000 unsent
  link->drain = 2'000'000;
  auto flow = gate->flow(link);
  auto data = pattern(8'000'000);
  const Instant start = clock->now();
  run(flow.write_all(sink.writer(), data));
  EXPECT_EQ(sink.bytes, data);
  const auto five = std::count(link->pauses.begin(), link->pauses.end(), Duration(5ms));
  EXPECT_GT(five, 100);
  // About 3 MB had to drain at 2 MB/s before the last chunk could go.
  EXPECT_GT(elapsed(start), 1.3);
  EXPECT_LT(elapsed(start), 1.8);
  EXPECT_LE(flow.lane()->ahead(0), 5'000'000 + 262'144);

  // A small forced write does not wait for the connection.
  auto other = gate->flow(link);
  link->drain = 0;
  link->pauses.clear();
  auto small = pattern(1000);
  run(other.write_all(sink.writer(), small));
  EXPECT_TRUE(link->pauses.empty());
}

TEST_F(FlowTest, AConnectionClosingDuringAWaitEndsTheWrite) {
  limit_to(1'000'000);
  link->close_after = 3;
  auto flow = gate->flow(link);
  auto data = pattern(100'000);
  try {
    run(flow.write_all(sink.writer(), data));
    FAIL() << "write_all finished";
  } catch (const quic::ConnectionError& e) {
    EXPECT_EQ(e.reason().code, 7u);
    EXPECT_EQ(e.reason().kind, quic::CloseReason::Kind::ApplicationClosed);
  }
  EXPECT_EQ(sink.bytes.size(), 30'000u);
}

TEST_F(FlowTest, TheStreamsErrorIsPassedOn) {
  sink.fail = std::make_exception_ptr(quic::StreamError(quic::StreamError::Kind::Reset, "stream reset", 9));
  auto flow = gate->flow(link);
  auto data = pattern(20'000);
  for (bool limited : {false, true}) {
    if (limited) limit_to(1'000'000);
    try {
      run(flow.write_all(sink.writer(), data));
      FAIL() << "write_all finished";
    } catch (const quic::StreamError& e) {
      EXPECT_EQ(e.kind(), quic::StreamError::Kind::Reset);
      EXPECT_EQ(e.code(), 9u);
    }
  }
}

}  // namespace
}  // namespace bulk_test

// What the endpoint keeps of connections that are gone: after a burst has
// come and gone, the heap in use (glibc's count of allocated bytes, so the
// allocator's own slack does not count) is back where it was. Sanitizers
// replace the allocator: run in the memory build.
#include <malloc.h>

#include <cstdio>

#include "mavu_testing/proc_stats.hpp"
#include "quic/harness.hpp"

namespace mavu_net::test {
namespace {

struct EndpointHeap : QuicPair {
  void SetUp() override {
    MAVU_SKIP_UNDER_SANITIZERS();
    QuicPair::SetUp();
  }
  void TearDown() override {
    if (host) QuicPair::TearDown();
  }

  // Bytes in use once the connections' writers have wound down (they end a
  // moment after their connection is forgotten): the count has stopped
  // falling for 100 ms.
  static size_t in_use() {
    size_t last = mallinfo2().uordblks;
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const size_t now = mallinfo2().uordblks;
      if (now >= last) return now;
      last = now;
    }
    return last;
  }
};

TEST_F(EndpointHeap, ABurstOfConnectionsLeavesNothingBehindOnceGone) {
  // The first connections set up what every later one shares (TLS, ngtcp2).
  come_and_go(4);
  const size_t before = in_use();
  come_and_go(600);
  const size_t after = in_use();
  std::printf("heap in use: %zu bytes before the burst, %zu after\n", before, after);
  // Blocks in the threads' caches count as in use, some 100 KB, whatever
  // the burst. A writer's handle kept past its connection was 400 bytes,
  // 480 KB for these on both sides, and the table of connection IDs kept
  // room for all of theirs.
  EXPECT_LT(static_cast<double>(after) - static_cast<double>(before), 200.0 * 1024) << before << " -> " << after;
}

}  // namespace
}  // namespace mavu_net::test

// The pump's waits on their own, on a manual clock.
#include <gtest/gtest.h>

#include "fake_env.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_host/console.hpp"
#include "mavu_testing/eventually.hpp"

namespace {

namespace console = mavu_host::console;
namespace rt = mavu_rt;
using namespace std::chrono_literals;
using Exit = std::optional<int32_t>;

// Calls the wait functions directly, with no network or console task around them.
class Waits : public ::testing::Test {
 protected:
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 1, .max_blocking_threads = 1, .name = "waits", .clock = clock}};
  fake::Signal disconnect;
};

// Output and disconnect are both ready on each turn, and the exit notice is ready but switched
// off. Event indexes follow the order of Sources: 0 is output, 1 exit, 4 disconnect.
TEST_F(Waits, DisabledSourcesAreNotPolledAndNoneStarves) {
  auto body = [](fake::Signal& disconnect) -> rt::awaitable<std::pair<int, int>> {
    auto [out_tx, out_rx] = rt::mpsc::channel<console::Bytes>(16);
    auto [exit_tx, exit_rx] = rt::oneshot::channel<Exit>();
    (void)exit_tx.send(Exit(3));
    disconnect.fire();
    console::Disabled off;
    off[1] = true;  // the exit notice was taken already
    // These two slots match the null pointers passed in Sources below.
    off[2] = off[3] = true;
    int outputs = 0, disconnects = 0;
    // The send result is ignored because the 16-place queue may be full when disconnect wins
    // often; output is ready either way. The test asks for at least one of each, not for a ratio.
    for (int i = 0; i < 400; ++i) {
      (void)out_tx.try_send(console::Bytes{1});
      auto ev = co_await console::next_event(
          console::Sources{&out_rx, &exit_rx, nullptr, nullptr, &disconnect, 0}, off);
      if (ev.v.index() == 1) throw mavu_base::Error("a disabled source fired");
      if (ev.v.index() == 0) ++outputs;
      if (ev.v.index() == 4) ++disconnects;
    }
    co_return std::pair{outputs, disconnects};
  };
  auto [outputs, disconnects] = runtime.block_on(body(disconnect));
  EXPECT_GT(outputs, 0);
  EXPECT_GT(disconnects, 0);
}

TEST_F(Waits, ExitNoticeClosedWithoutValueIsAnExitWithoutStatus) {
  // Two layers of optional: the outer is empty if some other event came, the inner if the exit
  // carried no status. The test needs a full outer and an empty inner.
  auto body = [](fake::Signal& disconnect) -> rt::awaitable<std::optional<Exit>> {
    auto [out_tx, out_rx] = rt::mpsc::channel<console::Bytes>(16);
    auto [exit_tx, exit_rx] = rt::oneshot::channel<Exit>();
    { auto gone = std::move(exit_tx); }
    console::Disabled off;
    // With output off and disconnect not fired, the dropped exit sender is the one thing that can
    // end the wait.
    off[0] = off[2] = off[3] = true;
    auto ev = co_await console::next_event(console::Sources{&out_rx, &exit_rx, nullptr, nullptr, &disconnect, 0}, off);
    if (ev.v.index() != 1) co_return std::nullopt;
    co_return std::get<1>(ev.v).status;
  };
  auto got = runtime.block_on(body(disconnect));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::nullopt);
}

// Index 0 is output, with an empty chunk once the channel has closed; index 1 is the deadline.
TEST_F(Waits, DrainEndsAtItsDeadlineOrWhenOutputCloses) {
  auto [tx, rx] = rt::mpsc::channel<console::Bytes>(16);
  const auto deadline = clock->now() + 300ms;
  (void)tx.try_send(console::Bytes{7});
  auto first = runtime.block_on(console::next_drain_event(rx, deadline));
  ASSERT_EQ(first.v.index(), 0u);
  EXPECT_EQ(std::get<0>(first.v).chunk, console::Bytes{7});

  // Nothing comes: the drain waits for its deadline on the clock.
  auto index_of = [](rt::mpsc::Receiver<console::Bytes>& rx, std::chrono::steady_clock::time_point deadline)
      -> rt::awaitable<size_t> {
    auto ev = co_await console::next_drain_event(rx, deadline);
    co_return ev.v.index();
  };
  // The task holds rx by reference, so it is joined before rx is used again.
  auto waiting = runtime.spawn(index_of(rx, deadline));
  ASSERT_TRUE(mavu_testing::eventually([&] { return clock->watchers() >= 1; }));
  clock->advance(299ms);
  EXPECT_FALSE(waiting.is_finished());
  // 299 ms + 1 ms reaches the 300 ms deadline exactly.
  clock->advance(1ms);
  auto join = [](rt::JoinHandle<size_t> h) -> rt::awaitable<size_t> { co_return co_await h.join(); };
  EXPECT_EQ(runtime.block_on(join(std::move(waiting))), 1u);

  { auto gone = std::move(tx); }
  // The first deadline has passed by now, so a fresh one is taken from the moved clock; otherwise
  // closing and timeout would both be ready.
  auto closed = runtime.block_on(console::next_drain_event(rx, clock->now() + 300ms));
  ASSERT_EQ(closed.v.index(), 0u);
  EXPECT_FALSE(std::get<0>(closed.v).chunk);
}

}  // namespace

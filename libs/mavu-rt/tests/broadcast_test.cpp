/*
 * Exercises the broadcast channel, in which every receiver reads at its own position in a bounded
 * buffer. The first tests drive it from one thread with try_recv, where an empty optional means
 * nothing is pending yet, as opposed to closed. The later ones run receivers as tasks on the
 * fixture's runtime and end them by letting go of the last sender.
 */
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace {

namespace bc = rt::broadcast;

// These helpers pick the alternative by position: 0 is a value, 1 a lag report, 2 closed.
template <class T>
bc::RecvResult<T> value(T v) {
  return bc::RecvResult<T>(std::in_place_index<0>, std::move(v));
}
template <class T>
bc::RecvResult<T> lagged(std::uint64_t n) {
  return bc::RecvResult<T>(std::in_place_index<1>, bc::Lagged{n});
}
template <class T>
bc::RecvResult<T> closed() {
  return bc::RecvResult<T>(std::in_place_index<2>, bc::Closed{});
}

TEST(Broadcast, LaggingReceiverLosesTheOldestAndIsToldHowMany) {
  auto [tx, rx] = bc::channel<int>(4);
  // Both receivers exist before the first send, so all seven values are due to each of them.
  auto fast = tx.subscribe();
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(tx.send(i));
  EXPECT_EQ(fast.try_recv(), value(1));
  for (int i = 4; i <= 7; ++i) ASSERT_TRUE(tx.send(i));
  // rx missed 1..3 (only the last four are kept) and goes on with the oldest kept.
  EXPECT_EQ(rx.try_recv(), lagged<int>(3));
  for (int i = 4; i <= 7; ++i) EXPECT_EQ(rx.try_recv(), value(i));
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  // fast had read 1 and had 2..7 pending: 2 and 3 were overwritten.
  EXPECT_EQ(fast.try_recv(), lagged<int>(2));
  // The lag report uses up no value: the next read still gives the oldest one kept.
  EXPECT_EQ(fast.try_recv(), value(4));
}

TEST(Broadcast, SendWithoutReceiverFailsAndHandsTheValueBack) {
  bc::Sender<std::string> tx(8);
  EXPECT_EQ(tx.receiver_count(), 0u);
  auto r = tx.send("lost");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), rt::SendError::closed);
  EXPECT_EQ(r.value(), "lost");
  {
    auto a = tx.subscribe();
    auto b = a;  // a copy reads from where the original is
    EXPECT_EQ(tx.receiver_count(), 2u);
    auto sent = tx.send("x");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent.receivers(), 2u);
    EXPECT_EQ(b.try_recv(), value<std::string>("x"));
    // A move hands over the registration instead of adding one, so the count stays at 2, and the
    // unread "x" goes along to c.
    auto c = std::move(a);
    EXPECT_EQ(tx.receiver_count(), 2u);
    EXPECT_EQ(c.try_recv(), value<std::string>("x"));
  }
  EXPECT_EQ(tx.receiver_count(), 0u);
  EXPECT_FALSE(tx.send("again"));
  // A receiver made later sees only what is sent after it.
  auto late = tx.subscribe();
  EXPECT_EQ(late.try_recv(), std::nullopt);
}

TEST(Broadcast, ValuesAreReleasedOnceEveryReceiverHasThem) {
  auto [tx, rx] = bc::channel<std::shared_ptr<int>>(4);
  auto other = tx.subscribe();
  auto p = std::make_shared<int>(1);
  ASSERT_TRUE(tx.send(p));
  // The owners are p and one copy in the channel, shared by both receivers.
  EXPECT_EQ(p.use_count(), 2);
  auto got = rx.try_recv();
  EXPECT_EQ(p.use_count(), 3);  // the channel still keeps it for `other`
  { auto gone = std::move(other); }
  EXPECT_EQ(p.use_count(), 2);  // released when the last reader went away
}

TEST_F(RtTest, ReceiversSeeTheRestThenClosedWhenTheSendersAreGone) {
  auto [tx, rx] = bc::channel<int>(8);
  // The receiver is a parameter, not a capture, so it lives in the coroutine's frame after the
  // temporary lambda is gone. It is subscribed before the sends below, so it misses none of them.
  auto waiting = runtime.spawn([](bc::Receiver<int> rx) -> rt::awaitable<std::vector<int>> {
    std::vector<int> got;
    for (;;) {
      auto r = co_await rx.recv();
      if (std::holds_alternative<bc::Closed>(r)) break;
      // A lag report would make std::get throw, but three values never fill the eight slots.
      got.push_back(std::get<int>(r));
    }
    co_return got;
  }(tx.subscribe()));
  auto tx2 = tx;
  ASSERT_TRUE(tx.send(1));
  ASSERT_TRUE(tx2.send(2));
  { auto gone = std::move(tx); }
  // The copy alone keeps the channel open after tx is gone.
  ASSERT_TRUE(tx2.send(3));
  { auto gone = std::move(tx2); }
  EXPECT_EQ(run(waiting.join()), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(rx.try_recv(), value(1));
  EXPECT_EQ(rx.try_recv(), value(2));
  EXPECT_EQ(rx.try_recv(), value(3));
  // Closed comes only after the three buffered values have been read.
  EXPECT_EQ(rx.try_recv(), closed<int>());
}

// Every value is either received or counted as missed, in order per sender.
TEST_F(RtTest, StressEveryValueIsReceivedOrReportedMissed) {
  constexpr int kSenders = 4, kPerSender = 3000, kReceivers = 6;
  bc::Sender<int> tx(64);
  std::vector<rt::JoinHandle<long>> receivers;
  // All receivers subscribe before any sender starts, so each must account for the full 12000
  // values.
  for (int r = 0; r < kReceivers; ++r)
    receivers.push_back(runtime.spawn([](bc::Receiver<int> rx) -> rt::awaitable<long> {
      long seen = 0;
      int last[kSenders];
      // Starting at -1 lets a sender's first number, 0, pass the strictly-greater check.
      std::fill(std::begin(last), std::end(last), -1);
      for (;;) {
        auto r = co_await rx.recv();
        if (auto* v = std::get_if<int>(&r)) {
          // Undoes the sender's encoding: 7500 / 3000 gives sender 2 and 7500 % 3000 gives its
          // number 1500.
          const int sender = *v / kPerSender, n = *v % kPerSender;
          EXPECT_GT(n, last[sender]);
          last[sender] = n;
          ++seen;
        } else if (auto* lag = std::get_if<bc::Lagged>(&r)) {
          EXPECT_GT(lag->missed, 0u);
          // Missed values count as seen, so the total is the same however often a receiver falls
          // behind the 64 slots.
          seen += static_cast<long>(lag->missed);
        } else {
          co_return seen;
        }
      }
    }(tx.subscribe())));
  {
    std::vector<rt::JoinHandle<>> senders;
    for (int s = 0; s < kSenders; ++s)
      senders.push_back(runtime.spawn([](bc::Sender<int> tx, int s) -> rt::awaitable<void> {
        for (int i = 0; i < kPerSender; ++i) {
          EXPECT_TRUE(tx.send(s * kPerSender + i));
          if (i % 64 == 0) co_await rt::sleep(0ms);  // let receivers run now and then
        }
      }(tx, s)));
    { auto gone = std::move(tx); }
    // Each task owns a copy of the sender, and the original is already gone. The channel therefore
    // closes when the last task ends, which the receivers need in order to return.
    for (auto& s : senders) run(s.join());
  }
  for (auto& r : receivers) EXPECT_EQ(run(r.join()), long{kSenders} * kPerSender);
}

}  // namespace

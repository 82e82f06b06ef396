/*
 * Exercises the bounded and unbounded mpsc queues from the blocked test thread, with producers
 * running as tasks on the worker threads. It covers back-pressure, the end of a queue from either
 * side, waits that time out, and the order of each producer's values under load. A queue ends when
 * its last sender handle goes, so the scope in which each handle lives is part of what is tested.
 */
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace {

TEST_F(RtTest, BoundedQueueHoldsSendersBackWhenFull) {
  auto [tx, rx] = rt::mpsc::channel<int>(2);
  ASSERT_TRUE(tx.try_send(1));
  ASSERT_TRUE(tx.try_send(2));
  auto full = tx.try_send(3);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), rt::SendError::full);
  EXPECT_EQ(full.value(), 3);

  std::atomic<int> sent{0};
  auto producer = runtime.spawn([](rt::mpsc::Sender<int> tx, std::atomic<int>& sent) -> rt::awaitable<void> {
    for (int i = 3; i <= 6; ++i) {
      EXPECT_TRUE(co_await tx.send(i));
      ++sent;
    }
  }(tx, sent));
  // The producer cannot get ahead of the consumer by more than the capacity.
  std::vector<int> got;
  for (int i = 0; i < 6; ++i) {
    // Two values were queued before the producer started, so each of its sends needs one value
    // taken out first: before the first recv() got is empty and sent must still be 0.
    EXPECT_LE(sent.load(), static_cast<int>(got.size()));
    auto v = run(rx.recv());
    ASSERT_TRUE(v.has_value());
    got.push_back(*v);
  }
  run(producer.join());
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  // The test's own tx is still alive, so the queue is empty but not ended: a receive would have to
  // wait, whereas an ended queue is ready with nullopt.
  EXPECT_FALSE(run(ready_now(rt::on::recv(rx))));
}

TEST_F(RtTest, QueueEndsWhenSendersGoAndRefusesWhenTheReceiverGoes) {
  {
    auto [tx, rx] = rt::mpsc::unbounded_channel<std::string>();
    auto tx2 = tx;
    ASSERT_TRUE(tx.send("a"));
    ASSERT_TRUE(tx2.send("b"));
    { auto g1 = std::move(tx), g2 = std::move(tx2); }
    EXPECT_EQ(run(rx.recv()), "a");
    EXPECT_EQ(run(rx.recv()), "b");
    EXPECT_EQ(run(rx.recv()), std::nullopt);
    EXPECT_TRUE(rx.is_closed());
  }
  {
    // A sender waiting for room learns that the receiver is gone.
    auto [tx, rx] = rt::mpsc::channel<std::shared_ptr<int>>(1);
    // The use count shows when the queue's copy is destroyed.
    auto queued = std::make_shared<int>(1);
    ASSERT_TRUE(tx.try_send(queued));
    // It does not matter whether this send is already waiting or only starts after the receiver
    // has gone: both must end in closed.
    auto blocked = runtime.spawn([](rt::mpsc::Sender<std::shared_ptr<int>> tx) -> rt::awaitable<rt::SendError> {
      auto r = co_await tx.send(std::make_shared<int>(2));
      EXPECT_TRUE(r.value() != nullptr);  // handed back
      co_return r.error();
    }(tx));
    { auto gone = std::move(rx); }
    EXPECT_EQ(run(blocked.join()), rt::SendError::closed);
    EXPECT_EQ(queued.use_count(), 1);  // what was queued is dropped with the receiver
    EXPECT_EQ(tx.try_send(queued).error(), rt::SendError::closed);
  }
  {
    // close(): no more sends, the rest can still be received.
    auto [tx, rx] = rt::mpsc::channel<int>(4);
    ASSERT_TRUE(tx.try_send(1));
    rx.close();
    EXPECT_EQ(tx.try_send(2).error(), rt::SendError::closed);
    EXPECT_EQ(run(rx.recv()), 1);
    EXPECT_EQ(run(rx.recv()), std::nullopt);
  }
}

TEST_F(RtTest, CancelledWaitsLoseNothingAndLeaveNothingBehind) {
  auto [tx, rx] = rt::mpsc::channel<int>(1);
  ASSERT_TRUE(tx.try_send(1));
  // A send that times out takes no room; the queue still moves freely.
  EXPECT_THROW((void)run(rt::timeout(2ms, rt::on::send(tx, 2))), rt::TimedOut);
  EXPECT_EQ(run(rx.recv()), 1);
  // This would be refused as full, or the next receive would give 2, if the timed-out send had
  // left anything behind.
  ASSERT_TRUE(tx.try_send(3));
  EXPECT_EQ(run(rx.recv()), 3);
  // A receive that times out leaves the next value for the next receive.
  EXPECT_THROW(run(rt::timeout(2ms, rx.recv())), rt::TimedOut);
  ASSERT_TRUE(tx.try_send(4));
  EXPECT_EQ(run(rt::timeout(1s, rt::on::recv(rx))), 4);
}

TEST_F(RtTest, StressManyProducersKeepTheirOrder) {
  constexpr int kProducers = 8, kPerProducer = 1000;
  // Capacity 0 selects the unbounded queue here.
  for (const std::size_t capacity : {std::size_t{4}, std::size_t{0}}) {
    SCOPED_TRACE(capacity ? "bounded" : "unbounded");
    rt::mpsc::Receiver<int> rx;
    std::vector<rt::JoinHandle<>> producers;
    if (capacity) {
      // tx is local to this branch, so afterwards only the producers hold senders; the receive
      // loop below stops when the last of them ends.
      auto [tx, r] = rt::mpsc::channel<int>(capacity);
      rx = std::move(r);
      for (int p = 0; p < kProducers; ++p)
        producers.push_back(runtime.spawn([](rt::mpsc::Sender<int> tx, int p) -> rt::awaitable<void> {
          for (int i = 0; i < kPerProducer; ++i) EXPECT_TRUE(co_await tx.send(p * kPerProducer + i));
        }(tx, p)));
    } else {
      auto [tx, r] = rt::mpsc::unbounded_channel<int>();
      rx = std::move(r);
      for (int p = 0; p < kProducers; ++p)
        producers.push_back(runtime.spawn([](rt::mpsc::UnboundedSender<int> tx, int p) -> rt::awaitable<void> {
          for (int i = 0; i < kPerProducer; ++i) {
            EXPECT_TRUE(tx.send(p * kPerProducer + i));
            // Unbounded sends do not suspend, so without this the producer would run through in
            // one go.
            if (i % 128 == 0) co_await rt::sleep(0ms);
          }
        }(tx, p)));
    }
    const long total = run([](rt::mpsc::Receiver<int>& rx) -> rt::awaitable<long> {
      int last[kProducers];
      std::fill(std::begin(last), std::end(last), -1);
      long n = 0;
      for (;;) {
        auto v = co_await rx.recv();
        if (!v) break;
        // The value carries its origin: 3007 is item 7 of producer 3. Items of different producers
        // may interleave, but within one producer each must follow its predecessor, starting from
        // -1 + 1 = 0.
        const int p = *v / kPerProducer, i = *v % kPerProducer;
        EXPECT_EQ(i, last[p] + 1);
        last[p] = i;
        ++n;
      }
      co_return n;
    }(rx));
    EXPECT_EQ(total, long{kProducers} * kPerProducer);
    for (auto& p : producers) run(p.join());
  }
}

}  // namespace

// Tasks parked in every kind of wait of the kit are released, not leaked,
// when their runtime or a bare io_context goes away (checked by LeakSanitizer
// and by the token's use count).
#include "fixture.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <functional>

#include "mavu_base/clock.hpp"

namespace {

using Token = std::shared_ptr<int>;

// Spawns one task per kind of wait; each holds `token` while parked. The
// sources the tasks wait on are kept in `keep` until after the context is gone.
struct Parkers {
  rt::Notify n;
  rt::mpsc::Sender<int> tx;
  rt::mpsc::Receiver<int> rx;
  rt::mpsc::UnboundedSender<int> utx;
  rt::mpsc::Receiver<int> urx;
  rt::broadcast::Sender<int> btx{4};
  rt::watch::Sender<int> wtx;
  rt::watch::Receiver<int> wrx;
  rt::oneshot::Sender<int> otx;
  rt::oneshot::Receiver<int> orx;
  std::shared_ptr<mavu_base::ManualClock> manual = std::make_shared<mavu_base::ManualClock>();

  Parkers() : Parkers(rt::mpsc::channel<int>(1), rt::mpsc::unbounded_channel<int>(), rt::watch::channel(0), rt::oneshot::channel<int>()) {}

  template <class B, class U, class W, class O>
  Parkers(B b, U u, W w, O o)
      : tx(std::move(b.first)), rx(std::move(b.second)), utx(std::move(u.first)), urx(std::move(u.second)),
        wtx(std::move(w.first)), wrx(std::move(w.second)), otx(std::move(o.first)), orx(std::move(o.second)) {}

  // Starts the parked tasks through `spawn`.
  void start(const std::function<void(rt::awaitable<void>)>& spawn, Token token) {
    spawn([](Token, rt::Notify& n) -> rt::awaitable<void> { co_await n.notified(); }(token, n));
    spawn([](Token, rt::mpsc::Receiver<int>& rx) -> rt::awaitable<void> { co_await rx.recv(); }(token, rx));
    spawn([](Token, rt::mpsc::Receiver<int>& rx) -> rt::awaitable<void> { co_await rx.recv(); }(token, urx));
    (void)tx.try_send(1);  // full: the next send waits
    spawn([](Token, rt::mpsc::Sender<int>& tx) -> rt::awaitable<void> { (void)co_await tx.send(2); }(token, tx));
    spawn([](Token, rt::broadcast::Receiver<int> rx) -> rt::awaitable<void> { co_await rx.recv(); }(token, btx.subscribe()));
    spawn([](Token, rt::watch::Receiver<int>& rx) -> rt::awaitable<void> { co_await rx.changed(); }(token, wrx));
    spawn([](Token, rt::oneshot::Receiver<int>& rx) -> rt::awaitable<void> { co_await rx.recv(); }(token, orx));
    spawn([](Token) -> rt::awaitable<void> { co_await rt::sleep(1h); }(token));
    spawn([](Token, std::shared_ptr<mavu_base::ManualClock> c) -> rt::awaitable<void> {
      co_await rt::sleep(c, 1h);
    }(token, manual));
    spawn([](Token, rt::Notify& n) -> rt::awaitable<void> {
      co_await rt::select(rt::on::notified(n), rt::on::task(rt::sleep(1h)), rt::on::sleep(1h));
    }(token, n));
    spawn([](Token t, rt::Notify& n) -> rt::awaitable<void> {
      rt::TaskGuard inner(rt::spawn([](Token, rt::Notify& n) -> rt::awaitable<void> { co_await n.notified(); }(t, n)));
      co_await inner.finished();
    }(token, n));
  }
  static constexpr long kNotifyWaiters = 3;
};

TEST(Parked, TasksOnARuntimeAreReleasedWhenItIsDestroyed) {
  auto token = std::make_shared<int>(0);
  Parkers p;
  {
    rt::Runtime runtime(rt::RuntimeOptions{.threads = 3});
    p.start([&](rt::awaitable<void> a) { runtime.spawn(std::move(a)); }, token);
    ASSERT_TRUE(eventually([&] { return p.n.waiting() == Parkers::kNotifyWaiters; }));
  }
  EXPECT_EQ(token.use_count(), 1);
}

TEST(Parked, TasksOnABareIoContextAreReleasedWhenItIsDestroyed) {
  auto token = std::make_shared<int>(0);
  Parkers p;
  {
    boost::asio::io_context io;
    p.start([&](rt::awaitable<void> a) { rt::spawn_on(boost::asio::make_strand(io), std::move(a)); }, token);
    for (int i = 0; i < 1000 && p.n.waiting() < Parkers::kNotifyWaiters; ++i) io.run_for(5ms);
    EXPECT_EQ(p.n.waiting(), Parkers::kNotifyWaiters);
  }
  // The guard's inner task runs on the process-wide runtime; it is aborted
  // when the outer one is destroyed.
  EXPECT_TRUE(eventually([&] { return token.use_count() == 1; }));
}

TEST(Parked, TasksOnAnIoContextThatWasNeverRunAreReleased) {
  auto token = std::make_shared<int>(0);
  Parkers p;
  {
    boost::asio::io_context io;
    p.start([&](rt::awaitable<void> a) { rt::spawn_on(io.get_executor(), std::move(a)); }, token);
  }
  EXPECT_EQ(token.use_count(), 1);
}

}  // namespace

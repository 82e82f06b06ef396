// The terminal's time limits on a manual clock: the runtime's timers follow
// it, QUIC keeps real time.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "../quic/loopback.hpp"
#include "fake_env.hpp"
#include "mavu_host/console.hpp"
#include "mavu_net/framing.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/term_client.hpp"

namespace {

namespace console = mavu_host::console;
namespace framing = mavu_net::framing;
namespace quic = mavu_net::quic;
namespace rt = mavu_rt;
using mavu_net::node::Env;
using mavu_net::node::Node;
using namespace std::chrono_literals;

// Two nodes, host and controller, talk over loopback on one runtime. Member order matters: clock
// comes before runtime, whose initializer copies it, and the nodes come last so their pointers are
// released before the runtime goes.
class ConsoleClock : public ::testing::Test {
 protected:
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2, .max_blocking_threads = 2, .name = "clock-test", .clock = clock}};
  std::shared_ptr<Node> host, ctrl;

  // Blocks the test thread until the coroutine ends, and rethrows its exception through get(). The
  // 20 s limit is real time, so a hang aborts the process even though the manual clock stands
  // still.
  template <class T>
  T run(rt::awaitable<T> a) {
    auto f = boost::asio::co_spawn(runtime.new_strand(), std::move(a), boost::asio::use_future);
    if (f.wait_for(20s) != std::future_status::ready) std::abort();
    return f.get();
  }

  void SetUp() override {
    // The captures live in the lambda object, so make must outlive the coroutine; block_on returns
    // only once it is done.
    auto make = [&]() -> rt::awaitable<void> {
      host = Node::create(std::make_shared<mavu_crypto::Identity>(mavu_crypto::Identity::generate()), 0,
                          loop::protocols(15, 1), Env::table({}));
      ctrl = Node::create(std::make_shared<mavu_crypto::Identity>(mavu_crypto::Identity::generate()), 0,
                          std::nullopt, Env::table({}));
      co_return;
    };
    runtime.block_on(make());
  }
  void TearDown() override {
    auto down = [](std::shared_ptr<Node> a, std::shared_ptr<Node> b) -> rt::awaitable<void> {
      co_await a->shutdown();
      co_await b->shutdown();
    };
    run(down(host, ctrl));
  }

  std::pair<quic::Connection, quic::Connection> connect() {
    // The accept is spawned first because the connect below blocks this thread until the handshake
    // is through; the join then collects the host's side. The pair is returned as controller,
    // host.
    auto accepted = runtime.spawn(host->endpoint()->accept());
    auto tls = mavu_crypto::client_tls(*ctrl->identity(), loop::protocols(15, 8));
    auto c = run(ctrl->endpoint()->connect(mavu_net::SocketAddr::v4({127, 0, 0, 1}, host->port()), tls));
    auto h = run(accepted.join());
    if (!h) std::abort();
    // As the agent does once the controller has authenticated: these tests
    // stand for traffic after the verdict.
    h->mark_authenticated();
    return {c, *h};
  }

  // Call this before advancing the clock: a timer set after the jump would count from the later
  // time. A failed ASSERT here leaves only this helper, not the calling test.
  void wait_parked(size_t n = 1) {
    ASSERT_TRUE(mavu_testing::eventually([&] { return clock->watchers() >= n; }));
  }
};

TEST_F(ConsoleClock, NoTerminalStreamClosesAtTenSecondsNotEarlier) {
  auto [c, h] = connect();
  // A QUIC peer learns of a new stream only when data arrives on it, so the controller sends a
  // probe before the host accepts. The host reads the probe off, and the console gets the stream
  // without it.
  auto start = [](quic::Connection c, quic::Connection h) -> rt::awaitable<std::pair<quic::SendStream, quic::RecvStream>> {
    auto [tx, rx] = co_await c.open_bi();
    const mavu_proto::SessionMsg hello{mavu_proto::session::TimeProbe{0}};
    co_await framing::send_msg(tx, hello);
    auto [htx, hrx] = co_await h.accept_bi();
    co_await framing::recv_msg<mavu_proto::SessionMsg>(hrx);
    co_return std::pair{std::move(htx), std::move(hrx)};
  };
  auto [htx, hrx] = run(start(c, h));
  auto task = runtime.spawn(console::run(h, std::move(htx), std::move(hrx), std::make_shared<fake::Env>()));
  wait_parked();
  clock->advance(9999ms);
  // Still waiting for the stream: its timer is parked again, the task runs.
  wait_parked();
  EXPECT_FALSE(task.is_finished());
  // 9999 ms + 1 ms makes exactly 10 s, the first moment the limit may strike.
  clock->advance(1ms);
  // Turns the task's outcome into text: an empty string would mean it ended without an error.
  auto join = [](rt::JoinHandle<void> t) -> rt::awaitable<std::string> {
    try {
      co_await t.join();
      co_return std::string();
    } catch (const mavu_base::Error& e) {
      co_return e.to_string();
    }
  };
  EXPECT_EQ(run(join(std::move(task))), "console: no terminal stream");
  // Seen from the controller's end, which shows the host closed the connection too.
  EXPECT_EQ(run(c.closed()).reason, "bye");
}

}  // namespace

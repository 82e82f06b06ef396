/*
 * Opens many connections to a host on loopback from one node under one identity and holds them,
 * either idle or each with a message begun and left unfinished. `make` prepares the node, `gather`
 * spreads the connections over lanes that run at once, and `until_closed` waits to see how they
 * end. The lanes collect controllers, streams and failures in shared members guarded by `mu_`.
 */
#include "mavu_testing/crowd.hpp"

#include <algorithm>
#include <optional>
#include <random>

#include "mavu_base/env.hpp"
#include "mavu_base/gcc_warnings.hpp"
#include "mavu_crypto/identity.hpp"
#include "mavu_rt/task.hpp"

namespace mavu_testing {

namespace rt = mavu_rt;
using namespace std::chrono_literals;

// g++ 12 pairs the coroutine frames' operator delete with the wrong
// allocation function (a false positive of its coroutine lowering).
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")

rt::awaitable<std::unique_ptr<Crowd>> Crowd::make() {
  std::unique_ptr<Crowd> c(new Crowd());
  std::random_device rd;
  for (auto& b : c->secret_) b = static_cast<uint8_t>(rd());
  auto id = std::make_shared<mavu_crypto::Identity>(mavu_crypto::Identity::from_secret(c->secret_));
  c->node_ = mavu_net::node::Node::create(id, 0, std::nullopt, mavu_base::Env::table({}));
  co_return c;
}

// Opens `n` connections one after another. A failed one is counted and the lane goes on with the
// next.
rt::awaitable<void> Crowd::lane(uint16_t port, size_t n, bool stall) {
  for (size_t i = 0; i < n; ++i) {
    try {
      ControllerOptions co;
      co.node = node_;
      co.identity_secret = secret_;
      // The longer limit here lets the host's deadline strike first, so that it is the host that
      // ends the connection.
      co.limit = 90s;  // the host's deadline is 30 s
      auto connecting = TestController::connect(mavu_net::SocketAddr::v4({127, 0, 0, 1}, port), co);
      auto ctl = co_await std::move(connecting);
      std::optional<mavu_net::quic::SendStream> tx;
      if (stall) {
        auto opening = ctl->connection().open_bi();
        auto pair = co_await std::move(opening);
        // The length, 2048 little-endian, then 16 bytes of the body.
        std::vector<uint8_t> start(4 + 16, 0x2a);
        // 0x00 + 0x08 * 256 = 2048. With 16 bytes of the body sent, the reader is left waiting for
        // 2032 more.
        start[0] = 0x00;
        start[1] = 0x08;
        start[2] = start[3] = 0x00;
        auto writing = pair.first.write_all(start);
        co_await std::move(writing);
        tx = std::move(pair.first);
      }
      // Taken after the last co_await of the round, so the lock is not held across a suspension.
      std::lock_guard lk(mu_);
      if (tx) streams_.push_back(std::move(*tx));
      controllers_.push_back(std::move(ctl));
    } catch (const std::exception&) {
      std::lock_guard lk(mu_);
      ++failed_;
    }
  }
}

rt::awaitable<void> Crowd::gather(uint16_t port, size_t n, size_t lanes, bool stall) {
  // At most one lane per connection and at least one lane, which also keeps the division below
  // from dividing by zero when `n` is 0.
  lanes = std::max<size_t>(1, std::min(lanes, n));
  std::vector<rt::JoinHandle<void>> running;
  // The first `n % lanes` lanes take one more: 10 connections over 4 lanes give 3, 3, 2 and 2. All
  // are spawned before the first join, so they overlap.
  for (size_t l = 0; l < lanes; ++l) running.push_back(rt::spawn(lane(port, n / lanes + (l < n % lanes), stall)));
  for (auto& h : running) {
    auto joining = h.join();
    co_await std::move(joining);
  }
}

// Returns how many connections ended with an application close; other endings and exceptions are
// not counted. Works on plain pointers copied under the lock, so `disperse` must not run until it
// has finished.
rt::awaitable<size_t> Crowd::until_closed() {
  std::vector<TestController*> all;
  {
    std::lock_guard lk(mu_);
    for (auto& c : controllers_) all.push_back(c.get());
  }
  size_t n = 0;
  for (auto* c : all) {
    try {
      auto closing = c->closed();
      auto why = co_await std::move(closing);
      n += why.kind == mavu_net::quic::CloseReason::Kind::ApplicationClosed;
    } catch (const std::exception&) {
    }
  }
  co_return n;
}

void Crowd::close_all() {
  std::lock_guard lk(mu_);
  // The controllers stay in the list, so `size` does not change.
  for (auto& c : controllers_) c->close();
}

rt::awaitable<void> Crowd::disperse() {
  std::lock_guard lk(mu_);
  // The streams go before the controllers whose connections they were opened on.
  streams_.clear();
  controllers_.clear();
  co_return;
}

size_t Crowd::size() const {
  std::lock_guard lk(mu_);
  return controllers_.size();
}

size_t Crowd::failed() const {
  std::lock_guard lk(mu_);
  return failed_;
}

MAVU_GCC_IGNORE_END

}  // namespace mavu_testing

#pragma once
// What the stream fuzzers share: one runtime whose timers run on a manual
// clock (so no deadline of ours ever passes by itself; QUIC keeps real
// time), a host node and a controller node on loopback, and a connection
// between them authenticated as the accept path leaves it. All of it is made
// once per process; each input runs to its end on the runtime before the
// next begins.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mavu_base/clock.hpp"
#include "mavu_crypto/identity.hpp"
#include "mavu_crypto/tls.hpp"
#include "mavu_net/node.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_rt/task.hpp"
#include "support/addresses.hpp"

namespace fuzz_loop {

namespace rt = mavu_rt;
namespace quic = mavu_net::quic;
using mavu_net::node::Node;

using mavu_net::test::protocols;

struct Pair {
  quic::Connection ctrl;
  quic::Connection host;
  // Takes the host's datagrams (the controllers' nudges, see `nudge`).
  std::shared_ptr<rt::TaskGuard> drain;
};

// A datagram from the controller carries its acknowledgements at once,
// where they would otherwise wait for the delayed-ACK timer: the host's
// wait for its last bytes to be acknowledged then ends without that wait.
inline void nudge(Pair p) {
  static constexpr std::uint8_t kNudge[1] = {0};
  try {
    p.ctrl.send_datagram(kNudge);
  } catch (const std::exception&) {
  }
}

class Loopback {
 public:
  // The process's one, never destroyed (the fuzzer exits without unwinding).
  static Loopback& get() {
    static Loopback* lb = new Loopback;
    return *lb;
  }

  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 1, .max_blocking_threads = 2, .name = "fuzz", .clock = clock}};

  template <class T>
  T run(rt::awaitable<T> a) {
    return runtime.block_on(std::move(a));
  }

  // A new authenticated connection.
  Pair connect() {
    auto accepted = runtime.spawn(host_->endpoint()->accept());
    auto tls = mavu_crypto::client_tls(*ctrl_->identity(), protocols(15, 8));
    auto c = run(ctrl_->endpoint()->connect(mavu_net::SocketAddr::v4({127, 0, 0, 1}, host_->port()), tls));
    auto h = run(accepted.join());
    if (!h) std::abort();
    h->mark_authenticated();
    auto drain = [](quic::Connection host) -> rt::awaitable<void> {
      try {
        for (;;) (void)co_await host.read_datagram();
      } catch (const std::exception&) {
      }
    };
    auto guard = std::make_shared<rt::TaskGuard>(runtime.spawn(drain(*h)));
    return {c, *h, std::move(guard)};
  }

  // The connection kept between inputs, made again once it has closed.
  Pair& shared() {
    if (!shared_ || shared_->ctrl.close_reason() || shared_->host.close_reason()) shared_ = connect();
    return *shared_;
  }

 private:
  Loopback() {
    auto make = [this]() -> rt::awaitable<void> {
      auto id = std::make_shared<mavu_crypto::Identity>(mavu_crypto::Identity::generate());
      host_ = Node::create(id, 0, protocols(15, 1), mavu_net::node::Env::table({}));
      ctrl_ = Node::create(std::make_shared<mavu_crypto::Identity>(mavu_crypto::Identity::generate()), 0, std::nullopt,
                           mavu_net::node::Env::table({}));
      co_return;
    };
    run(make());
  }

  std::shared_ptr<Node> host_, ctrl_;
  std::optional<Pair> shared_;
};

}  // namespace fuzz_loop

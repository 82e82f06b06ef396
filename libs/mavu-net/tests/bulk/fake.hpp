#pragma once
// A connection and a stream for driving flows on a ManualClock: pausing
// moves the clock at once, and the connection "sends" at a set rate while
// the clock moves.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <exception>
#include <memory>
#include <vector>

#include "mavu_base/clock.hpp"
#include "mavu_net/bulk.hpp"

namespace bulk_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using mavu_net::bulk::Duration;
using mavu_net::bulk::Instant;

struct FakeLink final : mavu_net::bulk::Link {
  FakeLink(std::shared_ptr<mavu_base::ManualClock> c, uint64_t id) : clock(std::move(c)), id(id) {}

  uint64_t identity() const override { return id; }
  uint64_t udp_tx_bytes() const override { return tx; }
  std::optional<mavu_net::quic::CloseReason> close_reason() const override { return closed; }
  mavu_net::bulk::awaitable<void> pause(Duration d) override {
    pauses.push_back(d);
    clock->advance(d);
    tx += static_cast<uint64_t>(drain * std::chrono::duration<double>(d).count());
    if (close_after && pauses.size() >= *close_after)
      closed = mavu_net::quic::CloseReason{mavu_net::quic::CloseReason::Kind::ApplicationClosed, 7, "bye"};
    co_return;
  }

  std::shared_ptr<mavu_base::ManualClock> clock;
  uint64_t id;
  uint64_t tx = 0;
  double drain = 1e12;  // bytes/s the connection sends while time passes
  std::optional<size_t> close_after;
  std::optional<mavu_net::quic::CloseReason> closed;
  std::vector<Duration> pauses;
};

// Records what a flow writes and when.
struct Sink {
  struct Write {
    Instant at;
    size_t len;
  };
  explicit Sink(std::shared_ptr<mavu_base::ManualClock> c) : clock(std::move(c)) {}
  std::shared_ptr<mavu_base::ManualClock> clock;
  std::vector<uint8_t> bytes;
  std::vector<Write> writes;
  std::exception_ptr fail;

  mavu_net::bulk::Flow::Writer writer() {
    return [this](std::span<const uint8_t> b) -> mavu_net::bulk::awaitable<void> {
      if (fail) std::rethrow_exception(fail);
      writes.push_back({clock->now(), b.size()});
      bytes.insert(bytes.end(), b.begin(), b.end());
      co_return;
    };
  }
};

// Runs a coroutine that never really suspends to its end.
template <class T>
T run(asio::awaitable<T> a) {
  asio::io_context io;
  auto f = asio::co_spawn(io, std::move(a), asio::use_future);
  io.run();
  return f.get();
}

inline std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  return v;
}

}  // namespace bulk_test

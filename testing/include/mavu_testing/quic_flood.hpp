#pragma once
// Hostile QUIC peers from many loopback addresses (127.0.0.0/8 is all ours),
// for tests and benchmarks of an endpoint's admission:
//
//   RetryAnswerers: fresh Initials, each Retry answered with its token, and
//     never a step further: every one holds a validated half-open slot until
//     the server's handshake time-out.
//   Holders: connections that finish the handshake with a key of their own
//     (no pending request, no password), open the first stream, write what
//     they are given (a frame's length, part of a body) and then wait.
//
//   quic_flood::RetryAnswerers flood(host, quic_flood::sources(10, 128));
//   flood.run(4000, 400.0, &stop);        // on a thread of its own
//
//   quic_flood::Holders held(host);        // on a runtime's thread
//   co_await held.open(quic_flood::source(11, 0), 16, {4, 0, 0, 0});
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "mavu_rt/common.hpp"
#include "mavu_crypto/identity.hpp"
#include "mavu_net/addr.hpp"
#include "mavu_net/mux.hpp"
#include "mavu_net/quic.hpp"

namespace mavu_testing::quic_flood {

template <class T>
using awaitable = mavu_rt::awaitable<T>;

// 127.`block`.x.y, the i-th address of the block (i < 65,000); port 0.
mavu_net::SocketAddr source(uint8_t block, size_t i);
// The first `n` of them.
std::vector<mavu_net::SocketAddr> sources(uint8_t block, size_t n);

class RetryAnswerers {
 public:
  // One UDP socket per source address, on a port the system picks.
  RetryAnswerers(mavu_net::SocketAddr target, const std::vector<mavu_net::SocketAddr>& from);
  ~RetryAnswerers();
  RetryAnswerers(const RetryAnswerers&) = delete;
  RetryAnswerers& operator=(const RetryAnswerers&) = delete;

  // A fresh Initial from the next source in turn.
  void send_initial();
  // Answers the Retries that have arrived, waiting up to `wait` for the
  // first one; how many it answered.
  size_t answer_retries(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  // `n` Initials at about `rate` a second (answering Retries between them),
  // until done or `stop` is set; then answers what is left for 200 ms.
  void run(size_t n, double rate, const std::atomic<bool>* stop = nullptr);

  uint64_t initials_sent() const { return sent_.load(); }
  uint64_t retries_answered() const { return answered_.load(); }

 private:
  struct Peer;
  mavu_net::SocketAddr target_;
  std::vector<std::unique_ptr<Peer>> peers_;
  size_t next_ = 0;
  std::atomic<uint64_t> sent_{0}, answered_{0};
};

class Holders {
 public:
  // Created and used on a runtime's thread; `alpn` is what they offer.
  explicit Holders(mavu_net::SocketAddr host, std::vector<std::string> alpn = {"mavu-p2p/15"});
  ~Holders();
  Holders(const Holders&) = delete;
  Holders& operator=(const Holders&) = delete;

  // Opens `n` connections from `from` (one endpoint per address), each
  // writing `first` on its first stream; how many finished their handshake
  // within `limit` each.
  awaitable<size_t> open(mavu_net::SocketAddr from, size_t n, std::vector<uint8_t> first,
                         std::chrono::milliseconds limit = std::chrono::seconds(10));
  size_t held() const;    // connections opened
  size_t closed() const;  // of them, closed by the host (or lost)
  // Why the first closed one was closed, if one was.
  std::optional<mavu_net::quic::CloseReason> first_close() const;
  // Closes them all and stops the endpoints.
  awaitable<void> shutdown();

 private:
  struct Held {
    mavu_net::quic::Connection conn;
    mavu_net::quic::SendStream tx;
    mavu_net::quic::RecvStream rx;
  };
  struct From {
    mavu_net::SocketAddr ip;
    std::shared_ptr<mavu_net::quic::Endpoint> endpoint;
  };
  mavu_net::SocketAddr host_;
  std::vector<std::string> alpn_;
  mavu_crypto::Identity id_;
  mutable std::mutex mu_;
  std::vector<From> from_;
  std::vector<Held> held_;
};

}  // namespace mavu_testing::quic_flood

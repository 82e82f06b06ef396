#pragma once
// A crowd of connections that never authenticate: each finishes the QUIC
// and TLS handshake with the host, opens its control stream, announces a
// first frame of 2 KiB and sends 16 bytes of it, then nothing, as a peer
// that stalls before its hello; the host ends them at its authentication
// deadline. All of them come from one client node (one socket, one
// identity). Run its operations on a runtime.
//
//   auto crowd = co_await Crowd::make();
//   co_await crowd->gather(host_port, 600, 16);
//   size_t ended = co_await crowd->until_closed();
//   co_await crowd->disperse();
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "mavu_rt/common.hpp"
#include "mavu_net/node.hpp"
#include "mavu_net/quic.hpp"
#include "mavu_testing/test_controller.hpp"

namespace mavu_testing {

class Crowd {
 public:
  static mavu_rt::awaitable<std::unique_ptr<Crowd>> make();

  // `n` more connections to 127.0.0.1:`port`, `lanes` of them at a time (the
  // host lets one source hold 16 half-open). With `stall` false they only
  // finish the handshake.
  mavu_rt::awaitable<void> gather(uint16_t port, size_t n, size_t lanes = 1, bool stall = true);
  // Waits until the host has closed every one (each wait bounded); how many
  // it closed with an application close (its deadline).
  mavu_rt::awaitable<size_t> until_closed();
  // Closes them from this side.
  void close_all();
  // Drops every connection (on the runtime: the handles end there).
  mavu_rt::awaitable<void> disperse();

  size_t size() const;
  size_t failed() const;

 private:
  Crowd() = default;
  mavu_rt::awaitable<void> lane(uint16_t port, size_t n, bool stall);

  std::array<uint8_t, 32> secret_{};
  std::shared_ptr<mavu_net::node::Node> node_;
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<TestController>> controllers_;
  std::vector<mavu_net::quic::SendStream> streams_;
  size_t failed_ = 0;
};

}  // namespace mavu_testing

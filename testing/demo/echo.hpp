#pragma once
// A TCP echo server on 127.0.0.1 for the forwarding row: a thread accepts,
// each connection gets a thread that writes back what it reads until the
// peer finishes. Stopping shuts every socket down, so no thread stays blocked.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace mavu_demo {

class EchoServer {
 public:
  // Throws std::runtime_error when no loopback port can be had.
  EchoServer();
  ~EchoServer();
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;

  uint16_t port() const { return port_; }
  uint64_t connections() const { return connections_.load(); }
  uint64_t bytes() const { return bytes_.load(); }

 private:
  void accept_loop();
  void echo(int fd);

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> connections_{0};
  std::atomic<uint64_t> bytes_{0};
  std::mutex mu_;
  std::vector<int> open_;               // guarded by mu_
  std::vector<std::thread> workers_;    // guarded by mu_
  std::thread acceptor_;
};

}  // namespace mavu_demo

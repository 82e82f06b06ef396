#pragma once
// A host node and controller nodes on loopback, on a runtime of their own,
// and a UDP relay between them that can drop the host's packets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "mavu_rt/runtime.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_crypto/tls.hpp"
#include "mavu_net/node.hpp"
#include "support/addresses.hpp"

namespace e2e {

namespace rt = mavu_rt;
namespace quic = mavu_net::quic;
using mavu_net::SocketAddr;
using mavu_net::node::Env;
using mavu_net::node::Node;

using mavu_net::test::protocols;
using mavu_net::test::loopback;

// Forwards UDP between one client and a server on loopback; while `lossy`
// is set it drops every `drop_every`-th datagram from the server.
class Relay {
 public:
  explicit Relay(uint16_t server_port) : server_port_(server_port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    int buf = 8 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    thread_ = std::thread([this] { loop(); });
  }
  ~Relay() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }

  std::atomic<bool> lossy{false};
  std::atomic<uint64_t> dropped{0};
  uint64_t drop_every = 8;

 private:
  void loop() {
    std::vector<uint8_t> buf(65536);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(server_port_);
    sockaddr_in client{};
    bool have_client = false;
    uint64_t from_server = 0;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      sockaddr_in src{};
      socklen_t len = sizeof src;
      ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&src), &len);
      if (n < 0) continue;
      if (src.sin_port == server.sin_port && src.sin_addr.s_addr == server.sin_addr.s_addr) {
        ++from_server;
        if (lossy && from_server % drop_every == 0) {
          ++dropped;
          continue;
        }
        if (have_client) ::sendto(fd_, buf.data(), n, 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
      } else {
        client = src;
        have_client = true;
        ::sendto(fd_, buf.data(), n, 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
      }
    }
  }

  uint16_t server_port_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class Nodes : public ::testing::Test {
 protected:
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2, .max_blocking_threads = 4, .name = "e2e-test"}};
  std::shared_ptr<const mavu_crypto::Identity> host_id =
      std::make_shared<mavu_crypto::Identity>(mavu_crypto::Identity::generate());
  std::shared_ptr<Node> host;
  std::vector<std::shared_ptr<Node>> ctrls;

  // Runs a coroutine on the runtime and waits for it; a hang aborts.
  template <class T>
  T run(rt::awaitable<T> a, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto f = boost::asio::co_spawn(runtime.new_strand(), std::move(a), boost::asio::use_future);
    if (f.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "timed out";
      std::abort();
    }
    return f.get();
  }

  void SetUp() override {
    auto make = [this]() -> rt::awaitable<void> {
      host = Node::create(host_id, 0, protocols(15, 1), Env::table({}));
      co_return;
    };
    runtime.block_on(make());
  }

  std::shared_ptr<Node> controller_node() {
    std::shared_ptr<Node> n;
    auto make = [&]() -> rt::awaitable<void> {
      n = Node::create(std::make_shared<mavu_crypto::Identity>(mavu_crypto::Identity::generate()), 0,
                       std::nullopt, Env::table({}));
      co_return;
    };
    runtime.block_on(make());
    ctrls.push_back(n);
    return n;
  }

  // Connects `ctrl` to the host (at `port`, the host's own by default);
  // returns (controller side, host side).
  std::pair<quic::Connection, quic::Connection> connect(const std::shared_ptr<Node>& ctrl,
                                                        std::optional<uint16_t> port = std::nullopt) {
    auto accepted = runtime.spawn(host->endpoint()->accept());
    auto tls = mavu_crypto::client_tls(*ctrl->identity(), protocols(15, 8));
    auto c = run(ctrl->endpoint()->connect(loopback(port.value_or(host->port())), tls));
    auto h = run(accepted.join());
    if (!h) std::abort();
    // As the agent does once the controller has authenticated: these tests
    // stand for traffic after the verdict.
    h->mark_authenticated();
    return {c, *h};
  }

  static rt::awaitable<void> shut_down(std::vector<std::shared_ptr<Node>> nodes) {
    for (auto& n : nodes) co_await n->shutdown();
  }

  void TearDown() override {
    // The nodes' tasks have ended when shutdown returns.
    auto all = ctrls;
    all.push_back(host);
    run(shut_down(std::move(all)));
    ctrls.clear();
    host.reset();
  }
};

}  // namespace e2e

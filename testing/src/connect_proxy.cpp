/*
 * Provides two small TCP servers for tests: a proxy that records each request head and then
 * tunnels, refuses or sends an unfinished header, and a server that sends a greeting and closes.
 * Both run on `Acceptor`, which accepts on one thread and gives each connection a thread with
 * blocking I/O. Handlers use the owner's `State` through a raw pointer, so the owners' destructors
 * stop the acceptor, which joins the handlers, before the state goes away.
 */
#include "mavu_testing/connect_proxy.hpp"

#include <fcntl.h>
#include <poll.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "sock_util.hpp"

namespace mavu_testing {
namespace {

// Accepts on a thread and runs `handle` for each connection on a thread of
// its own; stopping shuts every open connection down and joins every thread.
// Started and stopped explicitly, so that its owner's pointer to it stays
// put while handlers run.
class Acceptor {
 public:
  // Binding and listening happen here, so the port is known and clients can already queue before
  // `start` launches the accept thread.
  Acceptor(const std::string& ip, uint16_t port, std::function<void(int)> handle) : handle_(std::move(handle)) {
    fd_ = detail::bound_socket(ip, port, SOCK_STREAM);
    if (::listen(fd_, 64) != 0) detail::sys_fail("listen");
    if (::pipe2(stop_, O_CLOEXEC) != 0) detail::sys_fail("pipe");
  }
  void start() { thread_ = std::thread([this] { loop(); }); }
  ~Acceptor() {
    stop();
    for (int fd : {fd_, stop_[0], stop_[1]}) ::close(fd);
  }
  void stop() {
    // Not joinable means never started or already stopped, so the destructor can call this again
    // after an owner did.
    if (!thread_.joinable()) return;
    (void)!::write(stop_[1], "x", 1);
    // The accept thread goes first: after this join no connection is added to `open_` by it and
    // `workers_` no longer grows.
    thread_.join();
    {
      std::lock_guard lk(mu_);
      // Set under the same lock as the shutdowns. A worker calling `track` is either already in
      // `open_` and shut down here, or comes later and is refused; it cannot slip between.
      stopping_ = true;
      // Shutting down wakes a worker blocked in recv, while the descriptor stays open for the
      // worker to close itself.
      for (int c : open_) ::shutdown(c, SHUT_RDWR);
    }
    // Joined without the lock, because a finishing worker needs it in `untrack`.
    for (auto& t : workers_) t.join();
    workers_.clear();
  }
  uint16_t port() const { return detail::local_port(fd_); }
  size_t accepted() const { return accepted_.load(); }
  // Tracks a descriptor (an upstream connection) to shut down when stopping.
  bool track(int fd) {
    std::lock_guard lk(mu_);
    if (stopping_) return false;
    open_.insert(fd);
    return true;
  }
  void untrack(int fd) {
    std::lock_guard lk(mu_);
    open_.erase(fd);
  }

 private:
  void loop() {
    for (;;) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Looked at before the listening socket, so a stop request wins over connections still
      // waiting.
      if (p[1].revents) return;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++accepted_;
      // Cannot be refused here: `stopping_` is set after this thread has been joined.
      track(c);
      workers_.emplace_back([this, c] {
        handle_(c);
        // Must come before the close. Once closed, the number may be given to another socket,
        // which `stop` would then shut down by mistake.
        untrack(c);
        ::close(c);
      });
    }
  }

  std::function<void(int)> handle_;
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mu_;
  bool stopping_ = false;
  std::set<int> open_;
  std::vector<std::thread> workers_;  // touched by the accept thread only, until it is joined
  std::atomic<size_t> accepted_{0};
};

bool send_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    // send may take part of the data, so the loop goes on from `off`: of 10 bytes with 4 taken,
    // the next call offers 6. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE
    // that would end the test process.
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Copies both ways until either side closes.
void relay(int a, int b) {
  char buf[4096];
  for (;;) {
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      // Hang-ups and errors are let through as well as data, since recv then reports them as 0 or
      // -1. That is tested before the cast to an unsigned size, and it ends both directions at
      // once.
      if (!p[i].revents) continue;
      int from = i == 0 ? a : b, to = i == 0 ? b : a;
      ssize_t n = ::recv(from, buf, sizeof buf, 0);
      if (n <= 0 || !send_all(to, std::string(buf, static_cast<size_t>(n)))) return;
    }
  }
}

}  // namespace

struct ConnectProxy::State {
  ConnectProxyOptions options;
  mutable std::mutex mu;
  std::vector<std::string> requests;
  std::unique_ptr<Acceptor> acceptor;

  void handle(int c) {
    std::string head;
    char ch = 0;
    // Reads one byte at a time so that nothing after the blank line is consumed: those bytes
    // belong to the tunnel. The length test guards the subtraction, and a head is cut off at 65536
    // bytes.
    while (head.size() < 65536 && (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0)) {
      if (::recv(c, &ch, 1, 0) != 1) return;
      head.push_back(ch);
    }
    {
      std::lock_guard lk(mu);
      // Recorded before any reply, so a client that has seen the reply finds its request in
      // `requests`.
      requests.push_back(head);
    }
    switch (options.behaviour) {
      case ProxyBehaviour::refuse:
        send_all(c, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n");
        return;
      case ProxyBehaviour::endless_header: {
        // The 9000-character line has no line end and the header no blank line. The loop then
        // holds the connection open, discarding input, until the client closes or `stop` shuts it
        // down.
        send_all(c, "HTTP/1.1 200 OK\r\n" + std::string(9000, 'a'));
        while (::recv(c, &ch, 1, 0) > 0) {
        }
        return;
      }
      case ProxyBehaviour::tunnel: {
        socklen_t len = 0;
        // The tunnel leads to the configured upstream, whatever target the request named.
        auto ss = detail::socket_address(options.upstream, len);
        int up = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (up < 0) return;
        // Tracked before connecting, so that a stop from here on finds the socket.
        if (!acceptor->track(up)) {
          ::close(up);
          return;
        }
        if (::connect(up, reinterpret_cast<sockaddr*>(&ss), len) == 0 &&
            send_all(c, "HTTP/1.1 200 Connection established\r\n\r\n"))
          relay(c, up);
        else
          send_all(c, "HTTP/1.1 502 Bad Gateway\r\n\r\n");
        acceptor->untrack(up);
        ::close(up);
        return;
      }
    }
  }
};

ConnectProxy::ConnectProxy(ConnectProxyOptions options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  auto* s = state_.get();
  state_->acceptor = std::make_unique<Acceptor>(s->options.listen, s->options.port, [s](int c) { s->handle(c); });
  state_->acceptor->start();
}

ConnectProxy::~ConnectProxy() { state_->acceptor->stop(); }

uint16_t ConnectProxy::port() const { return state_->acceptor->port(); }

std::vector<std::string> ConnectProxy::requests() const {
  std::lock_guard lk(state_->mu);
  return state_->requests;
}

struct GreetingServer::State {
  std::string greeting;
  std::unique_ptr<Acceptor> acceptor;
};

GreetingServer::GreetingServer(std::string listen, uint16_t port, std::string greeting)
    : state_(std::make_unique<State>()) {
  state_->greeting = std::move(greeting);
  auto* s = state_.get();
  // Sends without reading first. The acceptor closes the connection as soon as the handler
  // returns.
  state_->acceptor = std::make_unique<Acceptor>(listen, port, [s](int c) { send_all(c, s->greeting); });
  state_->acceptor->start();
}

GreetingServer::~GreetingServer() { state_->acceptor->stop(); }

uint16_t GreetingServer::port() const { return state_->acceptor->port(); }

size_t GreetingServer::accepted() const { return state_->acceptor->accepted(); }

}  // namespace mavu_testing

/*
 * Accepts loopback connections on one thread and echoes each on a thread of its own, counting
 * connections and bytes as it goes. The accept thread fills open_ and workers_ under mu_, and each
 * echo thread removes its own descriptor. The destructor joins the accept thread first, so both
 * lists have stopped growing when it wakes and joins the rest.
 */
#include "echo.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace mavu_demo {

EchoServer::EchoServer() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Port 0 in the zeroed address lets the kernel pick a free one; getsockname() then tells which.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("cannot listen on a loopback port");
  }
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

EchoServer::~EchoServer() {
  stopping_.store(true);
  // shutdown() wakes the blocked accept() and read()s.
  ::shutdown(fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(fd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard lk(mu_);
    for (int c : open_) ::shutdown(c, SHUT_RDWR);
    // Joined outside the lock, since an ending echo() needs mu_ itself.
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
}

void EchoServer::accept_loop() {
  for (;;) {
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (stopping_.load() || (errno != EINTR && errno != ECONNABORTED)) return;
      continue;
    }
    std::lock_guard lk(mu_);
    if (stopping_.load()) {
      ::close(c);
      return;
    }
    connections_.fetch_add(1);
    open_.push_back(c);
    workers_.emplace_back([this, c] { echo(c); });
  }
}

void EchoServer::echo(int fd) {
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    bytes_.fetch_add(static_cast<uint64_t>(n));
    ssize_t off = 0;
    while (off < n) {
      const ssize_t w = ::send(fd, buf + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
      if (w <= 0) break;
      off += w;
    }
    if (off < n) break;
  }
  // The peer finished: so does the echo.
  ::shutdown(fd, SHUT_WR);
  // Erased and closed under one lock, so the destructor can't shut down a reused descriptor
  // number.
  std::lock_guard lk(mu_);
  open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
  ::close(fd);
}

}  // namespace mavu_demo

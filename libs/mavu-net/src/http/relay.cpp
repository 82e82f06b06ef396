/*
 * Puts a loopback TCP connection between curl and a stream that is already connected. start_relay
 * makes a listener and a client socket, hands the listener and the stream to a detached thread and
 * returns the client socket with the listener's address. On that thread, run waits for the
 * matching connection, then pump copies bytes between the two sockets until one side ends or
 * fails. The threads share no memory, so the descriptors' ownership alone decides who closes what.
 */
#include "http/relay.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mavu_base/error.hpp"

namespace mavu_net::http::detail {
namespace {

// Reads errno, so call it straight after the failing system call, before anything else can
// overwrite it.
[[noreturn]] void fail(const std::string& what) {
  throw mavu_base::Error(what + ": " + std::strerror(errno));
}

// One thread serves both directions, so a blocking send to a slow reader would also hold up the
// bytes going the other way.
void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// The port stays 0, which makes bind pick a free one; local_port reads it back afterwards.
sockaddr_in loopback_any() {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

uint16_t local_port(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// One direction's pending bytes.
struct Pipe {
  std::vector<char> buf = std::vector<char>(64 * 1024);
  // The bytes from sent up to have still wait to go out; both are 0 once the buffer is drained.
  size_t have = 0;
  size_t sent = 0;
  bool eof = false;  // the reading side ended
};

void pump(int a, int b) {
  Pipe ab, ba;  // a → b, b → a
  set_nonblocking(a);
  set_nonblocking(b);
  auto read_into = [](int from, Pipe& p) {
    // Reading only into an empty buffer keeps at most 64 KiB waiting per direction, so a slow
    // receiver slows the sender down.
    if (p.eof || p.have != 0) return true;
    ssize_t n = ::recv(from, p.buf.data(), p.buf.size(), 0);
    if (n > 0) {
      p.have = static_cast<size_t>(n);
      p.sent = 0;
    } else if (n == 0) {
      p.eof = true;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return false;
    }
    return true;
  };
  // True means the socket still works, not that all was sent: with have 1000 and 600 taken before
  // EAGAIN, sent stays 600 and the next round sends the other 400.
  auto write_from = [](int to, Pipe& p) {
    while (p.sent < p.have) {
      // Without MSG_NOSIGNAL, a send to a closed connection would raise SIGPIPE, which by default
      // ends the process.
      ssize_t n = ::send(to, p.buf.data() + p.sent, p.have - p.sent, MSG_NOSIGNAL);
      if (n > 0) {
        p.sent += static_cast<size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return true;
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return false;
      }
    }
    p.have = p.sent = 0;
    return true;
  };
  for (;;) {
    if (!read_into(a, ab) || !read_into(b, ba)) return;
    if (!write_from(b, ab) || !write_from(a, ba)) return;
    // Either end closing ends the relay once its last bytes are passed on:
    // curl closes a connection only when done with it, and a server's close
    // (after close_notify) must reach curl's still-open test.
    if ((ab.eof && ab.have == 0) || (ba.eof && ba.have == 0)) return;
    pollfd p[2] = {{a, 0, 0}, {b, 0, 0}};
    // Asking for POLLIN while the buffer is full would make poll return at once, again and again,
    // for data that cannot be taken yet.
    if (!ab.eof && ab.have == 0) p[0].events |= POLLIN;
    if (!ba.eof && ba.have == 0) p[1].events |= POLLIN;
    if (ba.have != 0) p[0].events |= POLLOUT;
    if (ab.have != 0) p[1].events |= POLLOUT;
    int n = ::poll(p, 2, -1);
    if (n < 0 && errno != EINTR) return;
    // An error or hang-up with nothing left to read ends the relay.
    for (auto& q : p)
      if ((q.revents & (POLLERR | POLLNVAL)) != 0) return;
  }
}

void run(int listener, int stream, uint16_t curl_port, std::chrono::milliseconds accept_within) {
  int joined = -1;
  // The deadline is fixed once, so connections that are turned away do not lengthen the wait.
  auto until = std::chrono::steady_clock::now() + accept_within;
  while (joined < 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{listener, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Only the socket handed to curl may join the stream.
    if (peer.sin_family == AF_INET && peer.sin_addr.s_addr == htonl(INADDR_LOOPBACK) &&
        ntohs(peer.sin_port) == curl_port) {
      joined = fd;
    } else {
      ::close(fd);
    }
  }
  ::close(listener);
  if (joined >= 0) {
    pump(joined, stream);
    ::close(joined);
  }
  ::close(stream);
}

}  // namespace

RelayEnds start_relay(int stream, std::chrono::milliseconds accept_within) {
  int listener = -1, curl_fd = -1;
  try {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) fail("relay socket");
    sockaddr_in a = loopback_any();
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fail("relay bind");
    if (::listen(listener, 4) != 0) fail("relay listen");
    curl_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (curl_fd < 0) fail("relay socket");
    // Binding before connect fixes curl's source port early, so run can be told which peer to
    // accept.
    sockaddr_in c = loopback_any();
    if (::bind(curl_fd, reinterpret_cast<sockaddr*>(&c), sizeof c) != 0) fail("relay bind");
  } catch (...) {
    if (listener >= 0) ::close(listener);
    if (curl_fd >= 0) ::close(curl_fd);
    ::close(stream);
    throw;
  }
  RelayEnds ends;
  ends.curl_fd = curl_fd;
  sockaddr_in to = loopback_any();
  to.sin_port = htons(local_port(listener));
  std::memcpy(&ends.connect_to, &to, sizeof to);
  ends.connect_to_len = sizeof to;
  // The listener is already listening, so curl's connect can complete before the thread reaches
  // accept4. From here the thread closes listener and stream, while curl_fd is the caller's.
  std::thread(run, listener, stream, local_port(curl_fd), accept_within).detach();
  return ends;
}

}  // namespace mavu_net::http::detail

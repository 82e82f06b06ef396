/*
 * Asks a helper process over a Unix stream socket for a hold and keeps the connection if it
 * agrees. request_hold connects, sends the command and reads one line of reply; the result carries
 * either the open connection or an error text. HelperConnection is the sole owner of the
 * descriptor, so moving it hands over the socket and destroying it closes it. The holder then
 * calls keep_alive to send on the same socket and learn whether it still works.
 */
#include "wifi/helper_client.hpp"

#include <errno.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>

#include "mavu_base/utf8.hpp"

namespace mavu_core::wifi::detail {
namespace {

std::string os_error(int err) { return std::system_category().message(err); }

timeval to_timeval(std::chrono::milliseconds d) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(d.count() / 1000);
  // The rest after whole seconds, in microseconds: 1,500 ms becomes 1 s and 500,000 us.
  tv.tv_usec = static_cast<suseconds_t>((d.count() % 1000) * 1000);
  // A zero timeval would mean "wait forever".
  if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
  return tv;
}

// Writes everything; false with errno set when the socket refuses.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EPIPE;
      return false;
    }
    // send may take only part of the data, so the loop goes on with what is left.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

HelperConnection::HelperConnection(HelperConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

HelperConnection& HelperConnection::operator=(HelperConnection&& other) noexcept {
  if (this != &other) {
    // Closes the socket held so far, which would otherwise leak when fd_ is overwritten.
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

HelperConnection::~HelperConnection() { close(); }

void HelperConnection::close() {
  // fd_ becomes -1 as the descriptor is closed, so a second call or the destructor does nothing.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

bool HelperConnection::keep_alive() {
  if (fd_ < 0) return false;
  for (;;) {
    // MSG_NOSIGNAL: a helper that went away must not kill the agent with SIGPIPE.
    ssize_t n = ::send(fd_, KEEP_ALIVE.data(), KEEP_ALIVE.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

HoldAttempt request_hold(const std::filesystem::path& path, const Timings& timings) {
  HoldAttempt out;
  const std::string p = path.string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // An equal length is refused too, which leaves room for the terminating zero that addr{}
  // provides.
  if (p.size() >= sizeof(addr.sun_path)) {
    out.error = "the socket path is too long: " + p;
    return out;
  }
  std::memcpy(addr.sun_path, p.data(), p.size());

  HelperConnection conn(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // From here conn owns the socket, so each early return closes it; fd is only borrowed.
  if (!conn.is_open()) {
    out.error = "cannot create a socket: " + os_error(errno);
    return out;
  }
  const int fd = conn.fd();
  // Set before connecting too, so a helper whose backlog is full cannot stall the thread.
  timeval rcv = to_timeval(timings.receive_timeout);
  timeval snd = to_timeval(timings.send_timeout);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof rcv) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof snd) != 0) {
    out.error = "cannot set the socket time-outs: " + os_error(errno);
    return out;
  }
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    out.error = "cannot connect to " + p + ": " + os_error(errno);
    return out;
  }
  if (!send_all(fd, HOLD_COMMAND)) {
    out.error = "cannot send the request: " + os_error(errno);
    return out;
  }

  std::string line;
  line.reserve(REPLY_BUFFER);
  char buf[REPLY_BUFFER];
  bool complete = false;
  // The length test keeps the size passed to recv above 0, so a result of 0 can only mean that the
  // helper closed its end.
  while (!complete && line.size() < REPLY_BUFFER) {
    ssize_t n = ::recv(fd, buf, REPLY_BUFFER - line.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        out.error = "no reply from the helper in time";
      } else {
        out.error = "cannot read the reply: " + os_error(errno);
      }
      return out;
    }
    if (n == 0) break;
    std::string_view got(buf, static_cast<std::size_t>(n));
    std::size_t nl = got.find('\n');
    if (nl != std::string_view::npos) {
      // The line ends here; whatever follows it is not part of the reply.
      got = got.substr(0, nl + 1);
      complete = true;
    }
    line.append(got);
  }

  // The marker decides, not the newline. Moving conn into the result keeps the socket open after
  // return; a refusal leaves it in conn, which closes it.
  if (mavu_base::utf8::valid(line) && line.find(OK_MARKER) != std::string::npos) {
    out.connection = std::move(conn);
    return out;
  }
  std::string text(mavu_base::utf8::trim_white_space(lossy_utf8(line)));
  // A refusal passes on the helper's own words, with invalid bytes replaced.
  out.error = text.empty() ? "the helper closed the connection without a reply" : text;
  return out;
}

std::string lossy_utf8(std::string_view bytes) { return mavu_base::utf8::lossy(bytes); }

}  // namespace mavu_core::wifi::detail

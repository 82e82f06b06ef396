/*
 * Imitates a control daemon on a Unix socket that grants a limited number of holds, and records
 * what each connection did. One thread polls the listening socket, the clients and an eventfd; a
 * client must send its request line in time and then keep sending bytes, or its hold ends by
 * silence. Every change goes into a state guarded by mu_, which tests copy or wait on. The
 * destructor wakes the thread through the eventfd and joins it before closing the descriptors.
 */
#include "mavu_testing/fake_usbd_control.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace mavu_testing {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Reads errno, so nothing that may change it can come between the failed call and this one.
[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::system_category(), what); }

// Gives up quietly when the peer is gone; MSG_NOSIGNAL turns the SIGPIPE of that case into an
// error return.
void send_line(int fd, const std::string& line) {
  std::string data = line + "\n";
  std::string_view rest(data);
  while (!rest.empty()) {
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The polling thread's own view of a live connection. The matching record in State::connections
// stays after the client is erased, so index remains valid while clients come and go.
struct Client {
  int fd;
  std::size_t index;  // into State::connections
  bool holding = false;
  std::string pending;  // the request line so far
  // First the limit for sending a request, then, once holding, the limit for the next keep-alive
  // bytes.
  SteadyClock::time_point deadline;
};

}  // namespace

// Counts grants over the whole run, including connections that have ended; holds counts the
// current ones.
std::size_t FakeUsbdControl::State::grants() const {
  return static_cast<std::size_t>(
      std::count_if(connections.begin(), connections.end(), [](const Connection& c) { return c.granted; }));
}

std::size_t FakeUsbdControl::State::refusals() const {
  return static_cast<std::size_t>(
      std::count_if(connections.begin(), connections.end(), [](const Connection& c) { return c.end == End::Refused; }));
}

std::size_t FakeUsbdControl::State::open() const {
  return static_cast<std::size_t>(
      std::count_if(connections.begin(), connections.end(), [](const Connection& c) { return c.end == End::Open; }));
}

FakeUsbdControl::FakeUsbdControl(std::filesystem::path path, FakeUsbdOptions options)
    : path_(std::move(path)), options_(std::move(options)) {
  std::filesystem::create_directories(path_.parent_path());
  std::error_code ec;
  // bind fails if the path exists, so a socket file left by an earlier run is removed first.
  std::filesystem::remove(path_, ec);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path_.string();
  // A path as long as sun_path is refused too, since the zeroed address must keep one byte as
  // terminator.
  if (p.size() >= sizeof(addr.sun_path)) throw std::runtime_error("socket path too long: " + p);
  std::memcpy(addr.sun_path, p.data(), p.size());
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) fail("socket");
  if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(p.c_str(), 0600) != 0 || ::listen(listen_fd_, 16) != 0) {
    int err = errno;
    ::close(listen_fd_);
    errno = err;
    fail("bind/listen " + p);
  }
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    int err = errno;
    ::close(listen_fd_);
    errno = err;
    fail("eventfd");
  }
  // Started last, because serve() polls both descriptors from its first round.
  thread_ = std::thread([this] { serve(); });
}

FakeUsbdControl::~FakeUsbdControl() {
  std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  // The thread still polls both descriptors, so they may be closed only after the join.
  thread_.join();
  ::close(wake_fd_);
  ::close(listen_fd_);
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

FakeUsbdControl::State FakeUsbdControl::state() const {
  std::lock_guard lk(mu_);
  return state_;
}

// The predicate runs with mu_ held, on the live state. A false result means that it was still
// false when the limit ran out.
bool FakeUsbdControl::wait_for(const std::function<bool(const State&)>& pred, std::chrono::milliseconds limit) const {
  std::unique_lock lk(mu_);
  return changed_.wait_for(lk, limit, [&] { return pred(state_); });
}

// Checked only when a request comes in, so lowering it below the current count takes no hold away.
void FakeUsbdControl::set_max_holds(unsigned n) {
  std::lock_guard lk(mu_);
  options_.max_holds = n;
}

void FakeUsbdControl::serve() {
  std::vector<Client> clients;
  auto finish = [&](std::size_t i, End end) {
    // Called with mu_ held.
    Client& c = clients[i];
    Connection& rec = state_.connections[c.index];
    rec.end = end;
    if (c.holding) state_.holds -= 1;
    ::close(c.fd);
    // Erasing invalidates c and moves later clients down, so callers must not touch the client
    // after finish().
    clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
  };

  for (;;) {
    auto now = SteadyClock::now();
    std::optional<SteadyClock::time_point> next;
    // Sleeps until the earliest deadline, or without limit when there are no clients.
    for (const Client& c : clients) next = next ? std::min(*next, c.deadline) : c.deadline;
    int timeout = -1;
    if (next) {
      // Rounding up matters: with 0.4 ms left, a timeout of 0 would make the loop spin until the
      // deadline. The clamp below keeps a passed deadline from turning negative, which poll takes
      // as no limit.
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
      timeout = static_cast<int>(std::max<long long>(0, ms));
    }
    std::vector<pollfd> fds;
    fds.push_back({wake_fd_, POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
    int rc = ::poll(fds.data(), fds.size(), timeout);
    if (rc < 0 && errno != EINTR) break;
    if (rc < 0) continue;

    // Held to the end of the round, so a waiter sees all changes of one round together.
    std::lock_guard lk(mu_);
    if (fds[0].revents) break;
    now = SteadyClock::now();
    bool changed = false;

    // Connections first, in reverse so erasing keeps the poll indexes valid.
    for (std::size_t i = clients.size(); i-- > 0;) {
      Client& c = clients[i];
      short ev = fds[i + 2].revents;
      if (ev & (POLLIN | POLLHUP | POLLERR)) {
        char buf[4096];
        ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          finish(i, End::Error);
          changed = true;
          continue;
        }
        if (n == 0) {
          finish(i, End::Eof);
          changed = true;
          continue;
        }
        std::string_view got(buf, static_cast<std::size_t>(n));
        Connection& rec = state_.connections[c.index];
        // Once a hold is granted, incoming bytes are counted and not interpreted; any of them
        // renew the deadline.
        if (c.holding) {
          rec.keep_alive_bytes += got.size();
          c.deadline = now + options_.silence;
          changed = true;
          continue;
        }
        std::size_t nl = got.find('\n');
        // Without a newline nl is npos and the whole chunk is appended, so a request may arrive in
        // several pieces.
        c.pending.append(got.substr(0, nl));
        if (nl == std::string_view::npos) {
          if (c.pending.size() > 4096) {
            finish(i, End::BadRequest);
            changed = true;
          }
          continue;
        }
        std::string line = c.pending;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        rec.request = line;
        changed = true;
        if (line != "awdl hold") {
          rec.reply = R"({"error":"unknown request","ok":false})";
          send_line(c.fd, rec.reply);
          finish(i, End::BadRequest);
          continue;
        }
        if (state_.holds >= options_.max_holds) {
          rec.reply = R"({"error":"too many holders","ok":false})";
          send_line(c.fd, rec.reply);
          finish(i, End::Refused);
          continue;
        }
        rec.reply = R"({"ok":true,"version":")" + options_.version + R"("})";
        send_line(c.fd, rec.reply);
        rec.granted = true;
        c.holding = true;
        state_.holds += 1;
        // Bytes behind the newline already count as keep-alive: for "awdl hold\nab", 12 bytes with
        // the newline at 9, that is 12 - 9 - 1 = 2.
        rec.keep_alive_bytes += got.size() - nl - 1;
        c.deadline = now + options_.silence;
        continue;
      }
      // Reached only if the poll reported no input, hangup or error for this client, so bytes
      // arriving right at the deadline still count.
      if (now >= c.deadline) {
        finish(i, c.holding ? End::Silence : End::NoRequest);
        changed = true;
      }
    }

    if (fds[1].revents & POLLIN) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        state_.connections.push_back({});
        clients.push_back({fd, state_.connections.size() - 1, false, {}, now + options_.request_wait});
        changed = true;
      }
    }
    if (changed) changed_.notify_all();
  }

  // The break out of the loop released the lock, and finish() needs it again. Going from the back
  // avoids shifting the remaining clients.
  std::lock_guard lk(mu_);
  while (!clients.empty()) finish(clients.size() - 1, End::Stopped);
  changed_.notify_all();
}

}  // namespace mavu_testing

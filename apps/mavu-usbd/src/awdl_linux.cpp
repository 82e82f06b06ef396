// awdl0 on Linux: interface flags through SIOCGIFFLAGS/SIOCSIFFLAGS, the
// marker file written without following a link and synced, and a netlink
// socket of link changes standing in for the routing socket.
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "mavu_usbd/awdl.hpp"

namespace mavu_usbd::awdl {
namespace {

constexpr const char* IFACE = "awdl0";

mavu_base::Error os_error(int err, const char* ctx) { return mavu_base::Error(std::strerror(err)).context(ctx); }

short read_flags() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw os_error(errno, "awdl0");
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, IFACE, IFNAMSIZ - 1);
  int r = ::ioctl(fd, SIOCGIFFLAGS, &ifr);
  // Saved at once, because close() may overwrite errno.
  int err = errno;
  ::close(fd);
  if (r != 0) throw os_error(err, "awdl0");
  return ifr.ifr_flags;
}

}  // namespace

Awdl0::Awdl0(const Context& ctx) : ctx_(ctx) { open_route(); }

Awdl0::~Awdl0() {
  if (route_ >= 0) ::close(route_);
}

bool Awdl0::is_up() { return (read_flags() & IFF_UP) != 0; }

// SIOCSIFFLAGS replaces the whole flag word, so the current flags are read first and only IFF_UP
// is changed.
void Awdl0::set(bool up) {
  short flags = static_cast<short>(read_flags() & ~IFF_UP);
  if (up) flags = static_cast<short>(flags | IFF_UP);
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw os_error(errno, "set awdl0");
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, IFACE, IFNAMSIZ - 1);
  ifr.ifr_flags = flags;
  int r = ::ioctl(fd, SIOCSIFFLAGS, &ifr);
  int err = errno;
  ::close(fd);
  if (r != 0) throw os_error(err, "set awdl0");
}

void Awdl0::mark(bool down) {
  auto file = ctx_.root.path(MARKER_FILE);
  if (!down) {
    // A marker that is already gone counts as cleared, so restore() can repeat this step.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) throw mavu_base::Error(std::strerror(errno));
    return;
  }
  auto dir = ctx_.root.path(MARKER_DIR);
  (void)::mkdir(dir.c_str(), 0700);
  // The file stays empty, as its existence is the whole message. O_NOFOLLOW makes the open fail if
  // the name is a symbolic link.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw mavu_base::Error(std::strerror(errno));
  int r;
  do {
    r = ::fsync(fd);
  } while (r != 0 && errno == EINTR);
  int err = errno;
  ::close(fd);
  if (r != 0) throw mavu_base::Error(std::strerror(err));
  // The file's name is durable once its directory is synced too.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
}

bool Awdl0::marked() {
  struct stat st{};
  return ::lstat(ctx_.root.path(MARKER_FILE).c_str(), &st) == 0;
}

void Awdl0::open_route() {
  std::call_once(route_once_, [this] {
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return;
    sockaddr_nl sa{};
    sa.nl_family = AF_NETLINK;
    sa.nl_groups = RTMGRP_LINK;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      ::close(fd);
      return;
    }
    // Split into seconds and microseconds: 2500 ms gives 2 s and 500000 µs. A zero here would mean
    // no time-out, and wait() could then block until a link changes.
    auto ms = ctx_.timings.route_wait.count();
    timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    route_ = fd;
  });
}

void Awdl0::wait() {
  // Without a netlink socket the caller's check() still runs, at the poll interval.
  if (route_ < 0) {
    std::this_thread::sleep_for(ctx_.timings.poll);
    return;
  }
  char buf[2048];
  ssize_t n = ::recv(route_, buf, sizeof buf, 0);
  // The message is not parsed: news of any interface just ends the wait, and the caller looks at
  // awdl0 itself. The pause comes before that look, so a burst of changes can pass first. A
  // time-out returns without it.
  if (n > 0) std::this_thread::sleep_for(ctx_.timings.settle);
}

}  // namespace mavu_usbd::awdl

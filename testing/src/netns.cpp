/*
 * Creates network namespaces, fills them with links, addresses and routes through netlink and
 * ioctls, and runs code or programs inside them. The functions that configure links act on
 * whatever namespace the calling thread is in, so a Scope must be held, or enter called, before
 * them. Work that needs a process of its own runs in a forked child, which reports to the parent
 * through a pipe. Setup errors are thrown as exceptions; run and run_program catch the child's and
 * hand them back as a failed Report.
 */
#include "mavu_testing/netns.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_link.h>
#include <linux/if_tun.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "mavu_base/fd.hpp"

namespace mavu_testing::netns {
namespace {

// Reads errno on entry, so nothing that may change errno can come between the failed call and this
// one.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::system_category().message(errno));
}

using mavu_base::Fd;

// The zeroed struct supplies the terminating NUL, so the name must be shorter than IFNAMSIZ: with
// 16, a name of 15 characters passes and one of 16 throws.
ifreq request_for(const std::string& link) {
  if (link.empty() || link.size() >= IFNAMSIZ) throw std::runtime_error("bad link name: " + link);
  ifreq ifr{};
  std::memcpy(ifr.ifr_name, link.data(), link.size());
  return ifr;
}

// A pipe may take only part of the data, hence the loop. Errors other than EINTR end it without a
// report, so the reader has to judge by what arrived.
void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads `fd` to its end or the deadline; false when the deadline came first.
bool read_until_eof(int fd, std::string& out, std::chrono::steady_clock::time_point deadline) {
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The cast drops fractions, so less than a millisecond left counts as expired. A negative
    // timeout must not reach poll, which would then wait without limit.
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc == 0) return false;
    // A failed poll counts as the end of the data, like a failed read below. False is kept for the
    // deadline, because run and run_program kill the child on it.
    if (rc < 0) return true;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

std::string describe(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// Waits for the child; kills it first when `kill_it`.
int reap(pid_t pid, bool kill_it) {
  if (kill_it) ::kill(pid, SIGKILL);
  int status = 0;
  // Without the retry, a signal arriving here would leave the child unreaped and its status at 0,
  // which reads as success.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Moves the calling thread for good, so callers use a thread or a child that ends afterwards.
// unshare comes first, so that the links are made in the new namespace, where loopback starts out
// down.
void enter(const Setup& setup) {
  if (::unshare(CLONE_NEWNET) != 0) fail("unshare(CLONE_NEWNET)");
  if (setup.loopback_up) set_up("lo", true);
  apply(setup);
}

// Sends one request to the kernel and checks its acknowledgement.
void netlink_request(const nlmsghdr* request, const std::string& what) {
  // A netlink socket belongs to the namespace its thread is in when it is opened, so each request
  // opens its own.
  Fd s(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (s.get() < 0) fail("netlink socket");
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(s.get(), request, request->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    fail(what);
  char buf[4096];
  // One read is enough: NLM_F_ACK makes the kernel answer success as well, with an NLMSG_ERROR
  // message whose error is 0.
  ssize_t n = ::recv(s.get(), buf, sizeof buf, 0);
  if (n < 0) fail("netlink reply");
  auto* nh = reinterpret_cast<nlmsghdr*>(buf);
  if (!NLMSG_OK(nh, static_cast<unsigned>(n)) || nh->nlmsg_type != NLMSG_ERROR)
    throw std::runtime_error("unexpected netlink reply for " + what);
  // The kernel sends errno values negated: -17 becomes 17, which goes into errno so that fail can
  // print its text.
  int err = -reinterpret_cast<nlmsgerr*>(NLMSG_DATA(nh))->error;
  if (err != 0) {
    errno = err;
    fail(what);
  }
}

// A netlink request being built: attributes appended, nests closed.
class Message {
 public:
  explicit Message(uint16_t type, uint16_t flags) {
    buf_.resize(NLMSG_HDRLEN);
    hdr()->nlmsg_len = NLMSG_HDRLEN;
    hdr()->nlmsg_type = type;
    hdr()->nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | NLM_F_ACK | flags);
    hdr()->nlmsg_seq = 1;
  }
  // Copies the raw bytes of a plain struct. The fixed body goes directly after the header or after
  // begin_nest, before any attribute.
  template <class T>
  void put(const T& body) {
    append(&body, sizeof body);
  }
  // The length leaves out the padding, which the next align adds. "veth" with its NUL is 5 bytes,
  // so rta_len is 9 and the next attribute starts 12 bytes after this one.
  void attr(uint16_t type, const void* data, size_t len) {
    align();
    rtattr a{};
    a.rta_type = type;
    a.rta_len = static_cast<unsigned short>(RTA_LENGTH(len));
    append(&a, sizeof a);
    append(data, len);
  }
  void attr(uint16_t type, const std::string& s) { attr(type, s.c_str(), s.size() + 1); }
  // Returns an offset and not a pointer, because later appends may move the buffer. The length
  // stays 0 until end_nest fills it in.
  size_t begin_nest(uint16_t type) {
    align();
    size_t at = buf_.size();
    rtattr a{};
    a.rta_type = type;
    append(&a, sizeof a);
    return at;
  }
  // Pads first, so the nest's length covers whole attributes. Inner nests must be closed before
  // outer ones, whose lengths include them.
  void end_nest(size_t at) {
    align();
    reinterpret_cast<rtattr*>(&buf_[at])->rta_len = static_cast<unsigned short>(buf_.size() - at);
  }
  // The total length is only known now. The pointer leads into buf_, so it holds until the message
  // is changed or destroyed.
  const nlmsghdr* get() {
    align();
    hdr()->nlmsg_len = static_cast<uint32_t>(buf_.size());
    return hdr();
  }

 private:
  nlmsghdr* hdr() { return reinterpret_cast<nlmsghdr*>(buf_.data()); }
  void align() { buf_.resize(NLMSG_ALIGN(buf_.size()), 0); }
  void append(const void* p, size_t n) {
    const auto* b = static_cast<const char*>(p);
    buf_.insert(buf_.end(), b, b + n);
  }
  std::vector<char> buf_;
};

// Uses thread-self because each thread can be in a different namespace; /proc/self would show the
// main thread's. The caller owns the descriptor.
int current_netns() {
  int fd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("open /proc/thread-self/ns/net");
  return fd;
}

}  // namespace

void add_default_route(const std::string& gateway, uint32_t metric) {
  in_addr gw{};
  if (::inet_pton(AF_INET, gateway.c_str(), &gw) != 1) throw std::runtime_error("not an IPv4 address: " + gateway);
  // No destination is given and rtm_dst_len stays 0, which makes this the default route. No link
  // is named either: the kernel finds it from the gateway, so a link that reaches the gateway must
  // be up and addressed first.
  Message m(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL);
  rtmsg rt{};
  rt.rtm_family = AF_INET;
  rt.rtm_table = RT_TABLE_MAIN;
  rt.rtm_protocol = RTPROT_STATIC;
  rt.rtm_scope = RT_SCOPE_UNIVERSE;
  rt.rtm_type = RTN_UNICAST;
  m.put(rt);
  m.attr(RTA_GATEWAY, &gw, sizeof gw);
  m.attr(RTA_PRIORITY, &metric, sizeof metric);
  netlink_request(m.get(), "default route via " + gateway);
}

Namespace::Namespace(const Setup& setup) {
  // An exception must not leave the thread's function, or the process would terminate, so its text
  // is carried out here and thrown again after the join.
  std::string error;
  // unshare moves only the calling thread, so a thread of its own does it.
  std::thread maker([&] {
    try {
      enter(setup);
      // The open descriptor keeps the namespace alive once the thread that made it has ended.
      fd_ = current_netns();
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  maker.join();
  if (!error.empty()) throw std::runtime_error(error);
}

Namespace::~Namespace() {
  if (fd_ >= 0) ::close(fd_);
}

// back_ is opened before setns, while the thread is still in its old namespace. Only the calling
// thread moves, so the Scope has to end on the same thread.
Namespace::Scope::Scope(const Namespace& ns) : back_(current_netns()) {
  // A constructor that throws gets no destructor call, so back_ is closed by hand.
  if (::setns(ns.fd(), CLONE_NEWNET) != 0) {
    ::close(back_);
    fail("setns");
  }
}

Namespace::Scope::~Scope() {
  ::setns(back_, CLONE_NEWNET);
  ::close(back_);
}

void add_veth(const Namespace& a, const Link& a_side, const Namespace& b, const Link& b_side) {
  {
    // The inner block ends this Scope before the one for b starts, so the thread is back in its
    // original namespace in between.
    Namespace::Scope in(a);
    Message m(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL);
    ifinfomsg ifi{};
    m.put(ifi);
    m.attr(IFLA_IFNAME, a_side.name);
    size_t info = m.begin_nest(IFLA_LINKINFO);
    m.attr(IFLA_INFO_KIND, std::string("veth"));
    size_t data = m.begin_nest(IFLA_INFO_DATA);
    size_t peer = m.begin_nest(1 /* VETH_INFO_PEER */);
    // The peer nest describes a whole link, so it starts with an ifinfomsg of its own before its
    // attributes.
    m.put(ifi);
    m.attr(IFLA_IFNAME, b_side.name);
    int target = b.fd();
    // The far end is created directly in b, so it never has to be moved there.
    m.attr(IFLA_NET_NS_FD, &target, sizeof target);
    m.end_nest(peer);
    m.end_nest(data);
    m.end_nest(info);
    netlink_request(m.get(), "veth " + a_side.name + "/" + b_side.name);
    for (const std::string& addr : a_side.addresses) add_address(a_side.name, addr);
    set_up(a_side.name, a_side.up);
  }
  Namespace::Scope in(b);
  for (const std::string& addr : b_side.addresses) add_address(b_side.name, addr);
  set_up(b_side.name, b_side.up);
}

void add_tap(const std::string& name) {
  ifreq ifr = request_for(name);
  Fd tun(::open("/dev/net/tun", O_RDWR | O_CLOEXEC));
  if (tun.get() < 0) fail("open /dev/net/tun");
  ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
  if (::ioctl(tun.get(), TUNSETIFF, &ifr) != 0) fail("TUNSETIFF " + name);
  // Persistent, so the link stays when the descriptor closes.
  if (::ioctl(tun.get(), TUNSETPERSIST, 1) != 0) fail("TUNSETPERSIST " + name);
}

void add_address(const std::string& link, const std::string& cidr) {
  std::size_t slash = cidr.find('/');
  std::string host = cidr.substr(0, slash);
  int prefix = -1;
  // Without a slash the prefix stays -1 and becomes the full length below: 32 for IPv4, 128 for
  // IPv6. Text that is not a number makes stoi throw.
  if (slash != std::string::npos) prefix = std::stoi(cidr.substr(slash + 1));
  unsigned char bytes[16];
  int family = AF_INET;
  std::size_t size = 4;
  if (::inet_pton(AF_INET, host.c_str(), bytes) != 1) {
    if (::inet_pton(AF_INET6, host.c_str(), bytes) != 1) throw std::runtime_error("not an address: " + cidr);
    family = AF_INET6;
    size = 16;
  }
  const int max_prefix = static_cast<int>(size * 8);
  if (prefix < 0) prefix = max_prefix;
  if (prefix > max_prefix) throw std::runtime_error("bad prefix: " + cidr);
  unsigned index = ::if_nametoindex(link.c_str());
  if (index == 0) fail("if_nametoindex " + link);

  // Netlink rather than SIOCSIFADDR: the ioctl replaces the primary IPv4
  // address, RTM_NEWADDR adds one more.
  struct {
    nlmsghdr nh;
    ifaddrmsg ifa;
    // Two IPv6 attributes take 2 x 20 = 40 bytes, three IPv4 ones 3 x 8 = 24, so both fit.
    char attrs[64];
  } req{};
  req.nh.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
  req.nh.nlmsg_type = RTM_NEWADDR;
  req.nh.nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL | NLM_F_ACK;
  req.nh.nlmsg_seq = 1;
  req.ifa.ifa_family = static_cast<unsigned char>(family);
  req.ifa.ifa_prefixlen = static_cast<unsigned char>(prefix);
  req.ifa.ifa_index = index;
  for (unsigned short type : {IFA_LOCAL, IFA_ADDRESS}) {
    auto* rta = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&req) + NLMSG_ALIGN(req.nh.nlmsg_len));
    rta->rta_type = type;
    rta->rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
    std::memcpy(RTA_DATA(rta), bytes, size);
    // The length also marks where the next attribute goes. For IPv4 it grows from 24 to 32 and
    // then 40.
    req.nh.nlmsg_len = NLMSG_ALIGN(req.nh.nlmsg_len) + RTA_ALIGN(rta->rta_len);
  }
  // Prefixes 31 and 32 leave no room for a broadcast address.
  if (family == AF_INET && prefix <= 30) {
    // The network's broadcast address, so that subnet broadcasts arrive.
    unsigned char brd[4];
    std::memcpy(brd, bytes, 4);
    // Sets each host bit, counted from the top. With prefix 20 and last bytes 2 and 3, bits 20 to
    // 31 turn them into 15 and 255.
    for (int bit = prefix; bit < 32; ++bit) brd[bit / 8] = static_cast<unsigned char>(brd[bit / 8] | (0x80 >> (bit % 8)));
    auto* rta = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&req) + NLMSG_ALIGN(req.nh.nlmsg_len));
    rta->rta_type = IFA_BROADCAST;
    rta->rta_len = static_cast<unsigned short>(RTA_LENGTH(4));
    std::memcpy(RTA_DATA(rta), brd, 4);
    req.nh.nlmsg_len = NLMSG_ALIGN(req.nh.nlmsg_len) + RTA_ALIGN(rta->rta_len);
  }
  netlink_request(&req.nh, "RTM_NEWADDR " + cidr + " on " + link);
}

void set_up(const std::string& link, bool up) {
  Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (s.get() < 0) fail("socket");
  ifreq ifr = request_for(link);
  // SIOCSIFFLAGS replaces the whole set of flags, so the current ones are read first and only
  // IFF_UP is changed.
  if (::ioctl(s.get(), SIOCGIFFLAGS, &ifr) != 0) fail("SIOCGIFFLAGS " + link);
  if (up)
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  else
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags & ~IFF_UP);
  if (::ioctl(s.get(), SIOCSIFFLAGS, &ifr) != 0) fail("SIOCSIFFLAGS " + link);
}

void apply(const Setup& setup) {
  for (const Link& l : setup.links) {
    add_tap(l.name);
    for (const std::string& a : l.addresses) add_address(l.name, a);
    set_up(l.name, l.up);
  }
}

bool have_ip() {
  for (const char* dir : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
    if (::access(dir, X_OK) == 0) return true;
  return false;
}

void ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargs;
  // These pointers lead into the strings of argv, which must not change before the exec.
  for (auto& a : argv) cargs.push_back(const_cast<char*>(a.c_str()));
  cargs.push_back(nullptr);
  int out[2];
  // Both ends close on exec, but the copies dup2 makes do not, so the program keeps only its
  // standard output and error.
  if (::pipe2(out, O_CLOEXEC) != 0) fail("pipe");
  pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(out[1], STDERR_FILENO);
    ::execvp("ip", cargs.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string got;
  // Reads before waiting: a child that fills the pipe would block and never exit.
  read_until_eof(out[0], got, std::chrono::steady_clock::now() + std::chrono::seconds(20));
  ::close(out[0]);
  int status = reap(pid, false);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string cmd;
    for (auto& a : argv) cmd += (cmd.empty() ? "" : " ") + a;
    throw std::runtime_error(cmd + ": " + describe(status) + ": " + got);
  }
}

// Unlike add_tap, the link is not persistent: it lasts while the returned descriptor is open, and
// the caller owns that descriptor.
int add_tun(const std::string& name) {
  ifreq ifr = request_for(name);
  int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) fail("open /dev/net/tun");
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  if (::ioctl(fd, TUNSETIFF, &ifr) != 0) {
    // close may overwrite errno, which fail still needs.
    int e = errno;
    ::close(fd);
    errno = e;
    fail("TUNSETIFF " + name);
  }
  return fd;
}

// The key is written with slashes, since it becomes part of a path. The value must go in with a
// single write.
void sysctl(const std::string& key, const std::string& value) {
  std::string path = "/proc/sys/" + key;
  Fd f(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (f.get() < 0) fail("open " + path);
  if (::write(f.get(), value.data(), value.size()) != static_cast<ssize_t>(value.size())) fail("write " + path);
}

Peer::Peer(const std::vector<std::string>& links, const std::function<void(const std::function<void()>&)>& serve,
           std::chrono::milliseconds time_limit) {
  int up[2], go[2];
  const pid_t parent = ::getpid();
  if (::pipe2(up, O_CLOEXEC) != 0) fail("pipe");
  if (::pipe2(go, O_CLOEXEC) != 0) fail("pipe");
  pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    // Never outlive the namespace that made us (its process may be killed).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, its death signal would never come; a changed
    // parent id reveals that.
    if (::getppid() != parent) ::_exit(1);
    ::close(up[0]);
    ::close(go[1]);
    std::string why;
    try {
      if (::unshare(CLONE_NEWNET) != 0) fail("unshare(CLONE_NEWNET)");
      set_up("lo", true);
      // The handshake: "u" says the namespace exists, the parent then moves the links in and
      // answers "g", and "r" says serve is ready. An "e" with a text replaces "u" or "r" on
      // failure.
      write_all(up[1], "u");
      char c = 0;
      if (::read(go[0], &c, 1) != 1) ::_exit(1);
      serve([&] { write_all(up[1], "r"); });
      // Serve until killed.
      for (;;) ::pause();
    } catch (const std::exception& e) {
      why = e.what();
    }
    write_all(up[1], "e" + why);
    ::_exit(1);
  }
  pid_ = pid;
  ::close(up[1]);
  ::close(go[0]);
  // Both waits for the child share this one deadline.
  auto deadline = std::chrono::steady_clock::now() + time_limit;
  // Returns 0 on timeout, end of pipe or error, which the callers treat as failure. After "e" it
  // collects the text up to the end of the pipe, which comes when the child exits.
  auto read_byte = [&](std::string& rest) -> char {
    pollfd p{up[0], POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return 0;
    char c = 0;
    if (::read(up[0], &c, 1) != 1) return 0;
    if (c == 'e') read_until_eof(up[0], rest, deadline);
    return c;
  };
  std::string rest;
  // The destructor does not run when the constructor throws, so the child is killed and reaped
  // here.
  try {
    char c = read_byte(rest);
    if (c != 'u') throw std::runtime_error("peer namespace failed: " + rest);
    for (const auto& l : links) ip({"link", "set", l, "netns", std::to_string(pid)});
    write_all(go[1], "g");
    c = read_byte(rest);
    if (c != 'r') throw std::runtime_error("peer namespace failed: " + rest);
  } catch (...) {
    ::close(up[0]);
    ::close(go[1]);
    reap(pid_, true);
    pid_ = -1;
    throw;
  }
  ::close(up[0]);
  ::close(go[1]);
}

Peer::~Peer() {
  // The check matters: kill with -1 would signal every process this one may signal.
  if (pid_ > 0) reap(pid_, true);
}

// The body runs in a forked child, so its changes to memory or namespace do not reach the caller;
// only the status byte and the text come back.
Report run(const Setup& setup, const std::function<std::string()>& body, std::chrono::milliseconds time_limit) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {false, "pipe: " + std::system_category().message(errno)};
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return {false, "fork: " + std::system_category().message(errno)};
  }
  if (pid == 0) {
    ::close(fds[0]);
    // One status byte, then the text; _exit so nothing of the parent's test
    // machinery (atexit handlers, leak checks) runs in the child.
    char status = '1';
    std::string text;
    try {
      enter(setup);
      text = body();
      // Set only once body has returned, so an exception from setup or body leaves the failure
      // status in place.
      status = '0';
    } catch (const std::exception& e) {
      text = e.what();
    } catch (...) {
      text = "unknown exception";
    }
    write_all(fds[1], std::string_view(&status, 1));
    write_all(fds[1], text);
    ::_exit(status == '0' ? 0 : 1);
  }
  ::close(fds[1]);
  std::string got;
  bool finished = read_until_eof(fds[0], got, std::chrono::steady_clock::now() + time_limit);
  ::close(fds[0]);
  int status = reap(pid, !finished);
  if (!finished) return {false, "the child did not finish in time"};
  // A child that crashes writes nothing, not even the status byte, so its wait status is the only
  // clue.
  if (got.empty()) return {false, "the child ended without a report (" + describe(status) + ")"};
  return {got[0] == '0', got.substr(1)};
}

// Starts argv[0] by path, without searching PATH. The report holds the program's standard output,
// or the reason for a failure.
Report run_program(const Setup& setup, const std::vector<std::string>& argv, std::chrono::milliseconds time_limit) {
  if (argv.empty()) return {false, "no program"};
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {false, "pipe: " + std::system_category().message(errno)};
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return {false, "pipe: " + std::system_category().message(errno)};
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    return {false, "fork: " + std::system_category().message(errno)};
  }
  if (pid == 0) {
    ::close(out[0]);
    ::close(err[0]);
    std::string why;
    try {
      enter(setup);
      // The copy on standard output survives the exec, while err[1] closes with it. An empty error
      // pipe therefore tells the parent that the program started.
      if (::dup2(out[1], STDOUT_FILENO) < 0) fail("dup2");
      ::execv(args[0], args.data());
      fail(std::string("exec ") + args[0]);
    } catch (const std::exception& e) {
      why = e.what();
    }
    // Reaches here only when setup or exec failed; the error pipe says why.
    write_all(err[1], why);
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  auto deadline = std::chrono::steady_clock::now() + time_limit;
  std::string got;
  std::string why;
  // Output is read to its end first, so a talkative program does not block; both reads share the
  // deadline.
  bool finished = read_until_eof(out[0], got, deadline) && read_until_eof(err[0], why, deadline);
  ::close(out[0]);
  ::close(err[0]);
  int status = reap(pid, !finished);
  if (!finished) return {false, "the program did not finish in time"};
  // Checked before the exit status, because a failed setup also exits with 127 and its text says
  // more.
  if (!why.empty()) return {false, why};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {false, describe(status) + ": " + got};
  return {true, got};
}

}  // namespace mavu_testing::netns

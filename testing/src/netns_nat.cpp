#include "mavu_testing/netns_nat.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace mavu_testing::netns {

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

int udp_on(const std::string& ip, uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fail("bind " + ip);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

std::string sub(int i, const char* last) { return "198.18." + std::to_string(i + 1) + "." + last; }

}  // namespace

void nft(const std::string& script) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) fail("pipe");
  pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(out[1], STDERR_FILENO);
    const char* argv[] = {"nft", "-f", "-", nullptr};
    ::execvp("nft", const_cast<char**>(argv));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  size_t off = 0;
  while (off < script.size()) {
    ssize_t n = ::write(in[1], script.data() + off, script.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  ::close(in[1]);
  std::string got;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("nft: " + got);
}

NatLab::NatLab(NatSpec a, NatSpec b) {
  pub_ = std::make_unique<Namespace>();
  {
    Namespace::Scope in(*pub_);
    sysctl("net/ipv4/ip_forward", "1");
    add_address("lo", service_ip() + "/32");
  }
  const NatSpec specs[2] = {a, b};
  for (int i = 0; i < 2; ++i) {
    lan_[i] = std::make_unique<Namespace>();
    router_[i] = std::make_unique<Namespace>();
    const std::string n = std::to_string(i);
    add_veth(*lan_[i], {"eth0", {lan_ip(i) + "/24"}}, *router_[i], {"lan" + n, {"10." + std::to_string(i + 1) + ".0.1/24"}});
    add_veth(*router_[i], {"wan" + n, {wan_ip(i) + "/24"}}, *pub_, {"site" + n, {sub(i, "1") + "/24"}});
    {
      Namespace::Scope in(*lan_[i]);
      add_default_route("10." + std::to_string(i + 1) + ".0.1");
    }
    Namespace::Scope in(*router_[i]);
    sysctl("net/ipv4/ip_forward", "1");
    add_default_route(sub(i, "1"));
    const auto& s = specs[i];
    std::string rule = s.symmetric ? "meta l4proto udp masquerade to :" + std::to_string(s.port_min) + "-" +
                                         std::to_string(s.port_max) + " random"
                                   : "masquerade";
    std::string script = "table ip nat {\n chain post {\n  type nat hook postrouting priority srcnat; policy accept;\n"
                         "  oifname \"wan" + n + "\" " + rule + "\n }\n";
    if (!s.symmetric)
      // Endpoint-independent: whatever reaches the public address goes to
      // the site's one host, so a peer's packet that comes before our own
      // first one makes no conntrack entry that would move our mapping.
      script += " chain pre {\n  type nat hook prerouting priority dstnat; policy accept;\n"
                "  iifname \"wan" + n + "\" ip daddr " + wan_ip(i) + " udp dport 1024-65535 dnat to " + lan_ip(i) + "\n }\n";
    nft(script + "}\n");
  }
  Namespace::Scope in(*pub_);
  nft("table ip lab {\n chain through {\n  type filter hook forward priority filter; policy accept;\n }\n}\n");
}

NatLab::~NatLab() = default;

void NatLab::block_direct(bool on) {
  Namespace::Scope in(*pub_);
  if (on)
    nft("flush chain ip lab through\nadd rule ip lab through ip saddr " + wan_ip(0) + " ip daddr " + wan_ip(1) +
        " drop\nadd rule ip lab through ip saddr " + wan_ip(1) + " ip daddr " + wan_ip(0) + " drop\n");
  else
    nft("flush chain ip lab through\n");
}

UdpRelay::UdpRelay(const Namespace& ns, const std::string& ip) {
  {
    Namespace::Scope in(ns);
    a_ = udp_on(ip, port_a_);
    b_ = udp_on(ip, port_b_);
  }
  if (::pipe2(stop_, O_CLOEXEC) != 0) fail("pipe");
  th_ = std::thread([this] {
    sockaddr_storage peer[2]{};
    socklen_t peer_len[2] = {0, 0};
    std::vector<char> buf(65536);
    for (;;) {
      pollfd p[3] = {{a_, POLLIN, 0}, {b_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(p, 3, -1) < 0) continue;
      if (p[2].revents) return;
      for (int side = 0; side < 2; ++side) {
        if (!(p[side].revents & POLLIN)) continue;
        sockaddr_storage from{};
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(side ? b_ : a_, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) continue;
        peer[side] = from;
        peer_len[side] = len;
        const int other = 1 - side;
        if (cut_ || peer_len[other] == 0) continue;
        ::sendto(other ? b_ : a_, buf.data(), static_cast<size_t>(n), MSG_DONTWAIT,
                 reinterpret_cast<sockaddr*>(&peer[other]), peer_len[other]);
        forwarded_ += 1;
      }
    }
  });
}

UdpRelay::~UdpRelay() {
  ::write(stop_[1], "x", 1);
  th_.join();
  for (int fd : {a_, b_, stop_[0], stop_[1]}) ::close(fd);
}

UdpReflector::UdpReflector(const Namespace& ns, const std::string& ip) {
  {
    Namespace::Scope in(ns);
    fd_ = udp_on(ip, port_);
  }
  if (::pipe2(stop_, O_CLOEXEC) != 0) fail("pipe");
  th_ = std::thread([this] {
    char buf[2048];
    for (;;) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) continue;
      if (p[1].revents) return;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      if (::recvfrom(fd_, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len) < 0) continue;
      char ip[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
      std::string text = std::string(ip) + ":" + std::to_string(ntohs(from.sin_port));
      ::sendto(fd_, text.data(), text.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), len);
    }
  });
}

UdpReflector::~UdpReflector() {
  ::write(stop_[1], "x", 1);
  th_.join();
  for (int fd : {fd_, stop_[0], stop_[1]}) ::close(fd);
}

}  // namespace mavu_testing::netns

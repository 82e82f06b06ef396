#pragma once
// Two sites behind NAT routers on a small public network, in namespaces of
// the test process, for hole-punching and path-upgrade tests:
//
//   lan(i) 10.<i+1>.0.2 --- 10.<i+1>.0.1 router(i) 198.18.<i+1>.2 --- 198.18.<i+1>.1 pub
//
// The routers masquerade with nftables: a cone router keeps the source port
// and passes every UDP datagram for its public address to the site's host
// (endpoint-independent mapping and filtering: Linux conntrack alone would
// move a mapping that a peer's early packet collided with); a symmetric one
// maps each new destination to a random port of a settable range and
// passes only answers. pub forwards between the routers and holds the test's
// servers (a relay, a reflector) on 198.18.100.1. A thread enters a
// namespace with Namespace::Scope; sockets and threads made there (a runtime
// made inside the scope) stay there. Needs root, veth and nf_nat.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "mavu_testing/netns.hpp"

namespace mavu_testing::netns {

struct NatSpec {
  bool symmetric = false;
  uint16_t port_min = 1024;  // symmetric: the range of mapped ports
  uint16_t port_max = 65535;
};

// Runs `nft -f -` with `script` in the calling thread's namespace; throws
// std::runtime_error with nft's output when it fails.
void nft(const std::string& script);

class NatLab {
 public:
  NatLab(NatSpec a, NatSpec b);
  ~NatLab();
  NatLab(const NatLab&) = delete;
  NatLab& operator=(const NatLab&) = delete;

  const Namespace& lan(int i) const { return *lan_[i]; }
  const Namespace& router(int i) const { return *router_[i]; }
  const Namespace& pub() const { return *pub_; }
  static std::string lan_ip(int i) { return "10." + std::to_string(i + 1) + ".0.2"; }
  static std::string wan_ip(int i) { return "198.18." + std::to_string(i + 1) + ".2"; }
  static std::string service_ip() { return "198.18.100.1"; }
  // Drops (or passes again) UDP between the two routers' public addresses:
  // the direct path, while the relay in pub still carries.
  void block_direct(bool on);

 private:
  std::unique_ptr<Namespace> lan_[2], router_[2], pub_;
};

// A UDP relay in a namespace: what arrives on port a goes out of port b to
// the last sender seen on b, and the other way round. Cut, it drops all.
class UdpRelay {
 public:
  UdpRelay(const Namespace& ns, const std::string& ip);
  ~UdpRelay();
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;
  uint16_t port_a() const { return port_a_; }
  uint16_t port_b() const { return port_b_; }
  void cut(bool on) { cut_ = on; }
  uint64_t forwarded() const { return forwarded_; }

 private:
  int a_ = -1, b_ = -1, stop_[2] = {-1, -1};
  uint16_t port_a_ = 0, port_b_ = 0;
  std::atomic<bool> cut_{false};
  std::atomic<uint64_t> forwarded_{0};
  std::thread th_;
};

// Answers every datagram with the sender's address as text "ip:port" (a
// port counter for tests of symmetric NATs).
class UdpReflector {
 public:
  UdpReflector(const Namespace& ns, const std::string& ip);
  ~UdpReflector();
  UdpReflector(const UdpReflector&) = delete;
  UdpReflector& operator=(const UdpReflector&) = delete;
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1, stop_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread th_;
};

}  // namespace mavu_testing::netns

#pragma once
// Two sites behind NAT routers on a small public network, in namespaces of
// the test process, for hole-punching and path-upgrade tests:
//
//   lan(i) 10.<i+1>.0.2 --- 10.<i+1>.0.1 router(i) 198.18.<i+1>.2 --- 198.18.<i+1>.1 pub
//
// or, for a site behind two NATs (a home router behind a carrier's or
// another router's plain masquerade):
//
//   lan(i) --- router(i) 100.64.<i+1>.2 --- 100.64.<i+1>.1 outer(i) 198.18.<i+1>.2 --- pub
//
// The routers masquerade with nftables, each as one of the kinds home and
// office routers are (NatKind). pub forwards between the routers and holds
// the test's servers (a relay, a reflector, STUN) on 198.18.100.1 and a
// second address, 198.18.100.2, for the behaviour check. A thread enters a
// namespace with Namespace::Scope; sockets and threads made there (a runtime
// made inside the scope) stay there. Needs root, veth and nf_nat.
#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mavu_testing/netns.hpp"

namespace mavu_testing::netns {

enum class NatKind {
  // Keeps the source port; whatever reaches the public address goes to the
  // site's host (endpoint-independent mapping and filtering).
  FullCone,
  // Keeps the source port; lets in datagrams from any port of an IP the
  // host has sent to, and drops the rest before conntrack sees them.
  AddressRestricted,
  // Plain masquerade, conntrack as it is, no firewall: only answers get
  // in, and an early datagram from a peer leaves an entry that moves the
  // host's mapping towards that peer. The worst cone there is.
  PortRestricted,
  // Plain masquerade behind the usual stateful firewall (established and
  // related in, the rest from the WAN dropped): only answers get in, and
  // what is dropped leaves no entry behind.
  Firewalled,
  // Another port than the host socket's own, kept for every destination (a
  // carrier's port block); only answers get in, and an early datagram from a
  // peer blocks the host's mapping towards that peer. The port is a fixed
  // function of the socket's: Linux's own `masquerade to :RANGE` gives two
  // destinations different ports in a few per cent of new mappings.
  PortTranslating,
  // A random port of [port_min, port_max] per destination; only answers.
  Symmetric,
};
std::string_view name(NatKind kind);

struct NatSpec {
  NatKind kind = NatKind::FullCone;
  // Symmetric: the range of mapped ports, by default clear of the ephemeral
  // ports, so that no mapped port is the host's own by chance.
  uint16_t port_min = 20000;
  uint16_t port_max = 29999;
  // Behind a second router doing plain masquerade (double NAT).
  bool behind_nat = false;
};
// "port-restricted", "symmetric 20000-60000", "firewalled behind a NAT".
std::string describe(const NatSpec& s);
// For test names: "portrestricted", "symmetric40000", "natfirewalled".
std::string tag(const NatSpec& s);

// What a router was seen to do: its mapping (the same public port for two
// destinations or not) and its filtering (what may answer a mapping).
enum class Filtering { EndpointIndependent, AddressDependent, AddressAndPortDependent };
struct NatBehaviour {
  bool independent_mapping = false;
  Filtering filtering = Filtering::AddressAndPortDependent;
  bool port_kept = true;  // the public port is the host socket's own
  friend bool operator==(const NatBehaviour&, const NatBehaviour&) = default;
};
// Every kind, for tests that run one case per pair of kinds.
inline constexpr NatKind kAllKinds[] = {NatKind::FullCone,   NatKind::AddressRestricted, NatKind::PortRestricted,
                                        NatKind::Firewalled, NatKind::PortTranslating,   NatKind::Symmetric};

// One cell of the traversal matrices: the controller's site and the host's.
struct NatCell {
  NatSpec ctrl, host;
};
void PrintTo(const NatCell& c, std::ostream* os);
// "portrestricted_x_symmetric65", for test names.
std::string cell_name(const NatCell& c);
// The range of a real random allocator.
NatSpec wide_symmetric();
// What both matrices run: every pair of kinds, symmetric with the given
// narrow range on each side (symmetric on both sides with the wide range,
// where nothing is guessed and nothing found by luck), the wide range
// against a full cone and a port-restricted router both ways, and sites
// behind two NATs.
std::vector<NatCell> matrix_cells(const NatSpec& symmetric_ctrl, const NatSpec& symmetric_host);
// A router that lets a symmetric peer's new ports in: a full cone, or an
// address-restricted one once it has written to the peer's IP. Behind a
// second NAT the outer plain masquerade decides.
bool lets_new_ports_in(const NatSpec& s);

// The behaviour each kind is built to show.
NatBehaviour expected(NatKind kind);
std::string describe(const NatBehaviour& b);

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
  // The site's router of its kind; behind a NAT, outer(i) stands between
  // it and pub.
  const Namespace& router(int i) const { return *router_[i]; }
  const Namespace& outer(int i) const { return outer_[i] ? *outer_[i] : *router_[i]; }
  const Namespace& pub() const { return *pub_; }
  static std::string lan_ip(int i) { return "10." + std::to_string(i + 1) + ".0.2"; }
  // The site's public address (its outermost router's).
  static std::string wan_ip(int i) { return "198.18." + std::to_string(i + 1) + ".2"; }
  static std::string service_ip() { return "198.18.100.1"; }
  static std::string second_service_ip() { return "198.18.100.2"; }
  const NatSpec& spec(int i) const { return specs_[i]; }
  // Measures site i's router from its LAN against three answering sockets
  // in pub (two ports of one address, one of another), each step from a
  // fresh socket, so the check makes no state the next step would see.
  NatBehaviour check(int i) const;
  // `conntrack -L` of site i's routers (for failure messages; empty without
  // the tool).
  std::string conntrack(int i) const;
  // Drops (or passes again) UDP between the two routers' public addresses:
  // the direct path, while the relay in pub still carries.
  void block_direct(bool on);
  // Site i's outermost router rebinds, as routers do when they restart or
  // renumber: it maps every UDP socket to another port from now on (one per
  // socket, kept for every destination; a fixed function of the socket's
  // port, so the test knows it) and forgets every UDP entry (`conntrack -D`),
  // so the next datagram of every mapping takes its new port. Only for the
  // kinds without rules for inbound datagrams (port-restricted, firewalled,
  // port-translating). Returns the public port the socket bound to `port`
  // has after it.
  uint16_t rebind(int i, uint16_t port);
  // Sets the UDP time-outs (unreplied and assured) of every router.
  void udp_timeouts(int seconds);

 private:
  std::unique_ptr<Namespace> lan_[2], router_[2], outer_[2], pub_;
  NatSpec specs_[2];
  uint16_t rebound_[2] = {0, 0};
};

// A UDP relay in a namespace: what arrives on port a goes out of port b to
// the last sender seen on b, and the other way round. Cut, it drops all.
class UdpRelay {
 public:
  UdpRelay(const Namespace& ns, const std::string& ip);
  // In the calling thread's namespace (loopback tests).
  explicit UdpRelay(const std::string& ip);
  ~UdpRelay();
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;
  uint16_t port_a() const { return port_a_; }
  uint16_t port_b() const { return port_b_; }
  void cut(bool on) { cut_ = on; }
  uint64_t forwarded() const { return forwarded_; }

 private:
  void start();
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

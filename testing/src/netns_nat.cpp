/*
 * Builds a small internet out of network namespaces: two LANs, each behind a router whose nftables
 * rules imitate one NAT kind, joined by a public namespace that forwards between them. NatLab's
 * constructor wires the namespaces and loads the rules; its other methods then enter a namespace
 * through a Scope to probe the translation or change it. The check server, relay and reflector
 * share one pattern: sockets are opened inside the wanted namespace, then a background thread
 * polls them until a byte arrives on a stop pipe. A socket stays in the namespace it was created
 * in, so those threads never enter one.
 */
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
#include <ostream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace mavu_testing::netns {

namespace {

// Turns the current errno into the exception text, so it has to follow the failing call directly,
// before another library call can overwrite errno.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The address starts zeroed, so the bind asks for port 0 and the kernel picks a free one, which
// getsockname reads back into `port` in host order. The socket belongs to the namespace the
// calling thread is in right now, and the caller must close it.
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

namespace {

// Runs a tool by name with `input` on its standard input, in the calling
// thread's namespace; its exit status and what it printed.
std::pair<int, std::string> run_tool(std::vector<const char*> argv, const std::string& input) {
  int in[2], out[2];
  // Close-on-exec keeps the raw pipe ends out of the tool, while the dup2 copies survive. If the
  // tool inherited in[1], it would hold its own standard input open and never see it end.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) fail("pipe");
  // execvp needs the closing null. It is added before the fork because allocating memory in the
  // child of a multi-threaded process can deadlock.
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  // Output and errors share one pipe, so a failing tool's message comes back as its text.
  // _exit(127) is reached only when the exec fails, for instance because the tool is not
  // installed.
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(out[1], STDERR_FILENO);
    ::execvp(argv[0], const_cast<char**>(argv.data()));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  size_t off = 0;
  // A pipe may accept only part of the input at a time, so the loop continues from the offset. An
  // error ends it early and leaves the exit status to tell the result.
  while (off < input.size()) {
    ssize_t n = ::write(in[1], input.data() + off, input.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  ::close(in[1]);
  std::string got;
  char buf[512];
  // End of file can come only because the parent closed its copy of out[1] above. Reading comes
  // before waitpid, since a tool blocked on a full pipe would never exit.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A tool killed by a signal has no exit status and is reported as -1, which callers treat as a
  // failure like any other nonzero value.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, got};
}

}  // namespace

// nft applies a script as one transaction, so a script with an error changes nothing and the
// exception carries the tool's own message.
void nft(const std::string& script) {
  auto [rc, got] = run_tool({"nft", "-f", "-"}, script);
  if (rc != 0) throw std::runtime_error("nft: " + got);
}

std::string_view name(NatKind kind) {
  switch (kind) {
    case NatKind::FullCone: return "full-cone";
    case NatKind::AddressRestricted: return "address-restricted";
    case NatKind::PortRestricted: return "port-restricted";
    case NatKind::Firewalled: return "firewalled";
    case NatKind::PortTranslating: return "port-translating";
    case NatKind::Symmetric: return "symmetric";
  }
  return "?";
}

// The port range appears for the symmetric kind alone, as in "symmetric 20000-60000 behind a NAT".
std::string describe(const NatSpec& s) {
  std::string out(name(s.kind));
  if (s.kind == NatKind::Symmetric) out += " " + std::to_string(s.port_min) + "-" + std::to_string(s.port_max);
  if (s.behind_nat) out += " behind a NAT";
  return out;
}

// A compact form without dashes or spaces, which cell_name joins into one word. The range becomes
// an inclusive port count: 20000-60000 gives "symmetric40001", and a port-restricted router behind
// a NAT gives "natportrestricted".
std::string tag(const NatSpec& s) {
  std::string out(name(s.kind));
  std::erase(out, '-');
  if (s.kind == NatKind::Symmetric) out += std::to_string(s.port_max - s.port_min + 1);
  return s.behind_nat ? "nat" + out : out;
}

void PrintTo(const NatCell& c, std::ostream* os) { *os << describe(c.ctrl) << " controller x " << describe(c.host) << " host"; }

std::string cell_name(const NatCell& c) { return tag(c.ctrl) + "_x_" + tag(c.host); }

NatSpec wide_symmetric() { return {NatKind::Symmetric, 20000, 60000}; }

// Crosses every kind with every kind, then appends eight extra cells: four pairing the wide
// symmetric range with a full-cone or port-restricted peer, and four with a second NAT on one or
// both sides.
std::vector<NatCell> matrix_cells(const NatSpec& symmetric_ctrl, const NatSpec& symmetric_host) {
  auto on = [](NatKind k, const NatSpec& sym, bool behind = false) {
    NatSpec s = k == NatKind::Symmetric ? sym : NatSpec{k};
    // The flag is overwritten even on a spec the caller passed in, so its own behind_nat has no
    // effect here.
    s.behind_nat = behind;
    return s;
  };
  std::vector<NatCell> out;
  for (auto c : kAllKinds)
    for (auto h : kAllKinds) {
      // Two symmetric sides ignore both passed specs and take the wide range instead.
      if (c == NatKind::Symmetric && h == NatKind::Symmetric)
        out.push_back({wide_symmetric(), wide_symmetric()});
      else
        out.push_back({on(c, symmetric_ctrl), on(h, symmetric_host)});
    }
  const NatSpec cone{NatKind::FullCone}, plain{NatKind::PortRestricted};
  out.push_back({wide_symmetric(), cone});
  out.push_back({wide_symmetric(), plain});
  out.push_back({cone, wide_symmetric()});
  out.push_back({plain, wide_symmetric()});
  const NatSpec plain2 = on(NatKind::PortRestricted, plain, true);
  out.push_back({plain2, plain});
  out.push_back({plain, plain2});
  out.push_back({plain2, plain2});
  out.push_back({on(NatKind::Symmetric, symmetric_ctrl, true), plain});
  return out;
}

// The outer router of a site behind a NAT has no inbound rule, so it passes no unknown sender on,
// whatever the inner kind. Address-restricted counts as letting new ports in because it checks
// only the sender's address, once that address has been sent to.
bool lets_new_ports_in(const NatSpec& s) {
  return !s.behind_nat && (s.kind == NatKind::FullCone || s.kind == NatKind::AddressRestricted);
}

// Depends on the kind alone, for comparison with what NatLab::check measures. Port-restricted and
// firewalled are equal here because they differ only in how the router treats unsolicited packets,
// which these three properties do not show.
NatBehaviour expected(NatKind kind) {
  switch (kind) {
    case NatKind::FullCone: return {true, Filtering::EndpointIndependent, true};
    case NatKind::AddressRestricted: return {true, Filtering::AddressDependent, true};
    case NatKind::PortRestricted: return {true, Filtering::AddressAndPortDependent, true};
    case NatKind::Firewalled: return {true, Filtering::AddressAndPortDependent, true};
    case NatKind::PortTranslating: return {true, Filtering::AddressAndPortDependent, false};
    case NatKind::Symmetric: return {false, Filtering::AddressAndPortDependent, false};
  }
  return {};
}

std::string describe(const NatBehaviour& b) {
  const char* f = b.filtering == Filtering::EndpointIndependent ? "endpoint-independent"
                  : b.filtering == Filtering::AddressDependent  ? "address-dependent"
                                                                : "address-and-port-dependent";
  return std::string(b.independent_mapping ? "endpoint-independent" : "endpoint-dependent") + " mapping, " + f +
         " filtering, " + (b.port_kept ? "port kept" : "port translated");
}

namespace {

// The nftables ruleset of site i's router of its kind, whose WAN side is
// interface `wan` with address `own`.
// The port-translating kind maps port p to p ^ kTranslate, a rebinding to
// p ^ (kTranslate << n): another port for every socket, kept for every
// destination, and no two sockets on one.
constexpr uint16_t kTranslate = 0x1000;

// Every kind gets the postrouting chain; some add more. Port-restricted needs nothing else, since
// a reply is translated back only if it matches a conntrack entry, and that holds the exact remote
// address and port. As an example of the port-translating rule, source port 40000 (0x9C40) leaves
// as 35904 (0x8C40).
std::string router_rules(const NatSpec& s, const std::string& wan_if, const std::string& lan, const std::string& own) {
  const std::string wan = "\"" + wan_if + "\"";
  const std::string range = std::to_string(s.port_min) + "-" + std::to_string(s.port_max);
  // Symmetric for UDP; TCP (the signalling link) is masqueraded plainly.
  std::string post = "masquerade";
  // The text is placed after an "oifname" match further down, so it begins in the middle of a
  // rule. The newline starts a second rule, which has to repeat that match and catches what the
  // UDP rule left over.
  if (s.kind == NatKind::Symmetric)
    post = "meta l4proto udp masquerade to :" + range + " random\n  oifname " + wan + " masquerade";
  else if (s.kind == NatKind::PortTranslating)
    post = "meta l4proto udp snat to " + own + " : udp sport ^ " + std::to_string(kTranslate) + "\n  oifname " + wan +
           " masquerade";
  std::string r = "table ip nat {\n";
  if (s.kind == NatKind::AddressRestricted)
    // Per mapping (the kept port) the IPs it has sent to. Unsolicited
    // senders are dropped before conntrack: a real router of this kind
    // keeps no state for them.
    r += " set peers { type inet_service . ipv4_addr; flags dynamic, timeout; timeout 5m; }\n"
         " chain seen {\n  type filter hook forward priority filter; policy accept;\n"
         "  oifname " + wan + " meta l4proto udp update @peers { udp sport . ip daddr }\n }\n"
         " chain gate {\n  type filter hook prerouting priority raw; policy accept;\n"
         "  iifname " + wan + " ip daddr " + own + " udp dport 1024-65535 udp dport . ip saddr != @peers drop\n }\n";
  r += " chain post {\n  type nat hook postrouting priority srcnat; policy accept;\n  oifname " + wan + " " +
       post + "\n }\n";
  // Full-cone has this redirect with no gate in front, so it admits anyone. For
  // address-restricted, the gate has already dropped strangers by the time a packet gets here.
  if (s.kind == NatKind::FullCone || s.kind == NatKind::AddressRestricted)
    // The source port is kept, so the public port names the host's socket.
    r += " chain pre {\n  type nat hook prerouting priority dstnat; policy accept;\n  iifname " + wan + " ip daddr " +
         own + " udp dport 1024-65535 dnat to " + lan + "\n }\n";
  r += "}\n";
  // An unsolicited packet matches no translation, so it is addressed to the router itself and
  // reaches the input chain, not forward. That is why both chains need the drop.
  if (s.kind == NatKind::Firewalled)
    // What the firewall drops is never confirmed, so conntrack keeps no
    // entry of it.
    r += "table ip filter {\n"
         " chain input {\n  type filter hook input priority filter; policy accept;\n"
         "  iifname " + wan + " ct state established,related accept\n  iifname " + wan + " drop\n }\n"
         " chain forward {\n  type filter hook forward priority filter; policy accept;\n"
         "  iifname " + wan + " ct state established,related accept\n  iifname " + wan + " drop\n }\n}\n";
  return r;
}

// Uses the same table and chain names as router_rules, so rebind can flush "ip nat post" on an
// outer router as well as on a site's own.
std::string plain_rules(const std::string& wan_if) {
  return "table ip nat {\n chain post {\n  type nat hook postrouting priority srcnat; policy accept;\n  oifname \"" +
         wan_if + "\" masquerade\n }\n}\n";
}

}  // namespace

NatLab::NatLab(NatSpec a, NatSpec b) : specs_{a, b} {
  pub_ = std::make_unique<Namespace>();
  {
    Namespace::Scope in(*pub_);
    sysctl("net/ipv4/ip_forward", "1");
    // The service addresses sit on loopback, which makes them independent of the link a packet
    // arrives on, so both sites reach them through their default routes.
    add_address("lo", service_ip() + "/32");
    add_address("lo", second_service_ip() + "/32");
  }
  for (int i = 0; i < 2; ++i) {
    lan_[i] = std::make_unique<Namespace>();
    router_[i] = std::make_unique<Namespace>();
    const std::string n = std::to_string(i), site = std::to_string(i + 1);
    const std::string gw = "10." + site + ".0.1";
    add_veth(*lan_[i], {"eth0", {lan_ip(i) + "/24"}}, *router_[i], {"lan" + n, {gw + "/24"}});
    {
      Namespace::Scope in(*lan_[i]);
      add_default_route(gw);
    }
    // The router of the site's kind, and behind a NAT the outer one: a
    // carrier's shared address space between them.
    std::string own = wan_ip(i), up = sub(i, "1");
    if (specs_[i].behind_nat) {
      outer_[i] = std::make_unique<Namespace>();
      own = "100.64." + site + ".2";
      up = "100.64." + site + ".1";
      add_veth(*router_[i], {"wan" + n, {own + "/24"}}, *outer_[i], {"lan" + n, {up + "/24"}});
      add_veth(*outer_[i], {"wan" + n, {wan_ip(i) + "/24"}}, *pub_, {"site" + n, {sub(i, "1") + "/24"}});
      Namespace::Scope in(*outer_[i]);
      sysctl("net/ipv4/ip_forward", "1");
      add_default_route(sub(i, "1"));
      nft(plain_rules("wan" + n));
    } else {
      add_veth(*router_[i], {"wan" + n, {own + "/24"}}, *pub_, {"site" + n, {sub(i, "1") + "/24"}});
    }
    // The default route needs `up` on a connected subnet, so the WAN link has to exist before this
    // point. The rules receive `own`, which is not the public address when an outer router is
    // present.
    Namespace::Scope in(*router_[i]);
    sysctl("net/ipv4/ip_forward", "1");
    add_default_route(up);
    nft(router_rules(specs_[i], "wan" + n, lan_ip(i), own));
  }
  // Creates the chain empty and accepting, so that block_direct can flush and fill it later
  // without having to create it.
  Namespace::Scope in(*pub_);
  nft("table ip lab {\n chain through {\n  type filter hook forward priority filter; policy accept;\n }\n}\n");
}

namespace {

// Three sockets in pub: (ip1, p1), (ip1, p2), (ip2, p3). A datagram "m" is
// answered from the socket it reached, "p" from the other port of the same
// address, "a" from the other address; the answer is the sender "ip:port".
class CheckServer {
 public:
  explicit CheckServer(const Namespace& ns) {
    Namespace::Scope in(ns);
    fd_[0] = udp_on(NatLab::service_ip(), port_[0]);
    fd_[1] = udp_on(NatLab::service_ip(), port_[1]);
    fd_[2] = udp_on(NatLab::second_service_ip(), port_[2]);
    if (::pipe2(stop_, O_CLOEXEC) != 0) fail("pipe");
    th_ = std::thread([this] {
      char buf[64];
      for (;;) {
        pollfd p[4] = {{fd_[0], POLLIN, 0}, {fd_[1], POLLIN, 0}, {fd_[2], POLLIN, 0}, {stop_[0], POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, is simply tried again.
        if (::poll(p, 4, -1) < 0) continue;
        // The stop pipe is looked at before the sockets, so steady traffic cannot delay the
        // destructor's join.
        if (p[3].revents) return;
        for (int k = 0; k < 3; ++k) {
          if (!(p[k].revents & POLLIN)) continue;
          sockaddr_in from{};
          socklen_t len = sizeof from;
          // Does not block even after poll reported data: Linux may still discard the datagram for
          // a bad checksum, and a blocked thread would miss the stop byte.
          ssize_t n = ::recvfrom(fd_[k], buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
          // Skips empty datagrams as well as errors, because the first byte is read below as the
          // command.
          if (n < 1) continue;
          char ip[INET_ADDRSTRLEN] = {};
          ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
          const std::string text = std::string(ip) + ":" + std::to_string(ntohs(from.sin_port));
          // For a question that reached socket 0, "m" is answered from socket 0, "p" from socket 1
          // and "a" from socket 2.
          const int out = buf[0] == 'p' ? (k == 0 ? 1 : 0) : buf[0] == 'a' ? (k == 2 ? 0 : 2) : k;
          ::sendto(fd_[out], text.data(), text.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), len);
        }
      }
    });
  }
  ~CheckServer() {
    ::write(stop_[1], "x", 1);
    // The descriptors are closed only after the join, so the thread never polls a closed or reused
    // number.
    th_.join();
    for (int fd : {fd_[0], fd_[1], fd_[2], stop_[0], stop_[1]}) ::close(fd);
  }
  sockaddr_in at(int k) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_[k]);
    ::inet_pton(AF_INET, (k == 2 ? NatLab::second_service_ip() : NatLab::service_ip()).c_str(), &a.sin_addr);
    return a;
  }

 private:
  int fd_[3] = {-1, -1, -1}, stop_[2] = {-1, -1};
  uint16_t port_[3] = {0, 0, 0};
  std::thread th_;
};

// Sends `what` to server socket k from `fd` (a few times, for loss) and
// returns the first answer's text, empty when none came.
std::string ask(int fd, const CheckServer& server, int k, char what) {
  const sockaddr_in to = server.at(k);
  // Silence costs three waits of 300 ms, 0.9 seconds in all. It is a meaningful result, since
  // check reads it as the router having filtered the answer.
  for (int attempt = 0; attempt < 3; ++attempt) {
    ::sendto(fd, &what, 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 300) == 1) {
      char buf[64];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) return std::string(buf, static_cast<size_t>(n));
    }
  }
  return {};
}

}  // namespace

// Runs the server in the public namespace and asks from the site's LAN, so each question crosses
// the site's whole chain of routers. One socket measures the mapping and two more measure the
// filtering.
NatBehaviour NatLab::check(int i) const {
  CheckServer server(*pub_);
  Namespace::Scope in(*lan_[i]);
  auto fresh = [] {
    uint16_t port = 0;
    return udp_on("0.0.0.0", port);
  };
  NatBehaviour b;
  int m = fresh();
  const std::string one = ask(m, server, 0, 'm'), two = ask(m, server, 2, 'm');
  sockaddr_in local{};
  socklen_t len = sizeof local;
  ::getsockname(m, reinterpret_cast<sockaddr*>(&local), &len);
  ::close(m);
  // Both answers came from the very address and port asked, which every kind must let in, so
  // silence means the lab is broken and not that a filter worked.
  if (one.empty() || two.empty()) throw std::runtime_error("NAT check: no answer through router " + std::to_string(i));
  // The server reports the sender it saw. The same public address and port at two destinations
  // means the mapping does not depend on the destination.
  b.independent_mapping = one == two;
  // The leading colon makes the whole port count: without it, local port 4000 would also match a
  // public port 14000.
  const std::string own = ":" + std::to_string(ntohs(local.sin_port));
  auto ends = [&](const std::string& t) { return t.size() > own.size() && t.compare(t.size() - own.size(), own.size(), own) == 0; };
  b.port_kept = ends(one) && ends(two);
  // Each filtering test needs a new socket, because sending to an address opens the filter for it.
  // Socket m has already sent to the second address, so an answer from there would prove nothing.
  int e = fresh();
  ask(e, server, 0, 'm');
  const bool other_ip = !ask(e, server, 0, 'a').empty();
  ::close(e);
  int p = fresh();
  ask(p, server, 0, 'm');
  const bool other_port = !ask(p, server, 0, 'p').empty();
  ::close(p);
  // An answer from an uncontacted address settles the widest class, so it is tested first. An
  // answer from only the other port of the known address means the filter looks at addresses
  // alone.
  b.filtering = other_ip     ? Filtering::EndpointIndependent
                : other_port ? Filtering::AddressDependent
                             : Filtering::AddressAndPortDependent;
  return b;
}

// Joins the UDP tables of the site's router and, where there is one, the outer router. The exit
// status is ignored, so a failure of the tool appears as its message within the text.
std::string NatLab::conntrack(int i) const {
  std::string got;
  for (const Namespace* r : {router_[i].get(), outer_[i].get()}) {
    if (!r) continue;
    Namespace::Scope in(*r);
    got += run_tool({"conntrack", "-L", "-p", "udp"}, "").second;
  }
  return got;
}

// Moves the site's existing UDP flows to new public ports, as if the router had restarted. `port`
// is the source port as it arrives at the rebound router, and the return value is the public port
// it will have from now on.
uint16_t NatLab::rebind(int i, uint16_t port) {
  const NatKind k = specs_[i].kind;
  // An outer router always has the plain rules, so it qualifies whatever the inner kind is.
  if (!outer_[i] && k != NatKind::PortRestricted && k != NatKind::Firewalled && k != NatKind::PortTranslating)
    throw std::runtime_error("rebind: only a router without inbound rules can be rebound");
  Namespace::Scope in(outer(i));
  const std::string wan = "\"wan" + std::to_string(i) + "\"";
  // The count rises before the shift, so from zero the first call gives 0x2000, the second 0x4000
  // and the third 0x8000, the last bit that fits in 16. With 0x2000, port 40000 becomes 48192.
  const uint16_t x = static_cast<uint16_t>(kTranslate << ++rebound_[i]);
  nft("flush chain ip nat post\nadd rule ip nat post oifname " + wan + " meta l4proto udp snat to " + wan_ip(i) +
      " : udp sport ^ " + std::to_string(x) + "\nadd rule ip nat post oifname " + wan + " masquerade\n");
  // Conntrack chooses a translation once per flow, so flows would keep their old port until their
  // entries are gone. The new rules are loaded first, so a packet arriving right after the
  // deletion already gets the new port.
  auto [rc, got] = run_tool({"conntrack", "-D", "-p", "udp"}, "");
  // conntrack exits 1 when there was nothing to delete.
  if (rc != 0 && got.find("0 flow entries") == std::string::npos) throw std::runtime_error("conntrack -D: " + got);
  return static_cast<uint16_t>(port ^ x);
}

// Sets both limits because conntrack uses the first for flows seen in one direction and the second
// once traffic has gone both ways.
void NatLab::udp_timeouts(int seconds) {
  for (int i = 0; i < 2; ++i)
    for (const Namespace* r : {router_[i].get(), outer_[i].get()}) {
      if (!r) continue;
      Namespace::Scope in(*r);
      sysctl("net/netfilter/nf_conntrack_udp_timeout", std::to_string(seconds));
      sysctl("net/netfilter/nf_conntrack_udp_timeout_stream", std::to_string(seconds));
    }
}

NatLab::~NatLab() = default;

// Drops only what passes between the two public addresses, so both sites still reach the service
// addresses and anything relayed there. Each script starts with a flush, so repeating a call does
// not pile up rules.
void NatLab::block_direct(bool on) {
  Namespace::Scope in(*pub_);
  if (on)
    nft("flush chain ip lab through\nadd rule ip lab through ip saddr " + wan_ip(0) + " ip daddr " + wan_ip(1) +
        " drop\nadd rule ip lab through ip saddr " + wan_ip(1) + " ip daddr " + wan_ip(0) + " drop\n");
  else
    nft("flush chain ip lab through\n");
}

// Only the sockets need the namespace; the Scope ends before the thread is started. The other
// constructor opens them in whatever namespace the caller is in.
UdpRelay::UdpRelay(const Namespace& ns, const std::string& ip) {
  {
    Namespace::Scope in(ns);
    a_ = udp_on(ip, port_a_);
    b_ = udp_on(ip, port_b_);
  }
  start();
}

UdpRelay::UdpRelay(const std::string& ip) {
  a_ = udp_on(ip, port_a_);
  b_ = udp_on(ip, port_b_);
  start();
}

void UdpRelay::start() {
  if (::pipe2(stop_, O_CLOEXEC) != 0) fail("pipe");
  th_ = std::thread([this] {
    // The last sender seen on each side, where a length of 0 means that nobody has sent there yet.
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
        // Learned anew from every datagram, so a peer whose public port changes is followed from
        // its next packet on.
        peer[side] = from;
        peer_len[side] = len;
        const int other = 1 - side;
        // While cut, the relay goes on learning addresses and only stops forwarding. A datagram is
        // also dropped when the other side has not spoken yet, since there is nowhere to send it.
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
  // Joins before closing, for the same reason as in CheckServer.
  th_.join();
  for (int fd : {a_, b_, stop_[0], stop_[1]}) ::close(fd);
}

// Answers each datagram, whatever it contains, with its sender's public "ip:port" as text.
// Contents beyond the buffer are cut off, which does not matter because they are never read.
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

#pragma once
// Fresh network namespaces for tests: a forked child leaves the test's
// namespace with unshare(CLONE_NEWNET), makes the links it is told to (tap
// links, since the kernel may have no dummy links), runs a function or a
// program there and reports back over a pipe. The namespace and its links
// vanish with the child. Needs root (CAP_NET_ADMIN) and /dev/net/tun.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace mavu_testing::netns {

struct Link {
  std::string name;
  std::vector<std::string> addresses;  // "10.1.0.2/24", "fd00::2/64"
  bool up = true;
};

struct Setup {
  std::vector<Link> links;  // made in this order
  bool loopback_up = true;
};

struct Report {
  bool ok = false;     // the function returned (or the program exited with 0)
  std::string output;  // what the function returned (the program's standard output), or why it failed
};

// Runs `body` in a forked child inside a fresh namespace set up as told; its
// returned text comes back as the output. An exception in the body, a failed
// setup, a crash or the time limit (the child is killed) give ok false. The
// body runs in a child of a process that may have had threads: keep it to
// plain work (no threads of the parent exist there).
Report run(const Setup& setup, const std::function<std::string()>& body,
           std::chrono::milliseconds time_limit = std::chrono::seconds(60));

// Runs a program (argv[0] a path) inside a fresh namespace; its standard
// output is the report's output, ok when it exits with 0.
Report run_program(const Setup& setup, const std::vector<std::string>& argv,
                   std::chrono::milliseconds time_limit = std::chrono::seconds(60));

// Inside a namespace (in the body): each throws std::runtime_error on failure.
void add_tap(const std::string& name);
void add_address(const std::string& link, const std::string& cidr);
void set_up(const std::string& link, bool up);
// Makes every link of the setup.
void apply(const Setup& setup);
// A default route through `gateway` ("10.1.0.1") with a route metric.
void add_default_route(const std::string& gateway, uint32_t metric = 0);

// A namespace held open by a descriptor, for tests that need several at once
// inside the test process (a router beside a host, a listener beside a
// sender). A short-lived thread leaves the test's namespace to make it, with
// loopback up and the setup's links. A Scope puts the calling thread inside
// for its lifetime; sockets made there, and threads started there (a
// runtime's workers), stay in the namespace after the scope ends.
class Namespace {
 public:
  explicit Namespace(const Setup& setup = {});
  ~Namespace();
  Namespace(const Namespace&) = delete;
  Namespace& operator=(const Namespace&) = delete;
  int fd() const { return fd_; }

  class Scope {
   public:
    explicit Scope(const Namespace& ns);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    int back_;
  };
  // Runs `f` with the calling thread inside.
  template <class F>
  decltype(auto) run(F&& f) const {
    Scope in(*this);
    return std::forward<F>(f)();
  }

 private:
  int fd_ = -1;
};

// Joins two namespaces by a veth pair: `a_side` in `a`, `b_side` in `b`, each
// with its addresses (IPv4 ones with their broadcast address) and up as told.
void add_veth(const Namespace& a, const Link& a_side, const Namespace& b, const Link& b_side);

// Whether the `ip` tool (iproute2) is on the search path.
bool have_ip();
// Runs `ip` with `args` (no shell); throws std::runtime_error with its
// output when it fails.
void ip(const std::vector<std::string>& args);
// A tun device that lives while the returned descriptor is open; nothing
// reads it, so whatever is routed into it vanishes (a hanging tunnel).
int add_tun(const std::string& name);
// Writes a sysctl of this namespace ("net/ipv4/ip_forward", "1").
void sysctl(const std::string& key, const std::string& value);

// A second namespace, made from inside the first: a forked child enters a
// fresh namespace, `link` (one end of a veth pair, say) is moved there, and
// `serve` sets it up and starts its servers; it returns once `serve` has
// called `ready`. The child then waits until the Peer is destroyed, which
// kills it. Make it before starting threads of your own.
class Peer {
 public:
  Peer(const std::vector<std::string>& links, const std::function<void(const std::function<void()>& ready)>& serve,
       std::chrono::milliseconds time_limit = std::chrono::seconds(20));
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

 private:
  int pid_ = -1;
};

}  // namespace mavu_testing::netns

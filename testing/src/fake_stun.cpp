/*
 * Runs a STUN server on several UDP ports, each with a behaviour the test can change. One thread
 * polls the sockets; handle() records each STUN message and, for a Binding request, puts an answer
 * with its due time into pending_, from which the thread later sends it. Records, behaviours and
 * pending answers are guarded by mu_, while the sockets are fixed once the constructor is done.
 * The pipe wake_ ends the thread.
 */
#include "mavu_testing/fake_stun.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace mavu_testing {
namespace {

// The magic cookie of STUN; it marks the messages and also masks the XORed addresses.
constexpr uint8_t kCookie[4] = {0x21, 0x12, 0xA4, 0x42};

void put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v & 0xFF));
}

// The length field leaves out the padding: a 15-byte value is announced as 15 and followed by one
// zero, making 20 bytes with the attribute header. This relies on b starting at a multiple of 4.
void attr(std::vector<uint8_t>& b, uint16_t type, const std::vector<uint8_t>& v) {
  put16(b, type);
  put16(b, static_cast<uint16_t>(v.size()));
  b.insert(b.end(), v.begin(), v.end());
  while (b.size() % 4) b.push_back(0);
}

// Address attribute value; with `x`, port and address XORed as STUN does.
std::vector<uint8_t> addr_value(const UdpEndpoint& e, bool x, const std::array<uint8_t, 12>& tid) {
  uint8_t ip[16] = {};
  bool v6 = e.ip.find(':') != std::string::npos;
  if (inet_pton(v6 ? AF_INET6 : AF_INET, e.ip.c_str(), ip) != 1)
    throw std::runtime_error("fake STUN: bad address " + e.ip);
  // The mask is the cookie followed by the transaction id. IPv4 uses the first 4 bytes, IPv6 all
  // 16.
  uint8_t pad[16];
  std::memcpy(pad, kCookie, 4);
  std::memcpy(pad + 4, tid.data(), 12);
  uint16_t port = e.port;
  // The upper half of the cookie: port 3478 (0x0D96) becomes 0x2C84.
  if (x) port ^= 0x2112;
  std::vector<uint8_t> v = {0, static_cast<uint8_t>(v6 ? 2 : 1), static_cast<uint8_t>(port >> 8),
                            static_cast<uint8_t>(port & 0xFF)};
  for (size_t i = 0; i < (v6 ? 16u : 4u); ++i) v.push_back(x ? ip[i] ^ pad[i] : ip[i]);
  return v;
}

// Gives nullopt for address families other than IPv4 and IPv6.
std::optional<UdpEndpoint> from_sockaddr(const sockaddr_storage& ss) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    return UdpEndpoint{buf, ntohs(a->sin_port)};
  }
  if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    return UdpEndpoint{buf, ntohs(a->sin6_port)};
  }
  return std::nullopt;
}

// A colon in the text decides for IPv6. The returned length is the one that fits the family, as
// bind and sendto need it.
socklen_t to_sockaddr(const UdpEndpoint& e, sockaddr_storage& ss) {
  std::memset(&ss, 0, sizeof ss);
  if (e.ip.find(':') != std::string::npos) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(e.port);
    if (inet_pton(AF_INET6, e.ip.c_str(), &a->sin6_addr) != 1) throw std::runtime_error("fake STUN: bad address " + e.ip);
    return sizeof(sockaddr_in6);
  }
  auto* a = reinterpret_cast<sockaddr_in*>(&ss);
  a->sin_family = AF_INET;
  a->sin_port = htons(e.port);
  if (inet_pton(AF_INET, e.ip.c_str(), &a->sin_addr) != 1) throw std::runtime_error("fake STUN: bad address " + e.ip);
  return sizeof(sockaddr_in);
}

}  // namespace

std::string UdpEndpoint::to_string() const {
  if (ip.find(':') != std::string::npos) return "[" + ip + "]:" + std::to_string(port);
  return ip + ":" + std::to_string(port);
}

std::vector<uint8_t> stun_response(uint16_t cls, const std::array<uint8_t, 12>& tid,
                                   const std::optional<UdpEndpoint>& mapped, StunBehaviour::Attrs attrs) {
  std::vector<uint8_t> b;
  // Room for the largest answer up front: the header, ERROR-CODE and both
  // IPv6 addresses (also keeps g++ 12 from misreading the growing inserts).
  b.reserve(128);
  // The class bits join the method: 0x0100 gives 0x0101, a success, and 0x0110 gives 0x0111, an
  // error.
  put16(b, static_cast<uint16_t>(0x0001 | cls));  // Binding
  // Length, filled in at the end when the attributes are known.
  put16(b, 0);
  b.insert(b.end(), kCookie, kCookie + 4);
  b.insert(b.end(), tid.begin(), tid.end());
  using A = StunBehaviour::Attrs;
  if (cls == 0x0110) {
    // The code is split into hundreds and rest: 4 and 0 stand for 400.
    std::vector<uint8_t> code = {0, 0, 4, 0, 'B', 'a', 'd', ' ', 'R', 'e', 'q', 'u', 'e', 's', 't'};
    attr(b, 0x0009, code);
  }
  if (mapped && (attrs == A::MappedOnly || attrs == A::Both)) attr(b, 0x0001, addr_value(*mapped, false, tid));
  if (mapped && (attrs == A::XorMapped || attrs == A::Both)) attr(b, 0x0020, addr_value(*mapped, true, tid));
  // The 20-byte header doesn't count: one XOR-MAPPED-ADDRESS with IPv4 makes 32 bytes and a length
  // of 12.
  uint16_t len = static_cast<uint16_t>(b.size() - 20);
  b[2] = static_cast<uint8_t>(len >> 8);
  b[3] = static_cast<uint8_t>(len & 0xFF);
  return b;
}

// Binds `ports` sockets from `base` on (0: ports of the system's choice);
// false, with nothing left open, when one of them is taken.
bool FakeStunServer::bind_all(size_t ports, uint16_t base) {
  for (size_t i = 0; i < ports; ++i) {
    // Non-blocking, because run() reads each socket until nothing is left.
    int fd = ::socket(v6_ ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw std::runtime_error(std::string("fake STUN: socket: ") + std::strerror(errno));
    // Stored before the bind, so the cleanup below closes this one too.
    fds_.push_back(fd);
    sockaddr_storage ss;
    socklen_t len = to_sockaddr({ip_, static_cast<uint16_t>(base ? base + i : 0)}, ss);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
      // Saved first, since close() may overwrite errno.
      int err = errno;
      for (int f : fds_) ::close(f);
      fds_.clear();
      ports_.clear();
      if (base && err == EADDRINUSE) return false;
      throw std::runtime_error("fake STUN: bind " + ip_ + ": " + std::strerror(err));
    }
    // getsockname needs the room available on input. It then yields the real port, also when the
    // system chose it.
    len = sizeof ss;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    ports_.push_back(from_sockaddr(ss)->port);
  }
  return true;
}

FakeStunServer::FakeStunServer(size_t ports, std::string ip, bool consecutive) : ip_(std::move(ip)) {
  v6_ = ip_.find(':') != std::string::npos;
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("fake STUN: pipe");
  try {
    if (!consecutive) {
      bind_all(ports, 0);
    } else {
      // Start from a port the system picks, so that parallel tests spread out.
      bool ok = false;
      // Each round asks the system for a free port, gives it back and tries the whole run from
      // there. Another process may take a port in between, hence the repeats.
      for (int attempt = 0; attempt < 200 && !ok; ++attempt) {
        if (!bind_all(1, 0)) continue;
        uint16_t base = ports_[0];
        ::close(fds_[0]);
        fds_.clear();
        ports_.clear();
        // Keeps the run within the port range: for 4 ports the highest base is 65531, ending at
        // 65534.
        if (base > 65535 - ports) continue;
        ok = bind_all(ports, base);
      }
      if (!ok) throw std::runtime_error("fake STUN: no run of free ports");
    }
  } catch (...) {
    ::close(wake_[0]);
    ::close(wake_[1]);
    // The destructor doesn't run after a throwing constructor, so the pipe is closed here.
    throw;
  }
  // Must be in place before the thread starts, as handle() indexes it by port.
  state_.resize(ports);
  thread_ = std::thread([this] { run(); });
}

FakeStunServer::~FakeStunServer() {
  char c = 1;
  (void)!::write(wake_[1], &c, 1);
  // Joined before the sockets close, since the thread uses them. Answers still pending are not
  // sent.
  thread_.join();
  for (int fd : fds_) ::close(fd);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void FakeStunServer::set_behaviour(size_t index, StunBehaviour b) {
  std::lock_guard lk(mu_);
  // Replaces the counters along with the behaviour, so drop_first and port_sequence start over. A
  // bad index throws out_of_range.
  state_.at(index) = PortState{std::move(b)};
}

void FakeStunServer::set_behaviour_all(const StunBehaviour& b) {
  std::lock_guard lk(mu_);
  for (auto& s : state_) s = PortState{b};
}

std::vector<StunSeen> FakeStunServer::seen() const {
  std::lock_guard lk(mu_);
  return seen_;
}

std::vector<StunSeen> FakeStunServer::seen_on(size_t index) const {
  std::lock_guard lk(mu_);
  std::vector<StunSeen> out;
  for (const auto& s : seen_)
    if (s.port_index == index) out.push_back(s);
  return out;
}

// Counts messages on all ports together, including those that got no answer.
bool FakeStunServer::wait_seen(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, limit, [&] { return seen_.size() >= count; });
}

size_t FakeStunServer::answers_sent() const {
  std::lock_guard lk(mu_);
  return answers_sent_;
}

// Called by the thread and open to the test as well, so both add to answers_sent_. Don't call it
// with mu_ held, and keep socket below the number of ports.
void FakeStunServer::send(size_t socket, const UdpEndpoint& to, const std::vector<uint8_t>& bytes) {
  sockaddr_storage ss;
  socklen_t len = to_sockaddr(to, ss);
  if (::sendto(fds_[socket], bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&ss), len) >= 0) {
    std::lock_guard lk(mu_);
    ++answers_sent_;
  }
}

// Under no lock; takes mu_ itself.
void FakeStunServer::handle(size_t index, const UdpEndpoint& from, const uint8_t* d, size_t len) {
  // STUN needs a 20-byte header, two leading zero bits and the cookie; other datagrams aren't even
  // recorded.
  if (len < 20 || d[0] >= 0x40 || std::memcmp(d + 4, kCookie, 4) != 0) return;
  StunSeen s;
  s.from = from;
  s.port_index = index;
  s.type = static_cast<uint16_t>(d[0] << 8 | d[1]);
  std::copy(d + 8, d + 20, s.transaction_id.begin());
  s.bytes.assign(d, d + len);
  s.at = std::chrono::steady_clock::now();
  bool binding_request = s.type == 0x0001;

  std::lock_guard lk(mu_);
  seen_.push_back(s);
  cv_.notify_all();
  if (!binding_request) return;
  auto& st = state_[index];
  const auto& b = st.behaviour;
  // Counted even when no answer follows: with drop_first = 2 the requests numbered 0 and 1 are
  // dropped and the third is answered.
  size_t nth = st.requests++;
  if (b.silent || nth < b.drop_first) return;
  // Unless told otherwise, reports the sender's own address, as a real server does.
  std::optional<UdpEndpoint> mapped = b.mapped ? *b.mapped : from;
  // Moves on with each answer and stays at the last entry: {5000, 5001} gives 5000, 5001, 5001.
  // Dropped requests don't use up an entry.
  if (!b.port_sequence.empty()) mapped->port = b.port_sequence[std::min(st.answers, b.port_sequence.size() - 1)];
  ++st.answers;
  auto tid = s.transaction_id;
  // Makes the id differ from the request's, so the answer belongs to no transaction of the client.
  if (b.other_transaction) tid[0] ^= 0xFF;
  uint16_t cls = b.cls == StunBehaviour::Class::Success ? 0x0100 : 0x0110;
  size_t out = b.reply_from.value_or(index);
  // An index with no socket falls back to the port that was asked.
  if (out >= fds_.size()) out = index;
  // Just queued here; run() sends it when the delay since arrival is over.
  pending_.push_back({s.at + b.delay, out, from, stun_response(cls, tid, mapped, b.attrs)});
}

void FakeStunServer::run() {
  std::vector<pollfd> pfds;
  for (int fd : fds_) pfds.push_back({fd, POLLIN, 0});
  // Kept last, so the positions before it match fds_.
  pfds.push_back({wake_[0], POLLIN, 0});
  std::vector<uint8_t> buf(65536);
  for (;;) {
    // Send what is due; wait until the next one at most.
    int wait_ms = -1;
    std::vector<Pending> due;
    {
      std::lock_guard lk(mu_);
      auto now = std::chrono::steady_clock::now();
      for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->due <= now) {
          // Collected under the lock and sent after it, because send() locks mu_ itself.
          due.push_back(std::move(*it));
          it = pending_.erase(it);
        } else {
          // Rounded up: 0.3 ms left becomes 1 ms, where rounding down to 0 would make the loop
          // spin.
          auto ms = std::chrono::ceil<std::chrono::milliseconds>(it->due - now).count();
          wait_ms = wait_ms < 0 ? static_cast<int>(ms) : std::min(wait_ms, static_cast<int>(ms));
          ++it;
        }
      }
    }
    for (const auto& p : due) send(p.socket, p.to, p.bytes);
    // Sending took time, so look again for due answers before working out a wait.
    if (!due.empty()) continue;
    // Waits without limit when nothing is pending. New answers are queued by this same thread, so
    // they need no wake-up.
    int n = ::poll(pfds.data(), pfds.size(), wait_ms);
    if (n < 0 && errno != EINTR) return;
    if (pfds.back().revents) return;
    for (size_t i = 0; i + 1 < pfds.size(); ++i) {
      if (!(pfds[i].revents & POLLIN)) continue;
      for (;;) {
        sockaddr_storage ss;
        socklen_t sl = sizeof ss;
        ssize_t r = ::recvfrom(fds_[i], buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&ss), &sl);
        // Usually just means that the socket is empty; go on to the next one.
        if (r < 0) break;
        if (auto from = from_sockaddr(ss)) handle(i, *from, buf.data(), static_cast<size_t>(r));
      }
    }
  }
}

}  // namespace mavu_testing

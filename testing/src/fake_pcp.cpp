/*
 * Stands in for a router that speaks PCP and NAT-PMP over UDP, with its answers scripted by the
 * test. Steps are functions from request bytes to optional answer bytes; the static makers at the
 * end build the usual ones. A background thread takes one step off the queue for each datagram,
 * records the request and sends what the step returned. The queue and the records are shared with
 * the test under mu_, and a byte in the stop_ pipe ends the thread.
 */
#include "mavu_testing/fake_pcp.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace mavu_testing {

namespace {

using Bytes = FakePcpRouter::Bytes;

// Overwrites two bytes in network order; the buffer must already reach past at + 1.
void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}
void put32(Bytes& b, size_t at, uint32_t v) {
  // The highest byte goes first: 1000 becomes 00 00 03 E8.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A MAP answer to `req` (its nonce and internal port copied when it is long
// enough), epoch 1000, protocol UDP.
Bytes pcp_answer(std::span<const uint8_t> req, uint8_t result, uint32_t lifetime, uint16_t port,
                 const std::array<uint8_t, 16>& external) {
  // A 24-byte PCP header followed by 36 bytes of MAP data.
  Bytes b(60, 0);
  b[0] = 2;
  // The response bit 0x80 together with opcode 1, MAP.
  b[1] = 0x81;
  b[3] = result;
  put32(b, 4, lifetime);
  put32(b, 8, 1000);
  // For a shorter request the nonce, protocol and internal port stay zero.
  if (req.size() >= 60) {
    std::memcpy(&b[24], &req[24], 12);
    b[36] = req[36];
    std::memcpy(&b[40], &req[40], 2);
  }
  put16(b, 42, port);
  std::memcpy(&b[44], external.data(), 16);
  return b;
}

std::array<uint8_t, 16> mapped(FakePcpRouter::Ip4 ip) {
  std::array<uint8_t, 16> a{};
  a[10] = 0xFF;
  a[11] = 0xFF;
  std::memcpy(&a[12], ip.data(), 4);
  return a;
}

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::system_category().message(errno));
}

}  // namespace

FakePcpRouter::FakePcpRouter(const std::string& address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  // Checked before a descriptor is open, so this throw has nothing to close.
  if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) throw std::runtime_error("bad address " + address);
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) fail("socket");
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd_);
    fail("bind " + address);
  }
  if (::pipe2(stop_, O_CLOEXEC) != 0) {
    ::close(fd_);
    fail("pipe");
  }
  // Started last, because serve() uses both the socket and the pipe.
  thread_ = std::thread([this] { serve(); });
}

FakePcpRouter::~FakePcpRouter() {
  // The value doesn't matter; a readable pipe is what wakes the poll, which has no timeout.
  char c = 0;
  (void)!::write(stop_[1], &c, 1);
  // Joined before the descriptors are closed, since the thread still polls them until then.
  thread_.join();
  ::close(fd_);
  ::close(stop_[0]);
  ::close(stop_[1]);
}

// Appends, so steps left from an earlier call are used first.
void FakePcpRouter::script(std::vector<Step> steps) {
  std::lock_guard lk(mu_);
  for (auto& s : steps) steps_.push_back(std::move(s));
}

std::vector<FakePcpRouter::Request> FakePcpRouter::requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

// Counts requests since the start, not since the call.
bool FakePcpRouter::wait_requests(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, limit, [&] { return requests_.size() >= n; });
}

void FakePcpRouter::serve() {
  uint8_t buf[2048];
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the socket, so waiting datagrams don't delay the end.
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) continue;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    Request r{Bytes(buf, buf + n), std::string(text) + ":" + std::to_string(ntohs(from.sin_port))};
    // Stays empty when the script has run out; the request is then recorded but not answered.
    Step step;
    {
      std::lock_guard lk(mu_);
      if (!steps_.empty()) {
        step = std::move(steps_.front());
        steps_.pop_front();
      }
    }
    std::optional<Bytes> answer;
    // Runs without mu_, so a step may itself call methods that lock it.
    if (step) answer = step(r.bytes);
    // Recorded before the answer leaves, so a caller that got the answer
    // finds its request.
    {
      std::lock_guard lk(mu_);
      requests_.push_back(std::move(r));
    }
    cv_.notify_all();
    if (answer) ::sendto(fd_, answer->data(), answer->size(), 0, reinterpret_cast<sockaddr*>(&from), len);
  }
}

FakePcpRouter::Step FakePcpRouter::pcp_success(Ip4 external, uint16_t port, uint32_t lifetime) {
  return [=](std::span<const uint8_t> req) -> std::optional<Bytes> {
    return pcp_answer(req, 0, lifetime, port, mapped(external));
  };
}

FakePcpRouter::Step FakePcpRouter::pcp_other_nonce(Ip4 external, uint16_t port, uint32_t lifetime) {
  return [=](std::span<const uint8_t> req) -> std::optional<Bytes> {
    Bytes b = pcp_answer(req, 0, lifetime, port, mapped(external));
    // XOR with a nonzero value is sure to change the byte: 0x01 becomes 0x5B.
    b[24] ^= 0x5A;
    return b;
  };
}

FakePcpRouter::Step FakePcpRouter::pcp_ipv6_external(uint16_t port, uint32_t lifetime) {
  return [=](std::span<const uint8_t> req) -> std::optional<Bytes> {
    // 2001:db8::7, from the documentation range and not an IPv4-mapped address.
    std::array<uint8_t, 16> v6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
    return pcp_answer(req, 0, lifetime, port, v6);
  };
}

FakePcpRouter::Step FakePcpRouter::pcp_with_options(Ip4 external, uint16_t port, uint32_t lifetime, size_t extra) {
  return [=](std::span<const uint8_t> req) -> std::optional<Bytes> {
    Bytes b = pcp_answer(req, 0, lifetime, port, mapped(external));
    // Raw filler after the 60 bytes: extra = 4 appends A0 A1 A2 A3, making 64.
    for (size_t i = 0; i < extra; ++i) b.push_back(static_cast<uint8_t>(0xA0 + i));
    return b;
  };
}

// Lifetime, port and IPv4 address are zero; the nonce is still echoed.
FakePcpRouter::Step FakePcpRouter::pcp_result(uint8_t code) {
  return [=](std::span<const uint8_t> req) -> std::optional<Bytes> {
    return pcp_answer(req, code, 0, 0, mapped({0, 0, 0, 0}));
  };
}

FakePcpRouter::Step FakePcpRouter::pmp_unsupported_version() {
  return [](std::span<const uint8_t> req) -> std::optional<Bytes> {
    Bytes b(8, 0);
    // NAT-PMP answers with 128 plus the request's opcode; a MAP request, opcode 1, gets 129. The
    // mask keeps the sum within a byte.
    b[1] = static_cast<uint8_t>(128 + (req.size() > 1 ? req[1] & 0x7F : 0));
    // Result 1 is NAT-PMP's "unsupported version".
    put16(b, 2, 1);
    put32(b, 4, 1000);
    return b;
  };
}

// The address is filled in even when result reports an error.
FakePcpRouter::Step FakePcpRouter::pmp_address(Ip4 external, uint16_t result) {
  return [=](std::span<const uint8_t>) -> std::optional<Bytes> {
    Bytes b(12, 0);
    b[1] = 128;
    put16(b, 2, result);
    put32(b, 4, 1000);
    std::memcpy(&b[8], external.data(), 4);
    return b;
  };
}

FakePcpRouter::Step FakePcpRouter::pmp_mapping(uint16_t external_port, uint32_t lifetime, uint16_t result) {
  return [=](std::span<const uint8_t> req) -> std::optional<Bytes> {
    Bytes b(16, 0);
    b[1] = 129;
    put16(b, 2, result);
    put32(b, 4, 1000);
    // The internal port is copied as it stands, being in network order on both sides.
    if (req.size() >= 6) std::memcpy(&b[8], &req[4], 2);
    put16(b, 10, external_port);
    put32(b, 12, lifetime);
    return b;
  };
}

FakePcpRouter::Step FakePcpRouter::raw(Bytes bytes) {
  return [bytes = std::move(bytes)](std::span<const uint8_t>) -> std::optional<Bytes> { return bytes; };
}

// Uses up a step and records the request, but sends nothing, as if the answer were lost.
FakePcpRouter::Step FakePcpRouter::silence() {
  return [](std::span<const uint8_t>) -> std::optional<Bytes> { return std::nullopt; };
}

}  // namespace mavu_testing

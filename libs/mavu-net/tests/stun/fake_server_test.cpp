// The codec against the fake server's independent encoding, over real UDP on
// loopback.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "mavu_net/stun.hpp"
#include "mavu_testing/fake_stun.hpp"

namespace {

using namespace std::chrono_literals;
using mavu_net::SocketAddr;
using mavu_testing::FakeStunServer;
using mavu_testing::StunBehaviour;
using mavu_testing::UdpEndpoint;
using namespace mavu_net::stun;

// Holds one UDP socket bound to loopback for its whole life, so the mapped address a server
// reports can be compared with addr(). The constructor binds to port 0, and ask() sends and
// receives on that same descriptor. Tests check ok() before relying on addr(), which stays
// default-built if the address cannot be read back.
class UdpClient {
 public:
  explicit UdpClient(bool v6 = false) {
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    auto local = v6 ? *SocketAddr::parse("[::1]:0") : SocketAddr::v4({127, 0, 0, 1}, 0);
    ok_ = fd_ >= 0 && ::bind(fd_, local.sa(), local.len()) == 0;
    sockaddr_storage ss{};
    socklen_t l = sizeof ss;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &l);
    // The bind asked for port 0, so only getsockname knows the port the kernel picked.
    if (auto a = SocketAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), l)) addr_ = *a;
  }
  ~UdpClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }
  const SocketAddr& addr() const { return addr_; }

  // Sends `m` until an answer decodes (loopback may drop one), at most 5 s.
  std::optional<std::pair<SocketAddr, Message>> ask(const SocketAddr& to, const Message& m) {
    auto wire = m.encode();
    auto end = std::chrono::steady_clock::now() + 5s;
    // Each pass resends the same bytes, transaction id included. Against a silent server that
    // means a send about every 200 ms, some 25 in the 5 s.
    while (std::chrono::steady_clock::now() < end) {
      ::sendto(fd_, wire.data(), wire.size(), 0, to.sa(), to.len());
      pollfd p{fd_, POLLIN, 0};
      // A timeout (0) and a poll error (-1) are treated alike: send again until the deadline.
      if (::poll(&p, 1, 200) <= 0) continue;
      uint8_t buf[1500];
      sockaddr_storage ss{};
      socklen_t l = sizeof ss;
      ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&ss), &l);
      if (n <= 0) continue;
      auto from = SocketAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), l);
      auto back = Message::decode(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
      // Only decoding is checked here. Source and transaction id are left to the caller to
      // compare.
      if (from && back) return std::pair{*from, *back};
    }
    return std::nullopt;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  SocketAddr addr_;
};

// The fake server has its own address type, so the text form is the bridge. The dereference relies
// on that text parsing.
SocketAddr at(const UdpEndpoint& e) { return *SocketAddr::parse(e.to_string()); }

TEST(StunAgainstFakeServer, MappedAddressOfTheSource) {
  FakeStunServer server(2);
  StunBehaviour mapped_only;
  mapped_only.attrs = StunBehaviour::Attrs::MappedOnly;
  // An address the client cannot have, so the later match must come from the attribute, not from
  // the packet's source.
  mapped_only.mapped = UdpEndpoint{"203.0.113.7", 40000};
  server.set_behaviour(1, mapped_only);
  UdpClient c;
  ASSERT_TRUE(c.ok());

  auto req = Message::make(kBinding, kRequest);
  auto r = c.ask(at(server.endpoint(0)), req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, at(server.endpoint(0)));
  EXPECT_EQ(r->second.cls, kSuccess);
  EXPECT_EQ(r->second.method, kBinding);
  EXPECT_EQ(r->second.transaction_id, req.transaction_id);
  EXPECT_EQ(r->second.xor_addr(kXorMappedAddress), c.addr());
  EXPECT_FALSE(r->second.xor_addr(kMappedAddress));

  r = c.ask(at(server.endpoint(1)), req);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->second.xor_addr(kXorMappedAddress));
  EXPECT_EQ(r->second.mapped_addr(), SocketAddr::v4({203, 0, 113, 7}, 40000));

  // What the server recorded is the request as the codec wrote it.
  auto seen = server.seen_on(0);
  ASSERT_FALSE(seen.empty());
  // Resends are identical, so this holds whichever copy arrived first.
  EXPECT_EQ(seen[0].bytes, req.encode());
  EXPECT_EQ(at(seen[0].from), c.addr());
}

TEST(StunAgainstFakeServer, ErrorResponseAndIndication) {
  FakeStunServer server;
  StunBehaviour err;
  err.cls = StunBehaviour::Class::Error;
  err.attrs = StunBehaviour::Attrs::None;
  server.set_behaviour(0, err);
  UdpClient c;
  auto r = c.ask(at(server.endpoint()), Message::make(kBinding, kRequest));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->second.cls, kErrorResponse);
  EXPECT_FALSE(r->second.mapped_addr());
  ASSERT_FALSE(r->second.attributes.empty());
  // 0x0009 is ERROR-CODE: Attrs::None drops the address attributes but not this one.
  EXPECT_EQ(r->second.attributes[0].type, 0x0009);

  auto ind = Message::make(kBinding, kIndication).encode();
  // The type is the first 16 bits, big-endian: method 0x0001 with the indication bit 0x0010 gives
  // 0x0011.
  EXPECT_EQ(ind[0] << 8 | ind[1], 0x0011);
}

TEST(StunAgainstFakeServer, Ipv6XorUsesTheTransactionId) {
  std::unique_ptr<FakeStunServer> server;
  try {
    server = std::make_unique<FakeStunServer>(1, "::1");
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no IPv6 loopback: " << e.what();
  }
  StunBehaviour b;
  // STUN XORs the first 4 bytes of an IPv6 address with the magic cookie and the other 12 with the
  // transaction id. An IPv4 address would exercise only the cookie.
  b.mapped = UdpEndpoint{"2001:db8:1234:5678:11:2233:4455:6677", 32853};
  server->set_behaviour(0, b);
  UdpClient c(true);
  ASSERT_TRUE(c.ok());
  auto r = c.ask(at(server->endpoint()), Message::make(kBinding, kRequest));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->second.xor_addr(kXorMappedAddress), SocketAddr::parse("[2001:db8:1234:5678:11:2233:4455:6677]:32853"));
}

}  // namespace

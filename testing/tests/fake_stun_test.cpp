/*
 * Tests the fake STUN server over real loopback sockets, with packets built and parsed here by
 * hand, so the server's encoding is checked independently. A test sets a StunBehaviour for a
 * server port, sends through Client, and compares the parsed Answer with the client's own port and
 * with what the server recorded. Datagrams can be lost and requests are resent, so the tests count
 * with "at least", and drain late answers before they expect silence.
 */
#include "mavu_testing/fake_stun.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

using namespace std::chrono_literals;
using mavu_testing::FakeStunServer;
using mavu_testing::StunBehaviour;
using mavu_testing::UdpEndpoint;
using Tid = std::array<uint8_t, 12>;

// Builds a bare 20-byte STUN header: type, a length of 0 as no attributes follow, the magic cookie
// 0x2112A442 and the transaction id. Numbers are big-endian; the default type 0x0001 is a Binding
// request.
std::vector<uint8_t> request(const Tid& tid, uint16_t type = 0x0001) {
  const uint8_t head[8] = {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0, 0, 0x21, 0x12, 0xA4, 0x42};
  std::vector<uint8_t> b(sizeof head + tid.size());
  std::copy(std::begin(head), std::end(head), b.begin());
  std::copy(tid.begin(), tid.end(), b.begin() + sizeof head);
  return b;
}

struct Answer {
  uint16_t from_port = 0;
  uint16_t type = 0;
  Tid tid{};
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> attrs;
  // Returns the first attribute of type t, or null if there is none. The pointer goes into attrs,
  // so it is valid only as long as this Answer is.
  const std::vector<uint8_t>* find(uint16_t t) const {
    for (const auto& a : attrs)
      if (a.first == t) return &a.second;
    return nullptr;
  }
};

// A plain IPv4 client on loopback.
class Client {
 public:
  Client() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The bind used port 0, so the kernel chose one; it is read back because the tests compare it
    // with the source address the server reports.
    socklen_t l = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
    port_ = ntohs(a.sin_port);
  }
  ~Client() { ::close(fd_); }
  uint16_t port() const { return port_; }

  void send(uint16_t port, const std::vector<uint8_t>& b) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }

  // Gives nullopt on a timeout and also for a datagram shorter than the 20-byte STUN header.
  std::optional<Answer> recv(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
    uint8_t buf[1500];
    sockaddr_in from{};
    socklen_t l = sizeof from;
    ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &l);
    if (n < 20) return std::nullopt;
    Answer a;
    a.from_port = ntohs(from.sin_port);
    a.type = static_cast<uint16_t>(buf[0] << 8 | buf[1]);
    std::memcpy(a.tid.data(), buf + 8, 12);
    size_t len = static_cast<size_t>(buf[2] << 8 | buf[3]);
    // The length field leaves out the header itself.
    EXPECT_EQ(len + 20, static_cast<size_t>(n));
    for (size_t off = 20; off + 4 <= 20 + len;) {
      uint16_t t = static_cast<uint16_t>(buf[off] << 8 | buf[off + 1]);
      size_t vl = static_cast<size_t>(buf[off + 2] << 8 | buf[off + 3]);
      a.attrs.push_back({t, std::vector<uint8_t>(buf + off + 4, buf + off + 4 + vl)});
      // Values are padded to a multiple of 4, but their length field does not count the padding: a
      // 5-byte value advances off by 4 + 8 = 12.
      off += 4 + ((vl + 3) & ~size_t{3});
    }
    return a;
  }

  // Sends until an answer comes (loopback may drop a datagram), at most `limit`.
  std::optional<Answer> ask(uint16_t port, const Tid& tid, std::chrono::milliseconds limit = 5s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      send(port, request(tid));
      // Each resend carries the same id, so an answer slower than 200 ms is picked up in a later
      // round. Answers to the other resends can stay queued in the socket, and a later recv()
      // would return them.
      if (auto a = recv(200ms)) return a;
    }
    return std::nullopt;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Reads an IPv4 address value (XORed or not).
UdpEndpoint read4(const std::vector<uint8_t>& v, bool x) {
  // The value is a reserved byte, the family (1 for IPv4), two bytes of port and four of address.
  EXPECT_EQ(v.size(), 8u);
  EXPECT_EQ(v[1], 1);
  uint16_t port = static_cast<uint16_t>(v[2] << 8 | v[3]);
  uint8_t ip[4];
  const uint8_t cookie[4] = {0x21, 0x12, 0xA4, 0x42};
  for (int i = 0; i < 4; ++i) ip[i] = x ? v[4 + i] ^ cookie[i] : v[4 + i];
  // The port is XORed with the upper half of the cookie: 40000 is 0x9C40 and travels as 0xBD52.
  if (x) port ^= 0x2112;
  char buf[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, ip, buf, sizeof buf);
  return {buf, port};
}

const Tid kTid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

TEST(FakeStun, AnswersWithTheSourceItSaw) {
  FakeStunServer server(3);
  ASSERT_EQ(server.size(), 3u);
  EXPECT_NE(server.port(0), server.port(1));
  Client c;
  for (size_t i = 0; i < 3; ++i) {
    auto a = c.ask(server.port(i), kTid);
    ASSERT_TRUE(a) << i;
    EXPECT_EQ(a->type, 0x0101);
    EXPECT_EQ(a->tid, kTid);
    EXPECT_EQ(a->from_port, server.port(i));
    // 0x0020 is XOR-MAPPED-ADDRESS and 0x0001 the plain MAPPED-ADDRESS.
    ASSERT_TRUE(a->find(0x0020));
    EXPECT_FALSE(a->find(0x0001));
    EXPECT_EQ(read4(*a->find(0x0020), true), (UdpEndpoint{"127.0.0.1", c.port()}));
  }
  auto seen = server.seen_on(1);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].from, (UdpEndpoint{"127.0.0.1", c.port()}));
  EXPECT_TRUE(seen[0].request());
  EXPECT_EQ(seen[0].transaction_id, kTid);
}

TEST(FakeStun, ChosenAddressPortSequenceAndMappedOnly) {
  FakeStunServer server(2);
  StunBehaviour b;
  b.mapped = UdpEndpoint{"203.0.113.7", 40000};
  // The sequence takes the place of the port in mapped, so 40000 must not appear in an answer.
  b.port_sequence = {41000, 41009};
  b.attrs = StunBehaviour::Attrs::MappedOnly;
  server.set_behaviour(0, b);
  Client c;
  std::vector<uint16_t> ports;
  for (int i = 0; i < 3; ++i) {
    Tid t = kTid;
    t[0] = static_cast<uint8_t>(i);
    auto a = c.ask(server.port(0), t);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->find(0x0020));
    ASSERT_TRUE(a->find(0x0001));
    auto e = read4(*a->find(0x0001), false);
    EXPECT_EQ(e.ip, "203.0.113.7");
    ports.push_back(e.port);
    // Late duplicates of answers to resent requests are drained.
    while (c.recv(50ms)) {
    }
  }
  // Each answer takes the next port; resends may have used some up, and the last repeats.
  for (uint16_t p : ports) EXPECT_TRUE(p == 41000 || p == 41009) << p;
  // Holds despite resends: at least two answers went out before the third round, so the sequence
  // has reached its last entry.
  EXPECT_EQ(ports.back(), 41009);
  // The other port is unchanged.
  auto a = c.ask(server.port(1), kTid);
  ASSERT_TRUE(a && a->find(0x0020));
  EXPECT_EQ(read4(*a->find(0x0020), true).port, c.port());
}

TEST(FakeStun, ErrorResponsesWithAndWithoutAddress) {
  FakeStunServer server(2);
  StunBehaviour with;
  with.cls = StunBehaviour::Class::Error;
  StunBehaviour without = with;
  without.attrs = StunBehaviour::Attrs::None;
  server.set_behaviour(0, with);
  server.set_behaviour(1, without);
  Client c;
  auto a = c.ask(server.port(0), kTid);
  ASSERT_TRUE(a);
  // 0x0111 is a Binding error response. In its ERROR-CODE attribute, 0x0009, byte 2 holds the
  // hundreds digit, so 4 means a 4xx code.
  EXPECT_EQ(a->type, 0x0111);
  ASSERT_TRUE(a->find(0x0009));
  EXPECT_EQ((*a->find(0x0009))[2], 4);
  EXPECT_TRUE(a->find(0x0020));
  a = c.ask(server.port(1), kTid);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->type, 0x0111);
  EXPECT_FALSE(a->find(0x0020));
  EXPECT_FALSE(a->find(0x0001));
}

TEST(FakeStun, OtherTransactionAndOtherPort) {
  FakeStunServer server(2);
  StunBehaviour b;
  b.other_transaction = true;
  b.reply_from = 1;
  server.set_behaviour(0, b);
  Client c;
  auto a = c.ask(server.port(0), kTid);
  ASSERT_TRUE(a);
  EXPECT_NE(a->tid, kTid);
  EXPECT_EQ(a->from_port, server.port(1));
  // The XOR of the address still matches the id the answer carries.
  EXPECT_EQ(read4(*a->find(0x0020), true).port, c.port());
}

TEST(FakeStun, DelayDropAndSilence) {
  FakeStunServer server(3);
  StunBehaviour delayed;
  delayed.delay = 300ms;
  StunBehaviour dropping;
  dropping.drop_first = 2;
  StunBehaviour silent;
  silent.silent = true;
  server.set_behaviour(0, delayed);
  server.set_behaviour(1, dropping);
  server.set_behaviour(2, silent);
  Client c;

  auto a = c.ask(server.port(0), kTid);
  ASSERT_TRUE(a);
  auto first = server.seen_on(0);
  ASSERT_FALSE(first.empty());
  // Measured from the moment the server recorded the first request, since ask() resends after 200
  // ms, before the delayed answer is due.
  EXPECT_GE(std::chrono::steady_clock::now() - first.front().at, 300ms);
  // The wait is longer than the 300 ms delay, so answers still held back by port 0 are drained and
  // cannot be taken for one from port 1.
  while (c.recv(400ms)) {
  }
  a = c.ask(server.port(1), kTid);
  ASSERT_TRUE(a);
  EXPECT_GE(server.seen_on(1).size(), 3u);  // two were left unanswered first

  // Silence: the request is recorded and never answered.
  for (int i = 0; i < 50 && server.seen_on(2).empty(); ++i) {
    c.send(server.port(2), request(kTid));
    // The count covers all ports, and earlier steps have already added to it, so the wait is for
    // one more than now.
    server.wait_seen(server.seen().size() + 1, 100ms);
  }
  ASSERT_FALSE(server.seen_on(2).empty());
  while (c.recv(50ms)) {
  }
  // Sent after the drain, so anything received now would be an answer from the silent port.
  c.send(server.port(2), request(kTid));
  EXPECT_FALSE(c.recv(300ms));
}

TEST(FakeStun, RecordsIndicationsWithoutAnswering) {
  FakeStunServer server;
  Client c;
  for (int i = 0; i < 50 && server.seen().empty(); ++i) {
    // 0x0011 is a Binding indication, a STUN message that expects no response.
    c.send(server.port(), request(kTid, 0x0011));
    server.wait_seen(1, 100ms);
  }
  auto seen = server.seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen[0].indication());
  EXPECT_EQ(seen[0].type, 0x0011);
  EXPECT_EQ(seen[0].bytes.size(), 20u);
  EXPECT_FALSE(c.recv(200ms));
  EXPECT_EQ(server.answers_sent(), 0u);
  // Not STUN: not recorded.
  c.send(server.port(), {0x40, 1, 2, 3});
  // Follows the four stray bytes to the same port, so once it is recorded the server has already
  // dealt with them.
  c.send(server.port(), request(kTid, 0x0011));
  server.wait_seen(seen.size() + 1, 2s);
  for (const auto& s : server.seen()) EXPECT_EQ(s.type, 0x0011);
}

TEST(FakeStun, Ipv6Loopback) {
  std::unique_ptr<FakeStunServer> server;
  try {
    server = std::make_unique<FakeStunServer>(1, "::1");
  } catch (const std::exception& e) {
    // A machine without IPv6 loopback skips the test instead of failing it.
    GTEST_SKIP() << "no IPv6 loopback: " << e.what();
  }
  EXPECT_EQ(server->endpoint().to_string(), "[::1]:" + std::to_string(server->port()));
  auto bytes = mavu_testing::stun_response(0x0100, kTid, UdpEndpoint{"2001:db8::1", 32853},
                                           StunBehaviour::Attrs::XorMapped);
  // After the header come 4 bytes of attribute header, 4 for reserved byte, family and port, and
  // 16 of address.
  ASSERT_EQ(bytes.size(), 20u + 24);
  EXPECT_EQ(bytes[25], 2);
  // The value starts at byte 24, with family 2 for IPv6 at byte 25. Port 32853 is 0x8055, and
  // XORed with 0x2112 it gives 0xA147.
  EXPECT_EQ(bytes[26], 0xa1);
  EXPECT_EQ(bytes[27], 0x47);
  EXPECT_EQ(bytes[28], 0x20 ^ 0x21);
}

}  // namespace

namespace {
TEST(FakeStun, ConsecutivePorts) {
  FakeStunServer server(3, "127.0.0.1", true);
  // The last constructor argument asks for adjacent port numbers; without it the tests rely only
  // on the ports being different.
  EXPECT_EQ(server.port(1), server.port(0) + 1);
  EXPECT_EQ(server.port(2), server.port(0) + 2);
  Client c;
  auto a = c.ask(server.port(2), kTid);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->from_port, server.port(2));
}
}  // namespace

/*
 * Tests the LAN query and reply protocol from its parts up to a served socket: the candidate
 * filter, the text form of datagrams, the signed transcript, and then real broadcasts between two
 * network namespaces. The parsing and encoding tests compare with datagrams spelled out by hand,
 * so reader and writer are held to the wire text and not just to each other. The serving tests run
 * lan::serve_on with a TestResponder, which decides on each query and keeps what was sent. Serving
 * has to end before the socket is destroyed, and the socket goes before its runtime.
 */
#include "mavu_net/lan.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "mavu_base/log_setup.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_net/mux.hpp"
#include "mavu_proto/signal.hpp"
#include "mavu_testing/netns.hpp"

namespace lan = mavu_net::lan;
namespace netns = mavu_testing::netns;
using mavu_proto::Candidate;
using mavu_proto::CandidateKind;

namespace {

// The parse result is used unchecked, so `addr` must be a valid address with a port, and an IPv6
// address needs its brackets.
Candidate cand(const std::string& addr, CandidateKind kind = CandidateKind::Host) {
  return Candidate{*mavu_proto::SocketAddr::parse(addr), kind};
}

std::vector<std::string> addrs(const std::vector<Candidate>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.addr.to_string());
  return out;
}

lan::Bytes bytes_of(std::string_view s) { return lan::Bytes(s.begin(), s.end()); }

std::string text_of(std::span<const uint8_t> b) { return std::string(b.begin(), b.end()); }

// The seven members in key order, as the object's values.
const std::string kN = "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]";
const std::string kW = "[[1,1,1,1,1,1,1,1]]";
const std::string kC = "[9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9]";
const std::string kCands = R"([{"addr":"192.168.1.4:5000","kind":"Host"}])";

// `extra` goes in just before the closing brace, so it has to start with a comma. Leaving out the
// candidates gives an object that lacks a required member.
std::string query_object(const std::string& extra = "", bool with_cands = true) {
  std::string s = "{\"n\":" + kN + ",\"w\":" + kW + ",\"c\":" + kC + ",\"d\":42,\"p\":\"Ios\",\"m\":\"Account\"";
  if (with_cands) s += ",\"cands\":" + kCands;
  return s + extra + "}";
}

}  // namespace

TEST(LanOnly, KeepsPrivateAndIpv6HostCandidatesInOrderAtMostEight) {
  struct Case {
    const char* what;
    std::vector<Candidate> in;
    std::vector<std::string> kept;
  };
  // Twelve acceptable addresses, more than the limit, to show that the first eight are kept and
  // not some other choice.
  std::vector<Candidate> twelve;
  for (int i = 1; i <= 12; ++i) twelve.push_back(cand("10.0.0." + std::to_string(i) + ":1"));
  std::vector<std::string> first_eight;
  for (int i = 1; i <= 8; ++i) first_eight.push_back("10.0.0." + std::to_string(i) + ":1");
  std::vector<Case> cases = {
      {"kind and range",
       {cand("192.168.1.4:1"), cand("192.168.1.5:1", CandidateKind::ServerReflexive), cand("100.64.0.7:1"),
        cand("[2001:db8::1]:1")},
       {"192.168.1.4:1", "[2001:db8::1]:1"}},
      {"twelve private", twelve, first_eight},
      {"range edges",
       {cand("172.15.255.1:1"), cand("172.16.0.1:1"), cand("172.31.255.1:1"), cand("172.32.0.1:1"),
        cand("169.254.3.3:1"), cand("169.253.3.3:1"), cand("192.169.0.1:1"), cand("11.0.0.1:1"),
        cand("[fe80::1%2]:1"), cand("10.1.1.1:1", CandidateKind::Relayed)},
       {"172.16.0.1:1", "172.31.255.1:1", "169.254.3.3:1", "[fe80::1%2]:1"}},
      {"public ones do not count toward the eight",
       {cand("8.8.8.8:1"), cand("10.0.0.1:1"), cand("10.0.0.2:1"), cand("10.0.0.3:1"), cand("10.0.0.4:1"),
        cand("10.0.0.5:1"), cand("10.0.0.6:1"), cand("10.0.0.7:1"), cand("1.1.1.1:1"), cand("10.0.0.8:1"),
        cand("10.0.0.9:1")},
       first_eight},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(addrs(lan::lan_only(c.in)), c.kept) << c.what;
}

TEST(LanQuery, ObjectAndArrayFormsAndWhatIsRefused) {
  // The decoded form of the member texts above. It has to change together with them, since each
  // accepted datagram is compared with it.
  lan::Query want;
  for (int i = 0; i < 16; ++i) want.n[i] = static_cast<uint8_t>(i + 1);
  want.w = {lan::Tag{1, 1, 1, 1, 1, 1, 1, 1}};
  want.c.fill(9);
  want.d = 42;
  want.p = mavu_proto::Platform::Ios;
  want.m = mavu_proto::AuthMode::Account;
  want.cands = {cand("192.168.1.4:5000")};

  // The array form has no keys, so each value is known by its position and the count must be
  // exactly seven.
  std::string array = "[" + kN + "," + kW + "," + kC + ",42,\"Ios\",\"Account\"," + kCands + "]";
  std::string magic(lan::kMagic);
  struct Case {
    const char* what;
    std::string datagram;
    bool accepted;
  };
  // The replace calls edit one fresh copy at an offset found in another, which works because
  // query_object() gives the same text each time. An unknown key is ignored with whatever value it
  // holds, but a repeated key is refused even when it is unknown.
  std::vector<Case> cases = {
      {"object", magic + query_object(), true},
      {"unknown key ignored", magic + query_object(",\"x\":{\"deep\":[1,2]}"), true},
      {"array of seven in key order", magic + array, true},
      {"keys in another order", magic + "{\"cands\":" + kCands + ",\"m\":\"Account\",\"p\":\"Ios\",\"d\":42,\"c\":" + kC +
                                    ",\"w\":" + kW + ",\"n\":" + kN + "}",
       true},
      {"only the magic", magic, false},
      {"shorter than the magic", "MAVULAN", false},
      {"another magic", "MAVULAN2" + query_object(), false},
      {"missing cands", magic + query_object("", false), false},
      {"repeated key", magic + query_object(",\"d\":43"), false},
      {"repeated unknown key", magic + query_object(",\"x\":1,\"x\":2"), false},
      {"array of six", magic + "[" + kN + "," + kW + "," + kC + ",42,\"Ios\",\"Account\"]", false},
      {"array of eight", magic + "[" + kN + "," + kW + "," + kC + ",42,\"Ios\",\"Account\"," + kCands + ",1]", false},
      {"trailing text", magic + query_object() + "x", false},
      {"white space is fine for a reader", magic + " " + query_object() + " ", true},
      {"unknown platform", magic + query_object().replace(query_object().find("Ios"), 3, "Amiga"), false},
      {"device id as a string", magic + query_object().replace(query_object().find("42"), 2, "\"42\""), false},
  };
  for (const auto& c : cases) {
    auto q = lan::parse_query(bytes_of(c.datagram));
    EXPECT_EQ(q.has_value(), c.accepted) << c.what;
    // An accepted datagram is compared only if it parsed. A refusal was already reported above,
    // and the empty optional must not be dereferenced.
    if (q && c.accepted) {
      EXPECT_EQ(*q, want) << c.what;
    }
  }
  // Cutting ",16" out of the nonce leaves 15 numbers in otherwise valid text, so the length alone
  // causes the refusal.
  std::string short_nonce = query_object();
  short_nonce.replace(short_nonce.find(",16]"), 4, "]");
  EXPECT_FALSE(lan::parse_query(bytes_of(magic + short_nonce))) << "nonce of 15 bytes";

  // The controller's encoding reads back.
  lan::Bytes enc = lan::encode(want);
  // The encoder writes the object form with its members in the order of query_object() and without
  // white space.
  EXPECT_EQ(text_of(enc), magic + query_object());
  EXPECT_EQ(lan::parse_query(enc), want);
}

TEST(LanReply, EncodingTranscriptAndSignature) {
  auto id = mavu_crypto::Identity::generate();
  lan::Query q;
  q.n.fill(0xAB);
  q.c.fill(0x11);
  // The eight bytes of the session number all differ, so a wrong byte order would show in the
  // transcript. The name holds a letter outside ASCII and quotes, to test how it is written as
  // JSON.
  lan::Answer a{0x0102030405060708ull, 987654321, "Büro \"Mac\"", mavu_proto::Platform::MacOs};
  std::vector<Candidate> local = {cand("8.8.4.4:9000"), cand("192.168.1.20:9000"), cand("[2001:db8::5]:9000"),
                                  cand("192.168.1.21:9000", CandidateKind::ServerReflexive)};
  lan::Reply r = lan::make_reply(q, a, local, id);
  EXPECT_EQ(addrs(r.cands), (std::vector<std::string>{"192.168.1.20:9000", "[2001:db8::5]:9000"}));

  // The transcript, byte by byte.
  lan::Bytes want = bytes_of("mavu-lan-reply-v1");
  want.insert(want.end(), 16, 0xAB);
  want.insert(want.end(), 32, 0x11);
  // Numbers go into the transcript as eight bytes, lowest first, so 0x0102030405060708 becomes 8,
  // 7, 6, 5, 4, 3, 2, 1.
  for (uint8_t b : {8, 7, 6, 5, 4, 3, 2, 1}) want.push_back(b);
  // 987654321 is 0x3ADE68B1, which gives B1 68 DE 3A and then four zero bytes to fill the eight.
  for (uint8_t b : {0xB1, 0x68, 0xDE, 0x3A, 0, 0, 0, 0}) want.push_back(b);  // 987654321
  // The candidates are signed as their JSON text, not as parsed values. Another spelling of the
  // same list would give other bytes and the signature would not verify.
  std::string cands_text = mavu_proto::write_candidates(r.cands);
  want.insert(want.end(), cands_text.begin(), cands_text.end());
  lan::Bytes t = lan::transcript(q, r);
  EXPECT_EQ(t, want);
  EXPECT_TRUE(mavu_crypto::verify_signature(id.public_key(), t, r.sig));
  // Bound to the query: another controller key does not verify.
  lan::Query other = q;
  other.c[0] ^= 1;
  EXPECT_FALSE(mavu_crypto::verify_signature(id.public_key(), lan::transcript(other, r), r.sig));

  // The datagram carries exactly the signed "cands" text.
  std::string d = text_of(lan::encode(r));
  std::string sig;
  for (size_t i = 0; i < r.sig.size(); ++i) {
    if (i) sig += ',';
    sig += std::to_string(r.sig[i]);
  }
  // The nonce byte 0xAB is 171 in decimal, and byte arrays are written as lists of decimal
  // numbers.
  std::string n = "171";
  for (int i = 1; i < 16; ++i) n += ",171";
  EXPECT_EQ(d, "MAVULAN1{\"n\":[" + n + "],\"s\":72623859790382856,\"d\":987654321,\"name\":\"Büro \\\"Mac\\\"\","
               "\"p\":\"MacOs\",\"cands\":" + cands_text + ",\"sig\":[" + sig + "]}");
  EXPECT_EQ(lan::parse_reply(lan::encode(r)), r);

  // No LAN candidates at all: the transcript ends with the empty array.
  lan::Reply empty = lan::make_reply(q, a, {}, id);
  lan::Bytes te = lan::transcript(q, empty);
  ASSERT_GE(te.size(), 2u);
  EXPECT_EQ(text_of(std::span(te).last(2)), "[]");
  // The tag, the nonce, the controller key, two numbers of eight bytes and "[]" add up to 83
  // bytes. The parts have no separators, so the total shows that nothing else was added.
  EXPECT_EQ(te.size(), 17u + 16 + 32 + 8 + 8 + 2);
  EXPECT_TRUE(mavu_crypto::verify_signature(id.public_key(), te, empty.sig));
}

namespace {

// The host's side of the exchange for the serving tests. serve_on calls it on the runtime's thread
// while the test owns the object, so `mu` guards the lists and the session counter.
class TestResponder : public lan::Responder {
 public:
  explicit TestResponder(mavu_crypto::Identity id) : id_(std::move(id)) {}
  lan::Decision decide(const lan::Query& q, const mavu_net::SocketAddr& from) override {
    std::lock_guard lk(mu);
    seen.push_back({q, from.to_string()});
    // The repeat check comes before a session number is taken, so a nonce already answered gets
    // its earlier datagram back and the counter does not move.
    for (const auto& [nonce, datagram] : kept)
      if (nonce == q.n) return lan::Resend{datagram};
    if (q.m != mavu_proto::AuthMode::Account) return lan::Decline{};
    // The counter is raised before use, so the first answer carries session 101.
    return lan::Answer{++next_session, 555000111, "host", mavu_proto::Platform::MacOs};
  }
  // The second address is public and must not turn up in the reply.
  std::vector<Candidate> local_candidates() override { return {cand("10.9.0.1:7000"), cand("8.8.8.8:7000")}; }
  const mavu_crypto::Identity& identity() override { return id_; }
  void answered(const lan::Query& q, std::span<const uint8_t> d) override {
    std::lock_guard lk(mu);
    // The span does not own its bytes, so they are copied to be there for later repeats.
    kept.push_back({q.n, lan::Bytes(d.begin(), d.end())});
  }

  std::mutex mu;
  std::vector<std::pair<lan::Query, std::string>> seen;
  std::vector<std::pair<lan::Nonce, lan::Bytes>> kept;
  uint64_t next_session = 100;

 private:
  mavu_crypto::Identity id_;
};

// Sends `query` by broadcast until a datagram comes back (at most ~20 s);
// the reply's bytes, or empty.
lan::Bytes ask(int fd, const lan::Bytes& query, uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, "10.9.0.255", &to.sin_addr);
  // 40 attempts of 500 ms each make up the 20 s. Sending again covers a lost datagram, and since
  // the nonce stays the same a repeat cannot open a second session.
  for (int attempt = 0; attempt < 40; ++attempt) {
    ::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    // A timeout, a poll error or an empty read all lead to the next attempt.
    if (::poll(&p, 1, 500) == 1) {
      lan::Bytes buf(4096);
      ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
      if (n > 0) {
        buf.resize(static_cast<size_t>(n));
        return buf;
      }
    }
  }
  return {};
}

}  // namespace

TEST(LanServe, BroadcastQueryFromAnotherNamespaceIsAnsweredSignedAndRepeatsAreResent) {
  netns::Namespace host;
  netns::Namespace controller;
  netns::add_veth(host, {"en0", {"10.9.0.1/24"}, true}, controller, {"en1", {"10.9.0.2/24"}, true});
  constexpr uint16_t kPort = 21119;

  mavu_base::log::Capture capture("info");
  auto id = mavu_crypto::Identity::generate();
  TestResponder responder(id);
  std::unique_ptr<mavu_rt::Runtime> rt;
  std::optional<boost::asio::ip::udp::socket> sock;
  // A socket stays in the network namespace it was created in. The runtime and its socket are
  // therefore made inside host.run() and can be used from outside afterwards.
  host.run([&] {
    rt = std::make_unique<mavu_rt::Runtime>(mavu_rt::RuntimeOptions{.threads = 1});
    sock.emplace(lan::bind_listen(rt->executor(), kPort));
  });
  auto serving = rt->spawn(lan::serve_on(*sock, responder));

  // Only the creation has to happen in the controller's namespace; later sends on this descriptor
  // leave through en1.
  int fd = controller.run([] { return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); });
  ASSERT_GE(fd, 0);
  int one = 1;
  // Without this option the kernel refuses to send to a broadcast address.
  ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one), 0);

  lan::Query q;
  q.n.fill(7);
  q.c.fill(3);
  q.d = 77;
  q.m = mavu_proto::AuthMode::Account;
  q.w = {lan::Tag{}};
  q.cands = {cand("10.9.0.2:5555")};
  // The declined query differs in its nonce and its mode. The responder answers only Account, and
  // the separate nonce keeps it apart from the good query in `seen`.
  lan::Query declined = q;
  declined.n.fill(8);
  declined.m = mavu_proto::AuthMode::Password;

  // Junk and a declined query first; they get no answer, the good query does.
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kPort);
  ::inet_pton(AF_INET, "10.9.0.255", &to.sin_addr);
  // The first three are the bare magic, the magic with broken JSON, and text without the magic.
  // They must be dropped before the responder is asked; only the fourth gets as far as decide().
  for (const lan::Bytes& junk : {bytes_of("MAVULAN1"), bytes_of("MAVULAN1{"), bytes_of("hello"), lan::encode(declined)})
    ::sendto(fd, junk.data(), junk.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  lan::Bytes reply_bytes = ask(fd, lan::encode(q), kPort);
  ASSERT_FALSE(reply_bytes.empty()) << "no reply";
  auto reply = lan::parse_reply(reply_bytes);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->n, q.n);
  // 101 is the first number the responder gives out, so neither the junk nor the declined query
  // used one up.
  EXPECT_EQ(reply->s, 101u);
  EXPECT_EQ(reply->d, 555000111u);
  EXPECT_EQ(addrs(reply->cands), std::vector<std::string>{"10.9.0.1:7000"});
  EXPECT_TRUE(mavu_crypto::verify_signature(id.public_key(), lan::transcript(q, *reply), reply->sig));

  // The same nonce again: the kept datagram, byte for byte, no new session.
  lan::Bytes again = ask(fd, lan::encode(q), kPort);
  EXPECT_EQ(again, reply_bytes);

  // serve_on works on the socket and the responder by reference, so the task is aborted and joined
  // first. The socket is then destroyed before the runtime whose executor it uses.
  serving.abort();
  EXPECT_THROW(rt->block_on(serving.join()), mavu_rt::TaskAborted);
  sock.reset();
  rt.reset();
  ::close(fd);

  {
    std::lock_guard lk(responder.mu);
    for (const auto& [query, from] : responder.seen) {
      // Each query the responder saw carries one of the two known nonces, so no junk datagram was
      // passed on. Repeats may add more entries, which is why their number is not checked.
      EXPECT_TRUE(query.n == q.n || query.n == declined.n);
      EXPECT_EQ(from.rfind("10.9.0.2:", 0), 0u) << from;
    }
    // Every fresh answer was kept once; repeats came from the kept one.
    EXPECT_EQ(responder.kept.size(), 1u);
  }
  // Resending a kept datagram must not log the message again, so one record is expected although
  // the query was sent at least twice.
  size_t answered = 0;
  for (const auto& r : capture.records())
    if (r.message == "LAN request answered") {
      ++answered;
      EXPECT_EQ(r.field("session"), "101");
      EXPECT_EQ(r.field("from").value_or("").rfind("\"10.9.0.2:", 0), 0u) << r.line;
    }
  EXPECT_EQ(answered, 1u);
}

TEST(LanServe, BindListenReportsAPortInUse) {
  netns::Namespace host;
  host.run([] {
    // A plain socket without any option for sharing its address takes the port, so the bind below
    // has to fail.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(21119);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    mavu_rt::Runtime rt(mavu_rt::RuntimeOptions{.threads = 1});
    try {
      lan::bind_listen(rt.executor(), 21119);
      // Reached only if the bind went through. Without it the test would pass when no exception is
      // thrown.
      ADD_FAILURE() << "bound a taken port";
    } catch (const mavu_net::mux::IoError& e) {
      EXPECT_EQ(e.code().value(), EADDRINUSE);
      EXPECT_EQ(std::string(e.what()).rfind("LAN bind: ", 0), 0u) << e.what();
    }
    ::close(fd);
    // Two listeners of ours share the port.
    auto a = lan::bind_listen(rt.executor(), 21120);
    auto b = lan::bind_listen(rt.executor(), 21120);
    EXPECT_TRUE(a.is_open() && b.is_open());
  });
}

TEST(LanServe, AReceiveErrorEndsServingWithThatError) {
  netns::Namespace host;
  auto id = mavu_crypto::Identity::generate();
  TestResponder responder(id);
  std::unique_ptr<mavu_rt::Runtime> rt;
  std::optional<boost::asio::ip::udp::socket> sock;
  host.run([&] {
    rt = std::make_unique<mavu_rt::Runtime>(mavu_rt::RuntimeOptions{.threads = 1});
    // Bound inside the namespace for the same reason as in the broadcast test; the calls on its
    // descriptor below act on the host's own loopback.
    sock.emplace(lan::bind_listen(rt->executor(), 21119));
  });
  // Connected to a port nobody listens on, the socket learns of the refusal
  // from loopback's ICMP answer and its next receive fails.
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(sock->native_handle(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  auto serving = rt->spawn(lan::serve_on(*sock, responder));
  // The single byte exists only to provoke the refusal. The kernel keeps the error on the
  // connected socket until the next call, so it does not matter whether serving is already waiting
  // to receive.
  ASSERT_EQ(::send(sock->native_handle(), "x", 1, 0), 1);
  try {
    // Joining rethrows the error that ended the task. If serving swallowed the error and went on,
    // this call would not return.
    rt->block_on(serving.join());
    ADD_FAILURE() << "serving ended without an error";
  } catch (const mavu_net::mux::IoError& e) {
    EXPECT_EQ(e.code().value(), ECONNREFUSED) << e.what();
    EXPECT_EQ(std::string(e.what()).rfind("LAN receive: ", 0), 0u) << e.what();
  }
  // The task has ended by now, so nothing uses the socket any more and no abort is needed.
  sock.reset();
  rt.reset();
}

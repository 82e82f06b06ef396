// The host and a controller in two network namespaces joined by a veth
// pair: the rendezvous loop signs in at the fake signalling server, offers
// the namespace's address and a reflexive one, answers a request, punches
// towards the controller, and the accept path takes the controller's QUIC
// connection; then the LAN responder answers a broadcast query.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <thread>

#include "mavu_agent/accept.hpp"
#include "mavu_agent/lan_responder.hpp"
#include "mavu_agent/rendezvous.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_crypto/identity.hpp"
#include "mavu_net/node.hpp"
#include "mavu_proto/auth.hpp"
#include "mavu_proto/device_id.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/fake_signal.hpp"
#include "mavu_testing/fake_stun.hpp"
#include "mavu_testing/netns.hpp"
#include "mavu_testing/temp_dir.hpp"
#include "mavu_testing/test_controller.hpp"

namespace mavu_agent {
namespace {

using namespace std::chrono_literals;
namespace netns = mavu_testing::netns;
namespace sm = mavu_proto::server_msg;
namespace cm = mavu_proto::client_msg;
using mavu_proto::Candidate;
using mavu_proto::CandidateKind;

// Callers pass conditions that other threads make true, so the result has to be checked: running
// out of time only yields false and does not end the test.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  return mavu_testing::eventually(done, limit);
}

// Opens the socket in the network namespace of the calling thread, and it stays there even when it
// is read later from outside. It must therefore be called inside the namespace's run(). Returns -1
// when the address cannot be bound; otherwise the caller closes the descriptor.
int udp_socket_on(const char* ip, uint16_t port, uint16_t* bound) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  // With port 0 the kernel picks the port at bind, so the address is read back to learn which one
  // it took.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  if (bound) *bound = ntohs(a.sin_port);
  return fd;
}

// The first datagram from `from_ip` whose source port is not `not_port`
// (0: any port) within `limit`: its bytes and source port.
std::optional<std::pair<std::vector<uint8_t>, uint16_t>> datagram_from(int fd, const char* from_ip, uint16_t not_port,
                                                                       std::chrono::milliseconds limit) {
  // A fixed deadline: datagrams that do not match cannot stretch the wait, however many arrive.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    // Short waits let the loop look at the deadline again, so a silent socket returns at most
    // about 100 ms late. A timeout and an error both go round again.
    if (::poll(&p, 1, 100) != 1) continue;
    uint8_t buf[2048];
    sockaddr_in src{};
    socklen_t len = sizeof src;
    const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&src), &len);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &src.sin_addr, text, sizeof text);
    const uint16_t port = ntohs(src.sin_port);
    // A datagram that fails this test has already been taken off the socket and is lost to later
    // calls. Empty datagrams are dropped too, which lets receive_from use an empty vector for
    // "nothing came".
    if (n > 0 && std::string(text) == from_ip && (not_port == 0 || port != not_port))
      return std::pair{std::vector<uint8_t>(buf, buf + n), port};
  }
  return std::nullopt;
}

std::vector<uint8_t> receive_from(int fd, const char* from_ip, std::chrono::milliseconds limit) {
  auto d = datagram_from(fd, from_ip, 0, limit);
  return d ? d->first : std::vector<uint8_t>{};
}

// Naming the port of an endpoint already known finds a second endpoint on the same address; 0
// means that nothing came in time.
uint16_t port_sending_from(int fd, const char* from_ip, uint16_t not_port, std::chrono::milliseconds limit) {
  auto d = datagram_from(fd, from_ip, not_port, limit);
  return d ? d->second : 0;
}

class RendezvousNetns : public ::testing::Test {
 protected:
  // A skip here returns from SetUp at once and keeps the test body from running, so no namespace
  // is created without the rights or the tool for it.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    if (!netns::have_ip()) GTEST_SKIP() << "needs the ip tool";
  }
};

// One long test, because each stage builds on the one before: the answers are counted from sign-in
// on (1, 2, 3, 4), and the pending table must be empty before the LAN query adds its entry.
TEST_F(RendezvousNetns, SignInAnswerPunchConnectLanQueryWarmRequestAndRescue) {
  netns::Namespace host_ns;
  netns::Namespace ctl_ns;
  netns::add_veth(host_ns, {"en0", {"10.9.0.1/24"}, true}, ctl_ns, {"en1", {"10.9.0.2/24"}, true});
  // Started before any agent code runs: the rescue stage searches these records, and cleanup
  // prints them when the test has failed.
  mavu_base::log::Capture logs("info");
  mavu_testing::TempDir dir;

  // The controller's side: the servers, a socket that watches for punching, its runtime.
  std::unique_ptr<mavu_testing::FakeSignal> server;
  std::unique_ptr<mavu_testing::FakeStunServer> stun;
  std::unique_ptr<rt::Runtime> crt;
  uint16_t watch_port = 0;
  int watch_fd = -1;
  int lan_fd = -1;
  // For the warm request (its host and its reflexive candidate) and the rescue.
  uint16_t warm_host_port = 0, warm_srflx_port = 0, rescue_port = 0;
  int warm_host_fd = -1, warm_srflx_fd = -1, rescue_fd = -1;
  // Sockets and threads belong to the namespace of the thread that creates them, so the servers,
  // the controller's runtime and its sockets are all made inside this call. They are kept in
  // variables outside it because the later stages use them.
  ctl_ns.run([&] {
    mavu_testing::FakeSignalOptions so;
    so.listen = {"10.9.0.2"};
    server = std::make_unique<mavu_testing::FakeSignal>(so);
    stun = std::make_unique<mavu_testing::FakeStunServer>(1, "10.9.0.2");
    crt = std::make_unique<rt::Runtime>(rt::RuntimeOptions{.threads = 2, .name = "ctl"});
    watch_fd = udp_socket_on("10.9.0.2", 0, &watch_port);
    lan_fd = udp_socket_on("0.0.0.0", 0, nullptr);
    warm_host_fd = udp_socket_on("10.9.0.2", 0, &warm_host_port);
    warm_srflx_fd = udp_socket_on("10.9.0.2", 0, &warm_srflx_port);
    rescue_fd = udp_socket_on("10.9.0.2", 0, &rescue_port);
  });
  // Checked out here, since a failing ASSERT inside the lambda would leave only the lambda and the
  // test would go on.
  ASSERT_GE(watch_fd, 0);
  ASSERT_GE(warm_host_fd, 0);
  ASSERT_GE(warm_srflx_fd, 0);
  ASSERT_GE(rescue_fd, 0);
  mavu_testing::StunBehaviour nat;
  // No interface in either namespace has this address, so a candidate that carries it can only
  // stem from the STUN reply.
  nat.mapped = mavu_testing::UdpEndpoint{"203.0.113.5", 40000};
  stun->set_behaviour_all(nat);
  mavu_testing::SignalScript script;
  // Set before the rendezvous loop starts, so that the first welcome already names the STUN
  // server.
  script.welcome.stun = {"10.9.0.2:" + std::to_string(stun->port())};
  server->set_default(script);

  // The host's side.
  std::unique_ptr<rt::Runtime> hrt;
  // The worker threads inherit the host's namespace, so what the agent opens on them lies on the
  // host's side of the veth pair.
  host_ns.run([&] { hrt = std::make_unique<rt::Runtime>(rt::RuntimeOptions{.threads = 3, .name = "host"}); });
  const mavu_base::Env env = mavu_base::Env::table({{"MAVU_AGENT_DATA", dir.path().string()}, {"MAVU_RESCUE", "0"}});
  config::Config cfg;
  cfg.server = server->url("10.9.0.2");
  cfg.account = mavu_account::Binding{"u1", "owner@example.invalid"};
  cfg.save(env);
  auto id = std::make_shared<const mavu_crypto::Identity>(mavu_crypto::Identity::generate());
  state::Options opts;
  opts.env = env;
  auto st = std::make_shared<state::AgentState>(cfg, id, opts);
  std::shared_ptr<mavu_net::node::Node> node;
  // Runs on the host runtime, after that runtime was started in the host's namespace. The later
  // stages ask node->port() for the port instead of assuming one.
  auto make = [&]() -> rt::awaitable<void> {
    std::vector<mavu_crypto::Bytes> alpn;
    for (auto& p : mavu_proto::protocol_ids()) alpn.emplace_back(p.begin(), p.end());
    node = mavu_net::node::Node::create(id, 0, alpn, mavu_base::Env::table({}));
    co_return;
  };
  hrt->block_on(make());
  auto pending = std::make_shared<PendingRequests>();

  // Atomic because the hook runs on the host runtime while the test thread reads the counts.
  std::atomic<int> upgrades{0}, wrong_upgrades{0};
  auto cx = std::make_shared<AcceptContext>();
  cx->node = node;
  cx->host = state_host(st);
  cx->pending = pending;
  // The hook holds its own references to the node and the pending table, so these live at least as
  // long as the accept context; cleanup has to drop that context too before the host runtime goes.
  cx->hooks.host_upgrade = [&, node, pending](const mavu_net::quic::Connection& conn) {
    // Switched off only by exactly "0".
    if (host_upgrade(node, pending, conn, mavu_base::Env::table({{"MAVU_UPGRADE", "0"}}))) ++wrong_upgrades;
    // "00" is not exactly "0", so the upgrade counts as switched on and a guard must come back.
    // This guard is the one handed to the accept path.
    auto guard = host_upgrade(node, pending, conn, mavu_base::Env::table({{"MAVU_UPGRADE", "00"}}));
    if (guard) ++upgrades;
    return guard;
  };
  auto serving = hrt->spawn(serve(cx));

  RendezvousOptions o;
  auto settings = std::make_shared<mavu_net::signal::SignalSettings>();
  // An empty environment and a fixed "no tunnel" keep the proxy variables and tunnels of the
  // machine running the test out of the routing; the TURN settings below do the same.
  settings->route.env = mavu_base::Env::table({});
  settings->route.tunnel = [] { return mavu_net::route::TunnelState(mavu_net::route::NoTunnel{}); };
  o.signal = settings;
  // Spares stay off until the rescue part switches them on.
  auto rescue_on = std::make_shared<std::atomic<bool>>(false);
  // The function form lets one value change while the loop runs: MAVU_RESCUE reads "0" until
  // rescue_on is set and unset afterwards. The flag is shared and atomic because the host's
  // threads read it while the test thread writes it.
  o.env = mavu_base::Env([rescue_on, data = dir.path().string()](const std::string& name) -> std::optional<std::string> {
    if (name == "MAVU_AGENT_DATA") return data;
    if (name == "MAVU_RESCUE" && !rescue_on->load()) return std::string("0");
    return std::nullopt;
  });
  o.keepalive = false;
  o.gather_limit = 5s;
  auto turn = std::make_shared<mavu_net::turn::TurnSettings>();
  turn->route.env = mavu_base::Env::table({});
  turn->route.tunnel = [] { return mavu_net::route::TunnelState(mavu_net::route::NoTunnel{}); };
  turn->per_server = 2s;
  o.turn = turn;
  o.probe_limit = 500ms;
  // The check of the account binding is replaced by one that returns at once, so the test needs no
  // account server.
  o.verify_binding = [](std::shared_ptr<state::AgentState>) -> rt::awaitable<void> { co_return; };
  auto loop = hrt->spawn(rendezvous_loop(st, node, pending, o));
  LanOptions lo;
  lo.env = env;
  auto lan_task = hrt->spawn(lan_requests(node, st, pending, lo));

  // The order matters: first the tasks are stopped so that nothing new starts, then the nodes shut
  // down while their runtime still runs, then the last references go, and the runtimes after them.
  auto cleanup = [&] {
    loop.abort();
    lan_task.abort();
    serving.abort();
    std::vector<Spare> spares;
    {
      // The list is moved out under the lock and the spares are shut down later, so the mutex is
      // not held across a co_await.
      std::lock_guard lk(SPARES.mu);
      spares.swap(SPARES.list);
    }
    auto closing = [&]() -> rt::awaitable<void> {
      for (auto& s : spares)
        if (s.node) co_await s.node->shutdown();
      co_await node->shutdown();
    };
    hrt->block_on(closing());
    spares.clear();
    // Everything that holds the host runtime's strands goes before it.
    pending->clear();
    cx.reset();
    node.reset();
    hrt.reset();
    crt.reset();
    server.reset();
    stun.reset();
    ::close(watch_fd);
    ::close(lan_fd);
    ::close(warm_host_fd);
    ::close(warm_srflx_fd);
    ::close(rescue_fd);
    if (HasFailure())
      for (auto& l : logs.lines()) std::cerr << l << "\n";
  };
  // sent_answers captures this by reference, so it reads the right connection once sign-in has
  // found the index.
  size_t sc = 0;  // the signed-in connection
  // Collects anew from all messages of the connection, so the count only grows and each stage
  // waits for the next number.
  auto sent_answers = [&] {
    std::vector<cm::Answer> out;
    for (auto& m : server->messages(sc))
      if (auto* a = std::get_if<cm::Answer>(&m)) out.push_back(*a);
    return out;
  };

  // Sign-in: the signed hello, "k=", online with the device id, the candidates.
  ASSERT_TRUE(server->wait_signed_in(1, 20s));
  // Under load the agent's second connect attempt may win; the loser's
  // connection stays on the server's list.
  const auto signed_in = server->signed_in_index();
  ASSERT_TRUE(signed_in);
  sc = *signed_in;
  EXPECT_TRUE(server->connection(sc).hello_verified);
  EXPECT_NE(server->connection(sc).target.find("k=" + state::hex32(id->public_key())), std::string::npos);
  std::optional<cm::UpdateCandidates> up;
  // When several updates have come, the last one in the list is kept.
  ASSERT_TRUE(wait_for([&] {
    for (auto& m : server->messages(sc))
      if (auto* u = std::get_if<cm::UpdateCandidates>(&m)) up = *u;
    return up.has_value();
  }));
  const auto own_host = mavu_proto::SocketAddr::v4({10, 9, 0, 1}, node->port());
  bool has_host = false, has_srflx = false;
  for (auto& c : up->candidates) {
    has_host |= c.kind == CandidateKind::Host && c.addr == own_host;
    has_srflx |= c.kind == CandidateKind::ServerReflexive &&
                 c.addr == mavu_proto::SocketAddr::v4({203, 0, 113, 5}, 40000);
  }
  EXPECT_TRUE(has_host) << "no host candidate of the namespace";
  EXPECT_TRUE(has_srflx) << "no reflexive candidate";
  EXPECT_TRUE(st->status().online);
  EXPECT_EQ(st->status().device_id, mavu_proto::format_device_id(42));

  // A cold request: the answer, punching towards the controller's socket.
  auto ctl_id = mavu_crypto::Identity::generate();
  mavu_proto::PeerInfo peer;
  peer.session = 77;
  peer.device_id = 987654321;
  peer.pubkey = ctl_id.public_key();
  peer.name = "ctl";
  // The candidate is the plain watching socket, not a QUIC endpoint: it shows that punching
  // arrives without a connection coming of it.
  peer.candidates = {{mavu_proto::SocketAddr::v4({10, 9, 0, 2}, watch_port), CandidateKind::Host}};
  server->send(sc, sm::Incoming{mavu_proto::AuthMode::Password, peer, false});
  ASSERT_TRUE(wait_for([&] { return sent_answers().size() == 1; }));
  const auto answer = sent_answers()[0];
  EXPECT_TRUE(answer.accept);
  EXPECT_TRUE(answer.net.has_value());
  bool offered_host = false;
  for (auto& c : answer.candidates) offered_host |= c.addr == own_host;
  EXPECT_TRUE(offered_host);
  const auto punch = receive_from(watch_fd, "10.9.0.1", 5s);
  // Has to stop the test when the datagram is shorter, because the next line reads its first three
  // bytes.
  ASSERT_GE(punch.size(), 3u) << "no punching datagram";
  EXPECT_EQ(std::string(punch.begin(), punch.begin() + 3), "*MV");

  // The same request again: the identical answer.
  server->send(sc, sm::Incoming{mavu_proto::AuthMode::Password, peer, false});
  ASSERT_TRUE(wait_for([&] { return sent_answers().size() == 2; }));
  // Compares the whole answer, not just the session, so a repeated request must not gather or
  // generate anything new.
  EXPECT_EQ(sent_answers()[1], answer);

  // The controller connects to the offered host candidate; the accept path takes the entry.
  mavu_testing::ControllerOptions copts;
  mavu_crypto::Secret32 secret = ctl_id.secret();
  // The controller must connect with the key whose public half the request named; with a fresh
  // identity it would not be the announced peer.
  std::array<uint8_t, 32> raw{};
  std::copy(secret.data(), secret.data() + 32, raw.begin());
  copts.identity_secret = raw;
  std::unique_ptr<mavu_testing::TestController> ctl;
  auto connecting = [&]() -> rt::awaitable<void> {
    ctl = co_await mavu_testing::TestController::connect(mavu_net::SocketAddr::v4({10, 9, 0, 1}, node->port()), copts);
    co_await ctl->open_control();
    co_await ctl->hello(77, mavu_proto::AuthMode::Password);
  };
  crt->block_on(connecting());
  // The accept path takes the entry on the host's threads, some time after hello() has returned
  // here, hence the wait.
  EXPECT_TRUE(wait_for([&] { return pending->size() == 0; }));
  EXPECT_TRUE(wait_for([&] { return upgrades.load() == 1; }));
  EXPECT_EQ(wrong_upgrades.load(), 0);

  // A LAN query broadcast from the controller's namespace.
  mavu_net::lan::Query q;
  q.n.fill(5);
  // The tag is computed from the host's key and the n sent with the query, so n must be filled in
  // first.
  q.w = {lan_tag(id->public_key(), q.n)};
  q.c = ctl_id.public_key();
  q.d = 987654321;
  q.m = mavu_proto::AuthMode::Account;
  q.cands = {{mavu_proto::SocketAddr::v4({10, 9, 0, 2}, watch_port), CandidateKind::Host}};
  // Without this option the kernel refuses to send to a broadcast address.
  int one = 1;
  ::setsockopt(lan_fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(lo.port);
  ::inet_pton(AF_INET, "10.9.0.255", &to.sin_addr);
  const auto qbytes = mavu_net::lan::encode(q);
  std::vector<uint8_t> reply_bytes;
  // A broadcast sent before the responder listens is simply lost, so the query is repeated: up to
  // 40 rounds of 500 ms, 20 s in all.
  for (int i = 0; i < 40 && reply_bytes.empty(); ++i) {
    ::sendto(lan_fd, qbytes.data(), qbytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    reply_bytes = receive_from(lan_fd, "10.9.0.1", 500ms);
  }
  ASSERT_FALSE(reply_bytes.empty()) << "no LAN reply";
  auto reply = mavu_net::lan::parse_reply(reply_bytes);
  ASSERT_TRUE(reply);
  // The signed transcript covers the query as well as the reply, so a valid signature ties this
  // reply to this query and to the host's key.
  EXPECT_TRUE(mavu_crypto::verify_signature(id->public_key(), mavu_net::lan::transcript(q, *reply), reply->sig));
  EXPECT_EQ(reply->d, 42u);
  // The table was empty after the first connection, so this entry comes from the LAN query.
  EXPECT_TRUE(wait_for([&] { return pending->size() == 1; }));

  // A warm request: punched on the controller's host candidates only.
  auto has_session = [&](uint64_t session) {
    bool found = false;
    pending->with([&](PendingRequests::Map& m) { found = m.contains(session); });
    return found;
  };
  mavu_proto::PeerInfo warm_peer = peer;
  warm_peer.session = 78;
  // Both candidates are open sockets on the same address, so silence on the reflexive one comes
  // from the choice by kind, not from an unreachable target.
  warm_peer.candidates = {{mavu_proto::SocketAddr::v4({10, 9, 0, 2}, warm_srflx_port), CandidateKind::ServerReflexive},
                          {mavu_proto::SocketAddr::v4({10, 9, 0, 2}, warm_host_port), CandidateKind::Host}};
  server->send(sc, sm::Incoming{mavu_proto::AuthMode::Password, warm_peer, true});
  ASSERT_TRUE(wait_for([&] { return sent_answers().size() == 3; }));
  EXPECT_EQ(sent_answers()[2].session, 78u);
  EXPECT_FALSE(receive_from(warm_host_fd, "10.9.0.1", 5s).empty()) << "no punching towards the host candidate";
  // The warm punch lasts 3 s: nothing may reach the reflexive one meanwhile.
  EXPECT_TRUE(receive_from(warm_srflx_fd, "10.9.0.1", 4s).empty()) << "a warm request punched a reflexive candidate";

  // A rescue: a cold request nobody connects for opens a spare endpoint,
  // which punches from its own port; the controller connects there and the
  // spare's accept path takes the request.
  rescue_on->store(true);
  auto ctl2_id = mavu_crypto::Identity::generate();
  mavu_proto::PeerInfo rescue_peer = peer;
  rescue_peer.session = 79;
  rescue_peer.pubkey = ctl2_id.public_key();
  rescue_peer.candidates = {{mavu_proto::SocketAddr::v4({10, 9, 0, 2}, rescue_port), CandidateKind::Host}};
  server->send(sc, sm::Incoming{mavu_proto::AuthMode::Password, rescue_peer, false});
  ASSERT_TRUE(wait_for([&] { return sent_answers().size() == 4; }));
  // The main endpoint punches towards this socket too; leaving out its port makes the first other
  // sender the spare.
  const uint16_t spare_port = port_sending_from(rescue_fd, "10.9.0.1", node->port(), 15s);
  ASSERT_NE(spare_port, 0) << "no punching from a spare endpoint";
  bool logged_spare = false;
  for (auto& r : logs.records())
    logged_spare |= r.message == "no connection yet: answering from a fresh socket too" &&
                    r.field("session") == std::optional<std::string>("79") &&
                    r.field("port") == std::optional<std::string>(std::to_string(spare_port));
  EXPECT_TRUE(logged_spare);
  {
    // The host's threads change the list as well, so it is read under its mutex.
    std::lock_guard lk(SPARES.mu);
    ASSERT_EQ(SPARES.list.size(), 1u);
    ASSERT_TRUE(SPARES.list[0].node);
    EXPECT_EQ(SPARES.list[0].node->port(), spare_port);
  }
  // Confirms that the request is still waiting before the controller connects; otherwise its
  // absence afterwards would prove nothing.
  ASSERT_TRUE(has_session(79));
  mavu_testing::ControllerOptions copts2;
  mavu_crypto::Secret32 secret2 = ctl2_id.secret();
  std::array<uint8_t, 32> raw2{};
  std::copy(secret2.data(), secret2.data() + 32, raw2.begin());
  copts2.identity_secret = raw2;
  std::unique_ptr<mavu_testing::TestController> ctl2;
  auto connecting_spare = [&]() -> rt::awaitable<void> {
    ctl2 = co_await mavu_testing::TestController::connect(mavu_net::SocketAddr::v4({10, 9, 0, 1}, spare_port), copts2);
    co_await ctl2->open_control();
    co_await ctl2->hello(79, mavu_proto::AuthMode::Password);
  };
  crt->block_on(connecting_spare());
  EXPECT_TRUE(wait_for([&] { return !has_session(79); })) << "the spare's accept path did not take the request";

  // The controllers were connected on crt, so they are closed and released before cleanup destroys
  // that runtime.
  ctl2->close();
  ctl2.reset();
  ctl->close();
  ctl.reset();
  cleanup();
}

}  // namespace
}  // namespace mavu_agent

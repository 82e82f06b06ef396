// Handshake, identities, protocol identifiers and exporters.
#include "harness.hpp"
#include "mavu_net/peer.hpp"

#include <mutex>
#include <thread>

namespace mavu_net::test {
namespace {

using Handshake = QuicPair;

// Each side must report the other's key, not its own. The fixture generates both identities
// afresh, so the comparisons use its members rather than fixed keys.
TEST_F(Handshake, MutualEd25519IdentitiesAlpnAndExporter) {
  auto [c, h] = connect();
  EXPECT_EQ(c.peer_pubkey(), host_id.public_key());
  EXPECT_EQ(h.peer_pubkey(), ctrl_id.public_key());
  EXPECT_EQ(h.peer_certificate(), ctrl_id.cert_der());
  EXPECT_EQ(c.alpn(), "mavu-p2p/15");
  EXPECT_EQ(h.alpn(), "mavu-p2p/15");
  std::vector<uint8_t> ctx;
  auto a = c.exporter("EXPORTER-mavu-session-v1", ctx, 32);
  auto b = h.exporter("EXPORTER-mavu-session-v1", ctx, 32);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.size(), 32u);
  // Same connection, context and length, so only the label can make the output differ.
  EXPECT_NE(a, c.exporter("mavu path upgrade v1", ctx, 32));
  // The session exporter both ends feed the short code and the PAKE with.
  EXPECT_EQ(session_exporter(c, 7), session_exporter(h, 7));
  EXPECT_NE(session_exporter(c, 7), session_exporter(c, 8));
  EXPECT_EQ(peer_pubkey(h), ctrl_id.public_key());
  EXPECT_TRUE(h.is_server());
  EXPECT_FALSE(c.is_server());
  EXPECT_EQ(h.remote_address(), loopback(ctrl_mux->local_addr().port()));
  EXPECT_EQ(c.remote_address(), host_addr());
}

TEST_F(Handshake, ServerPicksItsBestProtocolOfTheOffer) {
  struct Case {
    std::vector<mavu_crypto::Bytes> offer;
    std::string want;
  };
  // The fixture's host is set up with protocols(15, 1) and only the client's offer varies. An
  // offer of protocols(3, 2) must settle on 3, the higher of the two, not on 2.
  std::vector<Case> cases = {
      {protocols(15, 8), "mavu-p2p/15"},
      {protocols(3, 2), "mavu-p2p/3"},
      {protocols(1, 1), "mavu-p2p/1"},
  };
  for (auto& k : cases) {
    auto tls = mavu_crypto::client_tls(ctrl_id, k.offer);
    auto [c, h] = connect(tls);
    EXPECT_EQ(c.alpn(), k.want);
    EXPECT_EQ(h.alpn(), k.want);
  }
}

TEST_F(Handshake, UnknownProtocolFailsTheHandshake) {
  std::string p = "mavu-p2p/99";
  auto tls = mavu_crypto::client_tls(ctrl_id, {mavu_crypto::Bytes(p.begin(), p.end())});
  try {
    // Calls the endpoint directly because connect() would also start an accept on the host, which
    // this failing handshake does not need.
    run(ctrl->connect(host_addr(), tls));
    FAIL() << "connected";
  } catch (const quic::ConnectionError& e) {
    // Any kind passes except a close the client made itself.
    EXPECT_NE(e.reason().kind, quic::CloseReason::Kind::LocallyClosed) << e.what();
  }
}

TEST_F(Handshake, WatchSeesHandshakesBeginAndFail) {
  // The callbacks run on the fixture's io threads while the test thread reads the vectors, so
  // every access takes this mutex.
  std::mutex mu;
  std::vector<SocketAddr> started;
  std::vector<std::pair<SocketAddr, quic::CloseReason>> failed;
  quic::HandshakeWatch watch;
  watch.started = [&](const SocketAddr& a) {
    std::lock_guard lk(mu);
    started.push_back(a);
  };
  watch.failed = [&](const SocketAddr& a, const quic::CloseReason& r) {
    std::lock_guard lk(mu);
    failed.emplace_back(a, r);
  };
  host->watch_handshakes(watch);
  const auto from = loopback(ctrl_mux->local_addr().port());

  // A handshake that completes: begun, never failed.
  auto [c, h] = connect();
  {
    // The lock ends with this block. Held across the next handshake, it would block the callbacks
    // that handshake triggers.
    std::lock_guard lk(mu);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], from);
  }
  // One that fails: begun and failed, with the transport's reason.
  std::string p = "mavu-p2p/99";
  auto tls = mavu_crypto::client_tls(ctrl_id, {mavu_crypto::Bytes(p.begin(), p.end())});
  EXPECT_THROW(run(ctrl->connect(host_addr(), tls)), quic::ConnectionError);
  auto seen_failure = [&] {
    std::lock_guard lk(mu);
    return failed.size() == 1;
  };
  // The client's exception can arrive before the host reports its failure, so the test polls.
  // After 10 seconds it gives up and the size checks below fail instead of hanging.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!seen_failure() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::lock_guard lk(mu);
  EXPECT_EQ(started.size(), 2u);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].first, from);
  EXPECT_EQ(failed[0].second.kind, quic::CloseReason::Kind::TransportError);
  // The callbacks refer to locals of this test, while the host lives on until TearDown, so they
  // are replaced before the locals go.
  host->watch_handshakes({});
}

}  // namespace
}  // namespace mavu_net::test

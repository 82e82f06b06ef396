// Handshake, identities, protocol identifiers and exporters.
#include "harness.hpp"
#include "mavu_net/peer.hpp"

namespace mavu_net::test {
namespace {

using Handshake = QuicPair;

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
    run(ctrl->connect(host_addr(), tls));
    FAIL() << "connected";
  } catch (const quic::ConnectionError& e) {
    EXPECT_NE(e.reason().kind, quic::CloseReason::Kind::LocallyClosed) << e.what();
  }
}

}  // namespace
}  // namespace mavu_net::test

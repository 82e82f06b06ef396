/*
 * Checks that the version is read from the protocol identifier, with 1 as the result for text that
 * does not fit, and that two connected nodes both report 15.
 */
#include <gtest/gtest.h>

#include "mavu_net/peer.hpp"
#include "node/loopback.hpp"

namespace {

using mavu_net::protocol_version;

// 4294967295 still fits in 32 bits, while one more falls back to 1.
TEST(PeerVersion, FromProtocolIdentifier) {
  struct Case {
    const char* alpn;
    uint32_t want;
  } cases[] = {
      {"mavu-p2p/15", 15}, {"mavu-p2p/1", 1},     {"mavu-p2p/0", 0},   {"mavu-p2p/4294967295", 4294967295u},
      {"mavu-p2p/4294967296", 1}, {"mavu-p2p/", 1}, {"mavu-p2p/1x", 1}, {"mavu-p2p/-2", 1},
      {"h3", 1},           {"", 1},               {"MAVU-P2P/15", 1},  {"mavu-p2p15", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(protocol_version(c.alpn), c.want) << c.alpn;
}

using VersionOnLoopback = mavu_net::test::NodePair;

TEST_F(VersionOnLoopback, NegotiatedProtocolGivesTheVersion) {
  make_nodes();
  connect();
  EXPECT_EQ(mavu_net::peer_version(host_conn), 15u);
  EXPECT_EQ(mavu_net::peer_version(ctrl_conn), 15u);
}

}  // namespace

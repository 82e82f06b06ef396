/*
 * Checks the QUIC Initial and Retry fixtures against ngtcp2 and GnuTLS, so that the fixture code
 * is not judged only by itself. A client Initial is built from Options, parsed and decrypted
 * independently, and its payload compared with what the fixture's own reader returns; from there
 * the ClientHello and its extensions are taken apart. Further tests damage packets and expect the
 * readers to refuse them. For Retry, ngtcp2 writes the packet from an Initial's connection IDs,
 * and the parsed result feeds a second Initial.
 */
#include "mavu_testing/quic_initial.hpp"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <string>

namespace {

namespace qi = mavu_testing::quic_initial;
using Bytes = std::vector<uint8_t>;

// Mixed with the client's destination connection ID to derive the Initial keys. It belongs to QUIC
// version 1, so packets of another version would not open with it.
const std::array<uint8_t, 20> kSalt = {0x38, 0x76, 0x2c, 0xf7, 0xf5, 0x59, 0x34, 0xb3, 0x4d, 0x17,
                                       0x9a, 0xe6, 0xa4, 0xc8, 0x0c, 0xad, 0xcc, 0xbb, 0x7f, 0x0a};

// The Initial opened the way a server does, with ngtcp2's key schedule and
// AEAD (GnuTLS) and a GnuTLS AES block for the header mask, so that a fault
// in the fixture's own protection does not cancel out against its reader.
std::optional<Bytes> server_open(const Bytes& p, const ngtcp2_version_cid& vc, const ngtcp2_pkt_hd& hd) {
  // The GnuTLS backend of ngtcp2 keeps algorithm numbers, not pointers to objects, in these
  // handles. The 16 is the length of the AEAD tag.
  ngtcp2_crypto_md md{reinterpret_cast<void*>(static_cast<intptr_t>(GNUTLS_MAC_SHA256))};
  ngtcp2_crypto_aead aead{reinterpret_cast<void*>(static_cast<intptr_t>(GNUTLS_CIPHER_AES_128_GCM)), 16};
  uint8_t initial[32], client[32], key[16], iv[12], hp[16];
  auto label = [](const char* s) { return reinterpret_cast<const uint8_t*>(s); };
  // Each step feeds the next: connection ID to initial secret, to client secret, to the key, IV
  // and header key. The label lengths leave out the terminating NUL, so "client in" is 9.
  if (ngtcp2_crypto_hkdf_extract(initial, &md, vc.dcid, vc.dcidlen, kSalt.data(), kSalt.size()) != 0 ||
      ngtcp2_crypto_hkdf_expand_label(client, 32, &md, initial, 32, label("client in"), 9) != 0 ||
      ngtcp2_crypto_hkdf_expand_label(key, 16, &md, client, 32, label("quic key"), 8) != 0 ||
      ngtcp2_crypto_hkdf_expand_label(iv, 12, &md, client, 32, label("quic iv"), 7) != 0 ||
      ngtcp2_crypto_hkdf_expand_label(hp, 16, &md, client, 32, label("quic hp"), 7) != 0)
    return std::nullopt;

  // ngtcp2_accept read the header up to the packet number; its offset is
  // what remains before the Length's end.
  size_t pn_offset = 0;
  {
    // Six bytes come before the destination ID: the first byte, four of version and one of ID
    // length. With two 8-byte IDs pos is 14 here and 23 after the source ID; an empty token takes
    // one byte and a two-byte Length takes two more, so the packet number starts at 26.
    size_t pos = 6 + vc.dcidlen;
    pos += 1 + vc.scidlen;
    // The top two bits of a varint give its size as a power of two: 0, 1, 2 and 3 mean 1, 2, 4 and
    // 8 bytes.
    auto varint_len = [&](size_t at) { return size_t{1} << (p[at] >> 6); };
    pos += varint_len(pos) + hd.token.len;
    pos += varint_len(pos);
    pn_offset = pos;
  }
  // One AES block under a zero IV in CBC is the ECB the mask asks for.
  gnutls_cipher_hd_t c;
  gnutls_datum_t k{hp, 16};
  uint8_t zero_iv[16] = {};
  gnutls_datum_t ivd{zero_iv, 16};
  if (gnutls_cipher_init(&c, GNUTLS_CIPHER_AES_128_CBC, &k, &ivd) < 0) return std::nullopt;
  uint8_t mask[16];
  // The sample starts 4 bytes after the packet number's start whatever its real length, because
  // that length is itself still masked.
  gnutls_cipher_encrypt2(c, p.data() + pn_offset + 4, 16, mask, 16);
  gnutls_cipher_deinit(c);

  Bytes hdr(p.begin(), p.begin() + long(pn_offset));
  // In a long header only the low four bits of the first byte are masked. They must be cleared up
  // first, since the lowest two hold the packet number's length minus one.
  hdr[0] ^= mask[0] & 0x0f;
  size_t pn_len = (hdr[0] & 3) + 1;
  uint64_t pn = 0;
  for (size_t i = 0; i < pn_len; ++i) {
    // The unmasked packet number is appended to the header because the AEAD authenticates the
    // header in its unmasked form.
    hdr.push_back(p[pn_offset + i] ^ mask[1 + i]);
    pn = (pn << 8) | hdr.back();
  }
  // The packet number is XORed into the end of the IV, low byte last: i = 0 changes iv[11] and i =
  // 7 changes iv[4]. Packet number 0 leaves the IV as it is.
  for (size_t i = 0; i < 8; ++i) iv[11 - i] ^= static_cast<uint8_t>(pn >> (8 * i));
  // The header's Length counts the packet number, the ciphertext and the tag. With a Length of
  // 1200 and a one-byte number, 1199 bytes are sealed and 1183 come out.
  size_t sealed = hd.len - pn_len;
  Bytes out(sealed - 16);
  ngtcp2_crypto_aead_ctx ctx;
  if (ngtcp2_crypto_aead_ctx_decrypt_init(&ctx, &aead, key, 12) != 0) return std::nullopt;
  int rc = ngtcp2_crypto_decrypt(out.data(), &aead, &ctx, p.data() + pn_offset + pn_len, sealed, iv, 12, hdr.data(),
                                 hdr.size());
  ngtcp2_crypto_aead_ctx_free(&ctx);
  if (rc != 0) return std::nullopt;
  return out;
}

// Gives the first match as a pointer into exts, valid only while that vector lives unchanged, or
// null if the type is absent.
const Bytes* find_ext(const std::vector<std::pair<uint16_t, Bytes>>& exts, uint16_t type) {
  for (const auto& e : exts)
    if (e.first == type) return &e.second;
  return nullptr;
}

std::string alpn_list(const Bytes& ext) {
  std::string s;
  // Skips the two-byte list length, then steps over names that each follow a length byte. For "h3"
  // and "mavu-p2p/15" pos goes 2, 5, 17, and 17 is the size of the extension.
  for (size_t pos = 2; pos < ext.size(); pos += 1 + ext[pos]) {
    if (!s.empty()) s += ",";
    s.append(reinterpret_cast<const char*>(&ext[pos + 1]), ext[pos]);
  }
  return s;
}

struct Case {
  const char* name;
  qi::Options opts;
  std::string alpn;  // expected in the ClientHello, comma-joined
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on failure instead
// of the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class QuicInitial : public testing::TestWithParam<Case> {};

// Every shape of Initial is taken by ngtcp2 as a server's first packet, opens
// with the v1 keys, and carries the ClientHello with exactly the parameters asked.
TEST_P(QuicInitial, Ngtcp2AcceptsItAndTheClientHelloCarriesWhatWasAsked) {
  const auto& c = GetParam();
  qi::Initial in = qi::make_client_initial(c.opts);
  ASSERT_GE(in.packet.size(), qi::kMinDatagram);
  // Not padded far past the minimum either: a datagram that a 1280-MTU path still carries.
  EXPECT_LE(in.packet.size(), 1280u);
  // An explicit ID takes precedence over the length option; the source ID below works alike, with
  // 8 bytes unless it is asked to be empty.
  EXPECT_EQ(in.dcid.size(), c.opts.dcid ? c.opts.dcid->size() : c.opts.dcid_len);
  if (c.opts.dcid) {
    EXPECT_EQ(in.dcid, *c.opts.dcid);
  }
  EXPECT_EQ(in.scid.size(), c.opts.scid ? c.opts.scid->size() : c.opts.empty_scid ? 0u : 8u);
  if (c.opts.scid) {
    EXPECT_EQ(in.scid, *c.opts.scid);
  }

  ngtcp2_version_cid vc{};
  // The last argument is the ID length assumed for short headers, and has no effect on a
  // long-header packet like this one.
  ASSERT_EQ(ngtcp2_pkt_decode_version_cid(&vc, in.packet.data(), in.packet.size(), 8), 0);
  EXPECT_EQ(vc.version, NGTCP2_PROTO_VER_V1);
  EXPECT_EQ(Bytes(vc.dcid, vc.dcid + vc.dcidlen), in.dcid);
  EXPECT_EQ(Bytes(vc.scid, vc.scid + vc.scidlen), in.scid);
  ngtcp2_pkt_hd hd{};
  ASSERT_EQ(ngtcp2_accept(&hd, in.packet.data(), in.packet.size()), 0);
  EXPECT_EQ(hd.type, NGTCP2_PKT_INITIAL);
  EXPECT_EQ(Bytes(hd.token.base, hd.token.base + hd.token.len), c.opts.token);

  auto server = server_open(in.packet, vc, hd);
  ASSERT_TRUE(server) << "does not open with ngtcp2's Initial keys";
  auto opened = qi::open_client_initial(in.packet);
  ASSERT_TRUE(opened);
  // Both readers must get the same plaintext, so from here on the fixture's reader can stand for
  // the server.
  EXPECT_EQ(opened->payload, *server);
  EXPECT_EQ(opened->token, c.opts.token);
  EXPECT_EQ(opened->packet_number, 0u);

  auto hello = qi::crypto_stream(opened->payload);
  ASSERT_TRUE(hello);
  auto exts = qi::client_hello_extensions(*hello);
  ASSERT_TRUE(exts);
  const Bytes* alpn = find_ext(*exts, 16);
  if (c.alpn.empty()) {
    EXPECT_EQ(alpn, nullptr);
  } else {
    ASSERT_NE(alpn, nullptr);
    EXPECT_EQ(alpn_list(*alpn), c.alpn);
  }
  const Bytes* tp = find_ext(*exts, qi::kTransportParamsExt);
  const Bytes* other = find_ext(*exts, qi::kOtherExt);

  ngtcp2_transport_params params;
  switch (c.opts.params) {
    case qi::Params::Present:
    case qi::Params::OtherType: {
      const Bytes* found = c.opts.params == qi::Params::Present ? tp : other;
      // The parameters must be under exactly one of the two extension types, so the other one has
      // to be absent.
      EXPECT_EQ(c.opts.params == qi::Params::Present ? other : tp, nullptr);
      ASSERT_NE(found, nullptr);
      ASSERT_EQ(ngtcp2_decode_transport_params(&params, NGTCP2_TRANSPORT_PARAMS_TYPE_CLIENT_HELLO, found->data(),
                                               found->size()),
                0);
      // A QUIC peer compares this parameter with the source ID in the header and drops the
      // connection if they differ.
      EXPECT_EQ(Bytes(params.initial_scid.data, params.initial_scid.data + params.initial_scid.datalen), in.scid);
      EXPECT_GT(params.initial_max_data, 0u);
      break;
    }
    case qi::Params::Missing:
      EXPECT_EQ(tp, nullptr);
      EXPECT_EQ(other, nullptr);
      break;
    case qi::Params::Garbage:
      ASSERT_NE(tp, nullptr);
      EXPECT_EQ(other, nullptr);
      // The extension is there but must fail to decode, which sets this case apart from Missing.
      EXPECT_LT(ngtcp2_decode_transport_params(&params, NGTCP2_TRANSPORT_PARAMS_TYPE_CLIENT_HELLO, tp->data(),
                                               tp->size()),
                0);
      break;
  }
}

// Applies f to default Options and returns them, so that a test case can be written as a single
// expression.
qi::Options with(auto f) {
  qi::Options o;
  f(o);
  return o;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, QuicInitial,
    testing::Values(
        Case{"Present", {}, "mavu-p2p/15"},
        Case{"Missing", with([](auto& o) { o.params = qi::Params::Missing; }), "mavu-p2p/15"},
        Case{"OtherType", with([](auto& o) { o.params = qi::Params::OtherType; }), "mavu-p2p/15"},
        Case{"Garbage", with([](auto& o) { o.params = qi::Params::Garbage; }), "mavu-p2p/15"},
        Case{"MissingJunk", with([](auto& o) { o.params = qi::Params::Missing, o.junk_frames = true; }), "mavu-p2p/15"},
        Case{"PresentJunk", with([](auto& o) { o.junk_frames = true; }), "mavu-p2p/15"},
        Case{"LongestDcidEmptyScid", with([](auto& o) { o.dcid_len = 20, o.empty_scid = true; }), "mavu-p2p/15"},
        Case{"FixedCidsAndToken", with([](auto& o) {
               o.dcid = Bytes(12, 0xd1);
               o.scid = Bytes(20, 0x5c);
               // Ninety is past 63, the most a one-byte varint holds, so this token needs a
               // two-byte length.
               o.token = Bytes(90, 0x7e);
             }),
             "mavu-p2p/15"},
        Case{"TwoAlpns", with([](auto& o) { o.alpn = {"h3", "mavu-p2p/15"}; }), "h3,mavu-p2p/15"},
        Case{"NoAlpn", with([](auto& o) { o.alpn.clear(); }), ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QuicInitialOptions, CidsAreFreshAndOutOfRangeLengthsAreRefused) {
  auto a = qi::make_client_initial(), b = qi::make_client_initial();
  EXPECT_NE(a.dcid, b.dcid);
  EXPECT_NE(a.scid, b.scid);
  // Lengths 7 and 21 sit just outside the accepted range, which runs up to 20 as the
  // LongestDcidEmptyScid case shows.
  for (size_t len : {size_t{0}, size_t{7}, size_t{21}})
    EXPECT_THROW(qi::make_client_initial(with([&](auto& o) { o.dcid_len = len; })), std::invalid_argument) << len;
  EXPECT_THROW(qi::make_client_initial(with([](auto& o) { o.scid = Bytes(21, 1); })), std::invalid_argument);
}

TEST(QuicInitialOpen, RefusesAFlippedByteAnywhereInTheProtectedPart) {
  auto in = qi::make_client_initial();
  // First byte, version, the two IDs with their length bytes, one byte for the empty token's
  // length and two for the Length field.
  size_t header_len = 1 + 4 + 1 + in.dcid.size() + 1 + in.scid.size() + 1 + 2;  // up to the packet number
  // The first flip hits the packet number, and later ones fall in the ciphertext at steps of 37,
  // which samples the packet without decrypting it once per byte.
  for (size_t i = header_len; i < in.packet.size(); i += 37) {
    Bytes p = in.packet;
    p[i] ^= 0x01;
    EXPECT_FALSE(qi::open_client_initial(p)) << "byte " << i;
  }
  EXPECT_FALSE(qi::open_client_initial(std::span(in.packet).first(in.packet.size() - 1)));
}

struct RetryFixture {
  qi::Initial in = qi::make_client_initial();
  Bytes server_scid = Bytes(18, 0xab);
  Bytes token = Bytes(60, 0x42);

  // The Retry travels back to the client, so its destination is the client's source ID. odcid is
  // the destination of the first Initial; it is not written in the packet but goes into the
  // integrity tag. An ngtcp2 error gives an empty result, which callers check before use.
  Bytes write(const Bytes& odcid, const Bytes& tok) const {
    ngtcp2_cid dcid, scid, od;
    ngtcp2_cid_init(&dcid, in.scid.data(), in.scid.size());
    ngtcp2_cid_init(&scid, server_scid.data(), server_scid.size());
    ngtcp2_cid_init(&od, odcid.data(), odcid.size());
    // Ample room: with an 8-byte client ID, an 18-byte server ID and a 60-byte token the Retry
    // takes 6 + 8 + 1 + 18 + 60 + 16 = 109 bytes.
    Bytes out(256);
    auto n = ngtcp2_crypto_write_retry(out.data(), out.size(), NGTCP2_PROTO_VER_V1, &dcid, &scid, &od, tok.data(),
                                       tok.size());
    if (n < 0) return {};
    out.resize(size_t(n));
    return out;
  }
};

// The v1 Retry integrity tag over `retry` (without tag), computed with GnuTLS.
Bytes retry_tag(const Bytes& odcid, const Bytes& retry) {
  static uint8_t key[16] = {0xbe, 0x0c, 0x69, 0x0b, 0x9f, 0x66, 0x57, 0x5a,
                            0x1d, 0x76, 0x6b, 0x54, 0xe3, 0x68, 0xc8, 0x4e};
  static const uint8_t nonce[12] = {0x46, 0x15, 0x99, 0xd3, 0x5d, 0x63, 0x2b, 0xf2, 0x23, 0x98, 0x25, 0xbb};
  // The tag covers the original destination ID, preceded by its length, and then the Retry as
  // sent.
  Bytes pseudo = {static_cast<uint8_t>(odcid.size())};
  pseudo.insert(pseudo.end(), odcid.begin(), odcid.end());
  pseudo.insert(pseudo.end(), retry.begin(), retry.end());
  gnutls_aead_cipher_hd_t h;
  gnutls_datum_t k{key, 16};
  if (gnutls_aead_cipher_init(&h, GNUTLS_CIPHER_AES_128_GCM, &k) < 0) return {};
  Bytes tag(16);
  size_t len = tag.size();
  // There is no plaintext, so the whole output is the 16-byte tag. len goes in as the room
  // available and comes out as the bytes written.
  int rc = gnutls_aead_cipher_encrypt(h, nonce, 12, pseudo.data(), pseudo.size(), 16, nullptr, 0, tag.data(), &len);
  gnutls_aead_cipher_deinit(h);
  return rc < 0 ? Bytes{} : tag;
}

TEST(QuicRetry, ParsesNgtcp2sRetryAndTheTokenAnswersIt) {
  RetryFixture f;
  Bytes retry = f.write(f.in.dcid, f.token);
  ASSERT_FALSE(retry.empty());
  auto r = qi::parse_retry(retry, f.in.dcid);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dcid, f.in.scid);
  EXPECT_EQ(r->scid, f.server_scid);
  EXPECT_EQ(r->token, f.token);

  // The second Initial goes to the server's new CID with its token.
  auto again = qi::make_client_initial(with([&](auto& o) {
    o.dcid = r->scid;
    o.scid = f.in.scid;
    o.token = r->token;
  }));
  ngtcp2_pkt_hd hd{};
  ASSERT_EQ(ngtcp2_accept(&hd, again.packet.data(), again.packet.size()), 0);
  EXPECT_EQ(Bytes(hd.token.base, hd.token.base + hd.token.len), f.token);
  EXPECT_EQ(Bytes(hd.dcid.data, hd.dcid.data + hd.dcid.datalen), f.server_scid);
}

TEST(QuicRetry, RefusesWhatIsNotAnIntactRetryForThisInitial) {
  RetryFixture f;
  Bytes retry = f.write(f.in.dcid, f.token);
  ASSERT_FALSE(retry.empty());
  // Goes through the whole packet, tag included: a change in the header, IDs or token no longer
  // matches the tag, and a changed tag no longer matches them.
  for (size_t i = 0; i < retry.size(); ++i) {
    Bytes p = retry;
    p[i] ^= 0x01;
    EXPECT_FALSE(qi::parse_retry(p, f.in.dcid)) << "byte " << i;
  }
  // The packet is intact here; only the ID it is checked against differs, as if it answered
  // another client's Initial.
  Bytes other_dcid = f.in.dcid;
  other_dcid.back() ^= 0x80;
  EXPECT_FALSE(qi::parse_retry(retry, other_dcid));
  EXPECT_FALSE(qi::parse_retry(std::span(retry).first(retry.size() - 1), f.in.dcid));
  // Twenty bytes are more than a tag but end before the two connection IDs do, so this tests the
  // length checks and not only the tag.
  EXPECT_FALSE(qi::parse_retry(std::span(retry).first(20), f.in.dcid));
  EXPECT_FALSE(qi::parse_retry({}, f.in.dcid));
  // A Retry is void without a token, even with a good tag (ngtcp2 writes none
  // such, so the tag is made here).
  Bytes bare = {0xf0, 0, 0, 0, 1, static_cast<uint8_t>(f.in.scid.size())};
  bare.insert(bare.end(), f.in.scid.begin(), f.in.scid.end());
  bare.push_back(static_cast<uint8_t>(f.server_scid.size()));
  bare.insert(bare.end(), f.server_scid.begin(), f.server_scid.end());
  Bytes tagged = bare;
  Bytes tag = retry_tag(f.in.dcid, bare);
  tagged.insert(tagged.end(), tag.begin(), tag.end());
  EXPECT_FALSE(qi::parse_retry(tagged, f.in.dcid));
  // ...which is the only fault in it: with a token byte added and the tag redone, it parses.
  bare.push_back(0x42);
  Bytes with_token = bare;
  // The added byte is covered by the tag, so the earlier tag would no longer fit.
  tag = retry_tag(f.in.dcid, bare);
  with_token.insert(with_token.end(), tag.begin(), tag.end());
  EXPECT_TRUE(qi::parse_retry(with_token, f.in.dcid));
  // The client's own Initial is no Retry.
  EXPECT_FALSE(qi::parse_retry(f.in.packet, f.in.dcid));
}

}  // namespace

#include "mavu_testing/quic_initial.hpp"

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <type_traits>

#include "mavu_crypto/tls.hpp"

namespace mavu_testing::quic_initial {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr std::array<uint8_t, 20> kInitialSalt = {0x38, 0x76, 0x2c, 0xf7, 0xf5, 0x59, 0x34, 0xb3, 0x4d, 0x17,
                                                  0x9a, 0xe6, 0xa4, 0xc8, 0x0c, 0xad, 0xcc, 0xbb, 0x7f, 0x0a};
constexpr std::array<uint8_t, 16> kRetryKey = {0xbe, 0x0c, 0x69, 0x0b, 0x9f, 0x66, 0x57, 0x5a,
                                               0x1d, 0x76, 0x6b, 0x54, 0xe3, 0x68, 0xc8, 0x4e};
constexpr std::array<uint8_t, 12> kRetryNonce = {0x46, 0x15, 0x99, 0xd3, 0x5d, 0x63,
                                                 0x2b, 0xf2, 0x23, 0x98, 0x25, 0xbb};
constexpr uint32_t kVersion1 = 1;
constexpr size_t kTagLen = 16;
constexpr size_t kPnLen = 4;
constexpr size_t kMaxCid = 20;

Bytes random_bytes(size_t n) {
  Bytes b(n);
  if (n > 0 && RAND_bytes(b.data(), static_cast<int>(n)) != 1) throw std::runtime_error("RAND_bytes failed");
  return b;
}

size_t random_below(size_t n) {
  uint64_t v = 0;
  RAND_bytes(reinterpret_cast<uint8_t*>(&v), sizeof v);
  return n == 0 ? 0 : static_cast<size_t>(v % n);
}

void put_varint(Bytes& b, uint64_t v, size_t min_len = 1) {
  size_t len = v < 64 && min_len <= 1 ? 1 : v < 16384 && min_len <= 2 ? 2 : v < (1u << 30) && min_len <= 4 ? 4 : 8;
  uint8_t prefix = len == 1 ? 0x00 : len == 2 ? 0x40 : len == 4 ? 0x80 : 0xc0;
  for (size_t i = 0; i < len; ++i) {
    uint8_t byte = static_cast<uint8_t>(v >> (8 * (len - 1 - i)));
    b.push_back(i == 0 ? static_cast<uint8_t>(byte | prefix) : byte);
  }
}

// Reads a varint at `pos`; false when it runs past the end.
bool get_varint(std::span<const uint8_t> b, size_t& pos, uint64_t& v) {
  if (pos >= b.size()) return false;
  size_t len = size_t{1} << (b[pos] >> 6);
  if (b.size() - pos < len) return false;
  v = b[pos] & 0x3f;
  for (size_t i = 1; i < len; ++i) v = (v << 8) | b[pos + i];
  pos += len;
  return true;
}

// --- RFC 9001 Initial protection

Bytes hmac_sha256(std::span<const uint8_t> key, std::span<const uint8_t> data) {
  Bytes out(32);
  unsigned len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &len))
    throw std::runtime_error("HMAC failed");
  return out;
}

// HKDF-Expand-Label with an empty context; every output here fits one block.
Bytes expand_label(std::span<const uint8_t> secret, const std::string& label, size_t len) {
  std::string full = "tls13 " + label;
  Bytes info = {static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len), static_cast<uint8_t>(full.size())};
  info.insert(info.end(), full.begin(), full.end());
  info.push_back(0);  // context
  info.push_back(1);  // HKDF-Expand's block counter
  Bytes t = hmac_sha256(secret, info);
  t.resize(len);
  return t;
}

struct Keys {
  Bytes key, iv, hp;
};

Keys client_initial_keys(std::span<const uint8_t> dcid) {
  Bytes initial = hmac_sha256(kInitialSalt, dcid);  // HKDF-Extract(salt, dcid)
  Bytes client = expand_label(initial, "client in", 32);
  return {expand_label(client, "quic key", 16), expand_label(client, "quic iv", 12), expand_label(client, "quic hp", 16)};
}

struct CipherCtx {
  EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
};

Bytes nonce_for(const Bytes& iv, uint64_t pn) {
  Bytes n = iv;
  for (size_t i = 0; i < 8; ++i) n[n.size() - 1 - i] ^= static_cast<uint8_t>(pn >> (8 * i));
  return n;
}

// AES-128-GCM: ciphertext followed by the tag.
Bytes seal(std::span<const uint8_t> key, std::span<const uint8_t> nonce, std::span<const uint8_t> aad,
           std::span<const uint8_t> plain) {
  CipherCtx c;
  Bytes out(plain.size() + kTagLen);
  int n = 0, m = 0;
  bool ok = c.p && EVP_EncryptInit_ex(c.p, EVP_aes_128_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
            EVP_EncryptUpdate(c.p, nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1 &&
            EVP_EncryptUpdate(c.p, out.data(), &n, plain.data(), static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(c.p, out.data() + n, &m) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_GET_TAG, kTagLen, out.data() + plain.size()) == 1;
  if (!ok) throw std::runtime_error("AES-GCM seal failed");
  return out;
}

std::optional<Bytes> open(std::span<const uint8_t> key, std::span<const uint8_t> nonce, std::span<const uint8_t> aad,
                          std::span<const uint8_t> sealed) {
  if (sealed.size() < kTagLen) return std::nullopt;
  size_t len = sealed.size() - kTagLen;
  CipherCtx c;
  Bytes out(len);
  Bytes tag(sealed.begin() + len, sealed.end());
  int n = 0, m = 0;
  bool ok = c.p && EVP_DecryptInit_ex(c.p, EVP_aes_128_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
            EVP_DecryptUpdate(c.p, nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1 &&
            EVP_DecryptUpdate(c.p, out.data(), &n, sealed.data(), static_cast<int>(len)) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(c.p, out.data() + n, &m) == 1;
  if (!ok) return std::nullopt;
  return out;
}

std::array<uint8_t, 16> hp_mask(std::span<const uint8_t> hp, std::span<const uint8_t> sample) {
  CipherCtx c;
  std::array<uint8_t, 32> out{};
  int n = 0;
  bool ok = c.p && EVP_EncryptInit_ex(c.p, EVP_aes_128_ecb(), nullptr, hp.data(), nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(c.p, 0) == 1 && EVP_EncryptUpdate(c.p, out.data(), &n, sample.data(), 16) == 1;
  if (!ok) throw std::runtime_error("AES-ECB failed");
  std::array<uint8_t, 16> mask{};
  std::copy_n(out.begin(), 16, mask.begin());
  return mask;
}

// --- the ClientHello, from a GnuTLS client that never hears back

struct Hello {
  gnutls_session_t session = nullptr;
  Bytes ext_data;
  Bytes out;  // every byte the client tried to send
};

int ext_send(gnutls_session_t s, gnutls_buffer_t buf) {
  auto* h = static_cast<Hello*>(gnutls_session_get_ptr(s));
  return gnutls_buffer_append_data(buf, h->ext_data.data(), h->ext_data.size()) == 0 ? 0 : GNUTLS_E_MEMORY_ERROR;
}

int ext_recv(gnutls_session_t, const unsigned char*, size_t) { return 0; }

ssize_t push(gnutls_transport_ptr_t p, const void* data, size_t len) {
  auto* h = static_cast<Hello*>(p);
  auto* d = static_cast<const uint8_t*>(data);
  h->out.insert(h->out.end(), d, d + len);
  return static_cast<ssize_t>(len);
}

ssize_t pull(gnutls_transport_ptr_t p, void*, size_t) {
  gnutls_transport_set_errno(static_cast<Hello*>(p)->session, EAGAIN);
  return -1;
}

void check(int rc, const char* what) {
  if (rc < 0) throw std::runtime_error(std::string(what) + ": " + gnutls_strerror(rc));
}

Bytes encoded_params(std::span<const uint8_t> scid) {
  ngtcp2_transport_params p;
  ngtcp2_transport_params_default(&p);
  ngtcp2_cid_init(&p.initial_scid, scid.data(), scid.size());
  p.initial_max_data = 1 << 20;
  p.initial_max_stream_data_bidi_local = 256 << 10;
  p.initial_max_stream_data_bidi_remote = 256 << 10;
  p.initial_max_stream_data_uni = 256 << 10;
  p.initial_max_streams_bidi = 100;
  p.initial_max_streams_uni = 3;
  p.max_idle_timeout = 30 * NGTCP2_SECONDS;
  p.active_connection_id_limit = 4;
  p.max_datagram_frame_size = 1200;
  std::array<uint8_t, 512> buf{};
  ngtcp2_ssize n = ngtcp2_encode_transport_params(buf.data(), buf.size(), NGTCP2_TRANSPORT_PARAMS_TYPE_CLIENT_HELLO, &p);
  if (n < 0) throw std::runtime_error(std::string("encoding transport parameters: ") + ngtcp2_strerror(int(n)));
  return Bytes(buf.begin(), buf.begin() + n);
}

// The handshake message out of the TLS records the client wrote.
Bytes client_hello_message(const Bytes& records) {
  Bytes hs;
  for (size_t pos = 0; pos + 5 <= records.size();) {
    size_t len = (size_t{records[pos + 3]} << 8) | records[pos + 4];
    if (records[pos] != 0x16 || records.size() - pos - 5 < len) break;
    hs.insert(hs.end(), records.begin() + long(pos) + 5, records.begin() + long(pos + 5 + len));
    pos += 5 + len;
  }
  if (hs.size() < 4 || hs[0] != 0x01) throw std::runtime_error("the TLS client wrote no ClientHello");
  size_t len = (size_t{hs[1]} << 16) | (size_t{hs[2]} << 8) | hs[3];
  if (hs.size() - 4 < len) throw std::runtime_error("the ClientHello is cut short");
  hs.resize(4 + len);
  return hs;
}

Bytes make_client_hello(const Options& o, std::span<const uint8_t> scid) {
  Hello h;
  gnutls_certificate_credentials_t cred = nullptr;
  check(gnutls_certificate_allocate_credentials(&cred), "credentials");
  std::unique_ptr<std::remove_pointer_t<gnutls_certificate_credentials_t>, void (*)(gnutls_certificate_credentials_t)>
      cred_guard(cred, gnutls_certificate_free_credentials);
  check(gnutls_init(&h.session, GNUTLS_CLIENT), "gnutls_init");
  std::unique_ptr<std::remove_pointer_t<gnutls_session_t>, void (*)(gnutls_session_t)> session_guard(h.session,
                                                                                                     gnutls_deinit);
  const char* err = nullptr;
  check(gnutls_priority_set_direct(h.session, mavu_crypto::peer_priority().c_str(), &err), "priority");
  check(gnutls_credentials_set(h.session, GNUTLS_CRD_CERTIFICATE, cred), "credentials_set");
  if (!o.alpn.empty()) {
    std::vector<gnutls_datum_t> protos;
    for (const auto& a : o.alpn)
      protos.push_back({reinterpret_cast<unsigned char*>(const_cast<char*>(a.data())), static_cast<unsigned>(a.size())});
    check(gnutls_alpn_set_protocols(h.session, protos.data(), static_cast<unsigned>(protos.size()), 0), "alpn");
  }
  if (o.params != Params::Missing) {
    if (o.params == Params::Garbage) {
      // initial_max_data whose value claims 63 bytes and brings 5.
      h.ext_data = {0x04, 0x3f};
      auto tail = random_bytes(5);
      h.ext_data.insert(h.ext_data.end(), tail.begin(), tail.end());
    } else {
      h.ext_data = encoded_params(scid);
    }
    int type = o.params == Params::OtherType ? kOtherExt : kTransportParamsExt;
    gnutls_session_set_ptr(h.session, &h);
    check(gnutls_session_ext_register(h.session, "quic_transport_parameters", type, GNUTLS_EXT_TLS, ext_recv, ext_send,
                                      nullptr, nullptr, nullptr,
                                      GNUTLS_EXT_FLAG_TLS | GNUTLS_EXT_FLAG_CLIENT_HELLO | GNUTLS_EXT_FLAG_EE),
          "ext_register");
  }
  gnutls_transport_set_ptr(h.session, &h);
  gnutls_transport_set_push_function(h.session, push);
  gnutls_transport_set_pull_function(h.session, pull);
  int rc = gnutls_handshake(h.session);
  if (rc != GNUTLS_E_AGAIN) check(rc < 0 ? rc : GNUTLS_E_INTERNAL_ERROR, "handshake");
  return client_hello_message(h.out);
}

void put_crypto(Bytes& b, std::span<const uint8_t> hello, size_t from, size_t to) {
  b.push_back(0x06);
  put_varint(b, from);
  put_varint(b, to - from);
  b.insert(b.end(), hello.begin() + long(from), hello.begin() + long(to));
}

Bytes frames_for(const Bytes& hello, bool junk) {
  Bytes f;
  size_t n = hello.size();
  if (!junk || n < 4) {
    put_crypto(f, hello, 0, n);
    return f;
  }
  size_t a = 1 + random_below(n / 2);
  size_t b = a + 1 + random_below(n - a - 1);
  f.push_back(0x01);  // PING
  put_crypto(f, hello, b, n);
  f.insert(f.end(), 1 + random_below(16), 0x00);  // a PADDING run
  put_crypto(f, hello, 0, a);
  f.push_back(0x01);
  put_crypto(f, hello, a, b);
  f.insert(f.end(), 1 + random_below(16), 0x00);
  put_crypto(f, hello, a / 2, std::min(n, a + (b - a) / 2 + 1));  // sent again, overlapping both sides of a
  f.push_back(0x01);
  return f;
}

Bytes cid_or_random(const std::optional<Bytes>& fixed, size_t len) {
  if (fixed) {
    if (fixed->size() > kMaxCid) throw std::invalid_argument("connection ID longer than 20 bytes");
    return *fixed;
  }
  return random_bytes(len);
}

}  // namespace

namespace {

Initial protect(const Options& o, const std::function<Bytes(const Bytes& scid)>& crypto) {
  if (!o.dcid && (o.dcid_len < 8 || o.dcid_len > kMaxCid))
    throw std::invalid_argument("a client's first DCID has 8 to 20 bytes");
  Initial out;
  out.dcid = cid_or_random(o.dcid, o.dcid_len);
  out.scid = cid_or_random(o.scid, o.empty_scid ? 0 : 8);
  Bytes payload = frames_for(crypto(out.scid), o.junk_frames);

  Bytes hdr = {static_cast<uint8_t>(0xc0 | (kPnLen - 1)), 0, 0, 0, kVersion1};
  hdr.push_back(static_cast<uint8_t>(out.dcid.size()));
  hdr.insert(hdr.end(), out.dcid.begin(), out.dcid.end());
  hdr.push_back(static_cast<uint8_t>(out.scid.size()));
  hdr.insert(hdr.end(), out.scid.begin(), out.scid.end());
  put_varint(hdr, o.token.size());
  hdr.insert(hdr.end(), o.token.begin(), o.token.end());
  // The Length field is written on 2 bytes at least, so padding never changes its size.
  size_t length_len = payload.size() + kPnLen + kTagLen < 16384 ? 2 : 4;
  size_t total = hdr.size() + length_len + kPnLen + payload.size() + kTagLen;
  if (total < kMinDatagram) payload.resize(payload.size() + kMinDatagram - total, 0x00);
  put_varint(hdr, kPnLen + payload.size() + kTagLen, length_len);
  size_t pn_offset = hdr.size();
  const uint64_t pn = 0;
  for (size_t i = 0; i < kPnLen; ++i) hdr.push_back(static_cast<uint8_t>(pn >> (8 * (kPnLen - 1 - i))));

  Keys k = client_initial_keys(out.dcid);
  Bytes sealed = seal(k.key, nonce_for(k.iv, pn), hdr, payload);
  out.packet = hdr;
  out.packet.insert(out.packet.end(), sealed.begin(), sealed.end());
  auto mask = hp_mask(k.hp, std::span(out.packet).subspan(pn_offset + 4, 16));
  out.packet[0] ^= mask[0] & 0x0f;
  for (size_t i = 0; i < kPnLen; ++i) out.packet[pn_offset + i] ^= mask[1 + i];
  return out;
}

}  // namespace

Initial make_client_initial(const Options& o) {
  return protect(o, [&](const Bytes& scid) { return make_client_hello(o, scid); });
}

Bytes client_hello(const Options& o, std::span<const uint8_t> scid) { return make_client_hello(o, scid); }

Initial protect_client_initial(std::span<const uint8_t> crypto, const Options& o) {
  return protect(o, [&](const Bytes&) { return Bytes(crypto.begin(), crypto.end()); });
}

std::optional<Opened> open_client_initial(std::span<const uint8_t> p) {
  if (p.size() < 7 || (p[0] & 0x80) == 0 || (p[0] & 0x30) != 0) return std::nullopt;
  Opened o;
  o.version = (uint32_t{p[1]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 8) | p[4];
  size_t pos = 5;
  auto take = [&](size_t n, Bytes& to) {
    if (p.size() - pos < n) return false;
    to.assign(p.begin() + long(pos), p.begin() + long(pos + n));
    pos += n;
    return true;
  };
  size_t dlen = p[pos++];
  if (dlen > kMaxCid || !take(dlen, o.dcid) || pos >= p.size()) return std::nullopt;
  size_t slen = p[pos++];
  uint64_t tlen = 0, length = 0;
  if (slen > kMaxCid || !take(slen, o.scid) || !get_varint(p, pos, tlen) || tlen > p.size() || !take(tlen, o.token) ||
      !get_varint(p, pos, length) || length > p.size() - pos || length < 4 + 16)
    return std::nullopt;
  size_t pn_offset = pos;
  Keys k = client_initial_keys(o.dcid);
  auto mask = hp_mask(k.hp, p.subspan(pn_offset + 4, 16));
  Bytes hdr(p.begin(), p.begin() + long(pn_offset));
  hdr[0] ^= mask[0] & 0x0f;
  size_t pn_len = (hdr[0] & 0x03) + 1;
  for (size_t i = 0; i < pn_len; ++i) {
    hdr.push_back(p[pn_offset + i] ^ mask[1 + i]);
    o.packet_number = (o.packet_number << 8) | hdr.back();
  }
  auto plain = open(k.key, nonce_for(k.iv, o.packet_number), hdr,
                    p.subspan(pn_offset + pn_len, length - pn_len));
  if (!plain) return std::nullopt;
  o.first_byte = hdr[0];
  o.payload = std::move(*plain);
  return o;
}

std::optional<Bytes> crypto_stream(std::span<const uint8_t> f) {
  Bytes stream;
  std::vector<bool> have;
  size_t pos = 0;
  while (pos < f.size()) {
    uint64_t type = 0;
    if (!get_varint(f, pos, type)) return std::nullopt;
    if (type == 0x00 || type == 0x01) continue;
    uint64_t v = 0;
    if (type == 0x02 || type == 0x03) {
      uint64_t count = 0;
      // Largest, delay, range count, first range, then gap/length pairs.
      if (!get_varint(f, pos, v) || !get_varint(f, pos, v) || !get_varint(f, pos, count) || !get_varint(f, pos, v))
        return std::nullopt;
      for (uint64_t i = 0; i < 2 * count + (type == 0x03 ? 3 : 0); ++i)
        if (!get_varint(f, pos, v)) return std::nullopt;
      continue;
    }
    if (type != 0x06) return std::nullopt;
    uint64_t off = 0, len = 0;
    if (!get_varint(f, pos, off) || !get_varint(f, pos, len) || len > f.size() - pos || off > (1u << 24))
      return std::nullopt;
    if (stream.size() < off + len) {
      stream.resize(off + len);
      have.resize(off + len);
    }
    for (size_t i = 0; i < len; ++i) {
      if (have[off + i] && stream[off + i] != f[pos + i]) return std::nullopt;  // a range sent twice must agree
      stream[off + i] = f[pos + i];
      have[off + i] = true;
    }
    pos += len;
  }
  if (std::find(have.begin(), have.end(), false) != have.end()) return std::nullopt;
  return stream;
}

std::optional<std::vector<std::pair<uint16_t, Bytes>>> client_hello_extensions(std::span<const uint8_t> h) {
  if (h.size() < 4 || h[0] != 0x01) return std::nullopt;
  size_t len = (size_t{h[1]} << 16) | (size_t{h[2]} << 8) | h[3];
  if (h.size() - 4 != len) return std::nullopt;
  size_t pos = 4 + 2 + 32;  // legacy_version, random
  auto skip = [&](size_t width) {
    if (h.size() - std::min(pos, h.size()) < width) return false;
    size_t n = 0;
    for (size_t i = 0; i < width; ++i) n = (n << 8) | h[pos + i];
    pos += width;
    if (h.size() - pos < n) return false;
    pos += n;
    return true;
  };
  if (pos > h.size() || !skip(1) || !skip(2) || !skip(1)) return std::nullopt;  // session id, suites, compression
  if (h.size() - pos < 2) return std::nullopt;
  size_t ext_len = (size_t{h[pos]} << 8) | h[pos + 1];
  pos += 2;
  if (h.size() - pos != ext_len) return std::nullopt;
  std::vector<std::pair<uint16_t, Bytes>> out;
  while (pos < h.size()) {
    if (h.size() - pos < 4) return std::nullopt;
    uint16_t type = static_cast<uint16_t>((h[pos] << 8) | h[pos + 1]);
    size_t n = (size_t{h[pos + 2]} << 8) | h[pos + 3];
    pos += 4;
    if (h.size() - pos < n) return std::nullopt;
    out.emplace_back(type, Bytes(h.begin() + long(pos), h.begin() + long(pos + n)));
    pos += n;
  }
  return out;
}

std::optional<Retry> parse_retry(std::span<const uint8_t> d, std::span<const uint8_t> original_dcid) {
  if (original_dcid.size() > kMaxCid || d.size() < 7 + kTagLen) return std::nullopt;
  if ((d[0] & 0x80) == 0 || (d[0] & 0x30) != 0x30) return std::nullopt;
  uint32_t version = (uint32_t{d[1]} << 24) | (uint32_t{d[2]} << 16) | (uint32_t{d[3]} << 8) | d[4];
  if (version != kVersion1) return std::nullopt;
  size_t end = d.size() - kTagLen;
  Retry r;
  size_t pos = 5;
  auto cid = [&](Bytes& to) {
    if (pos >= end) return false;
    size_t n = d[pos++];
    if (n > kMaxCid || end - pos < n) return false;
    to.assign(d.begin() + long(pos), d.begin() + long(pos + n));
    pos += n;
    return true;
  };
  if (!cid(r.dcid) || !cid(r.scid) || pos >= end) return std::nullopt;  // a Retry without a token is void
  r.token.assign(d.begin() + long(pos), d.begin() + long(end));

  Bytes pseudo = {static_cast<uint8_t>(original_dcid.size())};
  pseudo.insert(pseudo.end(), original_dcid.begin(), original_dcid.end());
  pseudo.insert(pseudo.end(), d.begin(), d.begin() + long(end));
  Bytes tag = seal(kRetryKey, kRetryNonce, pseudo, {});
  if (CRYPTO_memcmp(tag.data(), d.data() + end, kTagLen) != 0) return std::nullopt;
  return r;
}

}  // namespace mavu_testing::quic_initial

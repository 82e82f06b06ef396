/*
 * Builds and reads STUN messages, frames TURN channel data and splits STUN and TURN server
 * addresses. A message starts in make, which draws the transaction id, gathers attributes and is
 * turned into bytes by encode; decode does the reverse after checking the whole datagram.
 * Addresses are masked with the cookie and the transaction id, so the id must be final before an
 * address is added and must be the same when it is read. Malformed datagrams, addresses and server
 * texts give an empty optional instead of an exception.
 */
#include "mavu_net/stun.hpp"

#include <algorithm>
#include <cstring>

#include "mavu_crypto/identity.hpp"

namespace mavu_net::stun {
namespace {

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
void put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

// The 16 bytes an IPv6 address is XORed with: the cookie, then the transaction id.
std::array<uint8_t, 16> xor_pad(const TransactionId& tid) {
  std::array<uint8_t, 16> pad{};
  pad[0] = 0x21, pad[1] = 0x12, pad[2] = 0xA4, pad[3] = 0x42;
  std::copy(tid.begin(), tid.end(), pad.begin() + 4);
  return pad;
}

// Walks the attribute area without allocating; calls f(type, value) for each.
// False when an attribute overruns the declared area or there are too many.
template <class F>
bool walk(std::span<const uint8_t> area, F&& f) {
  // `off` stays a multiple of four, and fewer than four bytes left at the end are ignored.
  size_t off = 0;
  size_t count = 0;
  while (off + 4 <= area.size()) {
    uint16_t type = be16(&area[off]);
    size_t n = be16(&area[off + 2]);
    if (off + 4 + n > area.size()) return false;
    if (++count > kMaxAttributes) return false;
    f(type, area.subspan(off + 4, n));
    // Skips the value and its padding: a 5-byte value at offset 0 moves to 12. If the last padding
    // is absent, `off` passes the end and the loop stops, so such a message is still accepted.
    off = (off + 4 + n + 3) & ~size_t{3};
  }
  return true;
}

}  // namespace

// The class bits sit inside the method bits on the wire, at 0x0010 and 0x0100, so the upper method
// bits move up around them. Method 0x0012 with class 0x0100 gives 0x0122. `cls` must already have
// its bits in those places.
uint16_t message_type(uint16_t method, uint16_t cls) {
  return static_cast<uint16_t>(((method & 0x0F80) << 2) | ((method & 0x0070) << 1) | (method & 0x000F) |
                               (cls & 0x0110));
}

Message Message::make(uint16_t method, uint16_t cls) {
  Message m;
  m.method = method;
  m.cls = cls;
  auto r = mavu_crypto::random_bytes(m.transaction_id.size());
  std::copy(r.begin(), r.end(), m.transaction_id.begin());
  return m;
}

Message& Message::add_xor_addr(uint16_t type, const SocketAddr& addr) {
  std::vector<uint8_t> v;
  // The port is masked with the upper half of the cookie, 0x2112: port 3478 is 0x0D96 and is sent
  // as 0x2C84.
  uint16_t port = addr.port() ^ static_cast<uint16_t>(kMagicCookie >> 16);
  if (addr.is_v4()) {
    v.reserve(8);
    v = {0, 1, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
    auto ip = addr.ip4();
    auto pad = xor_pad(transaction_id);
    // IPv4 uses just the first four bytes of the pad, which are the cookie; IPv6 also takes in the
    // transaction id.
    for (size_t i = 0; i < 4; ++i) v.push_back(ip[i] ^ pad[i]);
  } else {
    v.reserve(20);
    v = {0, 2, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
    auto ip = addr.ip6();
    auto pad = xor_pad(transaction_id);
    for (size_t i = 0; i < 16; ++i) v.push_back(ip[i] ^ pad[i]);
  }
  attributes.push_back({type, std::move(v)});
  return *this;
}

// The length field holds the size without padding: a 5-byte value is written with length 5 and
// three zero bytes after it. The padding goes by the size of the whole buffer, so `buf` must begin
// at the start of the message.
void push_attr(std::vector<uint8_t>& buf, uint16_t type, std::span<const uint8_t> value) {
  put16(buf, type);
  put16(buf, static_cast<uint16_t>(value.size()));
  buf.insert(buf.end(), value.begin(), value.end());
  while (buf.size() % 4 != 0) buf.push_back(0);
}

std::vector<uint8_t> Message::encode() const {
  size_t total = kHeaderLen;
  for (const auto& a : attributes) total += 4 + ((a.value.size() + 3) & ~size_t{3});
  std::vector<uint8_t> b;
  b.reserve(total);
  put16(b, message_type(method, cls));
  // A placeholder, filled in once the attributes are written; the final value leaves out the
  // 20-byte header.
  put16(b, 0);
  b.insert(b.end(), {0x21, 0x12, 0xA4, 0x42});
  b.insert(b.end(), transaction_id.begin(), transaction_id.end());
  for (const auto& a : attributes) push_attr(b, a.type, a.value);
  uint16_t len = static_cast<uint16_t>(b.size() - kHeaderLen);
  b[2] = static_cast<uint8_t>(len >> 8);
  b[3] = static_cast<uint8_t>(len);
  return b;
}

std::optional<Message> Message::decode(std::span<const uint8_t> d) {
  // The size test comes first because the others read fixed offsets. A first byte of 0x40 or more
  // has one of the top two bits set, which are zero in STUN.
  if (d.size() < kHeaderLen || d[0] >= 0x40 || be32(&d[4]) != kMagicCookie) return std::nullopt;
  size_t declared = be16(&d[2]);
  // Bytes beyond the declared length are tolerated and not looked at.
  if (kHeaderLen + declared > d.size()) return std::nullopt;
  auto area = d.subspan(kHeaderLen, declared);
  // A first pass checks the bounds and counts, so that nothing is allocated
  // for a datagram that is refused.
  size_t count = 0;
  if (!walk(area, [&](uint16_t, std::span<const uint8_t>) { ++count; })) return std::nullopt;

  Message m;
  uint16_t type = be16(&d[0]);
  // Reverses message_type by closing the gaps left by the two class bits: 0x0122 gives method
  // 0x0012 and class 0x0100.
  m.method = static_cast<uint16_t>((type & 0x000F) | ((type & 0x00E0) >> 1) | ((type & 0x3E00) >> 2));
  m.cls = type & 0x0110;
  std::copy(d.begin() + 8, d.begin() + 20, m.transaction_id.begin());
  m.attributes.reserve(count);
  // The result can be ignored because the same area has already passed this walk.
  walk(area, [&](uint16_t t, std::span<const uint8_t> v) {
    m.attributes.push_back({t, std::vector<uint8_t>(v.begin(), v.end())});
  });
  return m;
}

// Looks only at the first attribute of this type; if it is too short or of an unknown family,
// later ones are not tried.
std::optional<SocketAddr> Message::xor_addr(uint16_t type) const {
  auto it = std::find_if(attributes.begin(), attributes.end(), [&](const Attribute& a) { return a.type == type; });
  if (it == attributes.end()) return std::nullopt;
  const auto& v = it->value;
  if (v.size() < 8) return std::nullopt;
  bool plain = type == kMappedAddress;
  auto pad = xor_pad(transaction_id);
  // MAPPED-ADDRESS is sent unmasked, and XOR with zeros changes nothing, so both kinds share the
  // code below.
  if (plain) pad.fill(0);
  uint16_t port = be16(&v[2]) ^ static_cast<uint16_t>(be16(&pad[0]));
  if (v[1] == 1) {
    std::array<uint8_t, 4> ip{};
    for (size_t i = 0; i < 4; ++i) ip[i] = v[4 + i] ^ pad[i];
    return SocketAddr::v4(ip, port);
  }
  if (v[1] == 2 && v.size() >= 20) {
    std::array<uint8_t, 16> ip{};
    for (size_t i = 0; i < 16; ++i) ip[i] = v[4 + i] ^ pad[i];
    return SocketAddr::v6(ip, port);
  }
  return std::nullopt;
}

std::optional<SocketAddr> Message::mapped_addr() const {
  // The plain attribute is the fallback both when the masked one is missing and when it cannot be
  // read.
  if (auto a = xor_addr(kXorMappedAddress)) return a;
  return xor_addr(kMappedAddress);
}

// Clearing keeps the capacity, so a reused `out` need not allocate again. `data` must not point
// into `out`. No padding is added after the data.
void encode_channel_data(uint16_t channel, std::span<const uint8_t> data, std::vector<uint8_t>& out) {
  out.clear();
  put16(out, channel);
  put16(out, static_cast<uint16_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}

namespace {
std::optional<uint16_t> parse_port(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
    if (v > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(v);
}
}  // namespace

// The scheme is optional: in "example.org:3478" the part before the colon is no known scheme, so
// the whole text is read as a stun address. "turns:example.org" gives port 5349 without UDP, and
// "turn:example.org?transport=tcp" gives 3478 without UDP.
std::optional<ServerUrl> parse_url(std::string_view text) {
  std::string_view scheme = "stun";
  std::string_view rest = text;
  if (auto colon = text.find(':'); colon != std::string_view::npos) {
    auto s = text.substr(0, colon);
    if (s == "stun" || s == "turn" || s == "stuns" || s == "turns") {
      scheme = s;
      rest = text.substr(colon + 1);
    }
  }
  std::string_view hostport = rest;
  std::string_view query;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    hostport = rest.substr(0, q);
    query = rest.substr(q + 1);
  }
  bool secure = scheme.back() == 's';
  ServerUrl out;
  out.udp = !secure && query.find("transport=tcp") == std::string_view::npos;
  std::string_view host = hostport;
  out.port = secure ? 5349 : 3478;
  // A ']' after the last colon means that colon belongs to the address: "[::1]" keeps the default
  // port, while "[::1]:5000" is split.
  if (auto c = hostport.rfind(':'); c != std::string_view::npos && c > 0 &&
                                    hostport.substr(c + 1).find(']') == std::string_view::npos) {
    auto port = parse_port(hostport.substr(c + 1));
    if (!port) return std::nullopt;
    out.port = *port;
    host = hostport.substr(0, c);
  }
  auto first = host.find_first_not_of("[]");
  // An empty host, or one of brackets alone, still returns a result with an empty host name.
  if (first == std::string_view::npos) {
    host = {};
  } else {
    host = host.substr(first, host.find_last_not_of("[]") - first + 1);
  }
  out.host = std::string(host);
  return out;
}

}  // namespace mavu_net::stun

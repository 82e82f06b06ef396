/*
 * Turns four kinds of small datagram into bytes and back, each starting with the magic bytes and a
 * type byte from 1 to 4. Encoding builds the header, then appends the fields in order; the readers
 * check size, magic and type first, then pick the fields at fixed offsets. Both directions must
 * agree on order and width, since no field carries a tag or length of its own.
 */
#include "mavu_net/raw.hpp"

#include <algorithm>

namespace mavu_net::raw {

namespace {

template <class U>
void put(std::vector<uint8_t>& out, U v) {
  // Lowest byte first whatever the host's byte order: 0x1234 as uint16_t goes out as 34 12. The
  // width follows the field's type, so changing that type changes the format.
  for (size_t i = 0; i < sizeof(U); ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

template <class U>
U get(std::span<const uint8_t> d, size_t at) {
  U v = 0;
  for (size_t i = 0; i < sizeof(U); ++i) v |= static_cast<U>(static_cast<U>(d[at + i]) << (8 * i));
  return v;
}

std::vector<uint8_t> head(uint8_t type, size_t len) {
  std::vector<uint8_t> out;
  out.reserve(len);
  out.insert(out.end(), kMagic.begin(), kMagic.end());
  out.push_back(type);
  return out;
}

bool is_type(std::span<const uint8_t> d, uint8_t type, size_t len) {
  // The size test keeps the readers' fixed offsets inside the buffer. Longer datagrams pass, and
  // their extra bytes are ignored.
  return d.size() >= len && type_of(d) == type;
}

}  // namespace

std::string_view role_text(uint8_t role) { return role == 1 ? "Controller" : "Host"; }

bool peer_role_ok(uint8_t role, Role own) {
  // The two ends must differ: with `own` equal to 1 only 2 passes, and 0 or 3 never does.
  return (role == 1 || role == 2) && role != static_cast<uint8_t>(own);
}

std::vector<uint8_t> encode(const RawDatagram& d) {
  return std::visit(
      [](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        std::vector<uint8_t> out;
        if constexpr (std::is_same_v<T, PunchPacket>) {
          out = head(1, kPunchLen);
          put(out, v.session);
          out.push_back(v.role);
        } else if constexpr (std::is_same_v<T, RelayPunch>) {
          out = head(2, kRelayPunchLen);
          out.insert(out.end(), v.relay_token.begin(), v.relay_token.end());
          out.push_back(v.role);
        } else if constexpr (std::is_same_v<T, Token>) {
          out = head(3, kTokenLen);
          out.insert(out.end(), v.token.begin(), v.token.end());
        } else {
          out = head(4, kProbeLen);
          put(out, v.attempt);
          put(out, v.side);
          put(out, v.echo);
          out.push_back(v.answer);
          out.push_back(v.role);
          put(out, v.tag);
        }
        return out;
      },
      d);
}

std::optional<uint8_t> type_of(std::span<const uint8_t> d) {
  if (d.size() < 4 || !std::equal(kMagic.begin(), kMagic.end(), d.begin())) return std::nullopt;
  return d[3];
}

std::optional<PunchPacket> read_punch(std::span<const uint8_t> d) {
  if (!is_type(d, 1, kPunchLen)) return std::nullopt;
  return PunchPacket{get<uint64_t>(d, 4), d[12]};
}

std::optional<RelayPunch> read_relay_punch(std::span<const uint8_t> d) {
  if (!is_type(d, 2, kRelayPunchLen)) return std::nullopt;
  RelayPunch p;
  std::copy_n(d.begin() + 4, 32, p.relay_token.begin());
  p.role = d[36];
  return p;
}

std::optional<Token> read_token(std::span<const uint8_t> d) {
  if (!is_type(d, 3, kTokenLen)) return std::nullopt;
  Token t;
  std::copy_n(d.begin() + 4, 32, t.token.begin());
  return t;
}

std::optional<PathProbe> read_probe(std::span<const uint8_t> d) {
  if (!is_type(d, 4, kProbeLen)) return std::nullopt;
  // Offsets mirror encode: attempt at 4, side at 8, echo at 10, two single bytes, then the tag at
  // 14 to 21.
  return PathProbe{get<uint32_t>(d, 4), get<uint16_t>(d, 8), get<uint16_t>(d, 10), d[12], d[13],
                   get<uint64_t>(d, 14)};
}

}  // namespace mavu_net::raw

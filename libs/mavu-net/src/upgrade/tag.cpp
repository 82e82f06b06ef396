/*
 * Derives a keyed 64-bit tag from the fields of a probe and chooses which peer addresses to aim
 * at. Candidates go through mux::canonical before they are filtered or compared.
 * resolve_peer_public yields at most one IPv4 address, which fits the extra target that
 * punch_targets adds after the candidates. No state is kept between calls.
 */
#include <gnutls/crypto.h>

#include <cstring>

#include "mavu_net/mux.hpp"
#include "mavu_net/upgrade.hpp"

namespace mavu_net::upgrade {

// Shifts lay the integers out low byte first, so hosts of either byte order get the same tag: side
// 0x1234 is stored as 0x34, 0x12.
uint64_t tag(const Key& key, uint32_t attempt, uint16_t side, uint16_t echo, bool answer, uint8_t role) {
  uint8_t msg[20];
  std::memcpy(msg, "mavu probe", 10);
  for (int i = 0; i < 4; ++i) msg[10 + i] = static_cast<uint8_t>(attempt >> (8 * i));
  msg[14] = static_cast<uint8_t>(side);
  msg[15] = static_cast<uint8_t>(side >> 8);
  msg[16] = static_cast<uint8_t>(echo);
  msg[17] = static_cast<uint8_t>(echo >> 8);
  msg[18] = answer ? 1 : 0;
  msg[19] = role;
  uint8_t mac[20];
  if (gnutls_hmac_fast(GNUTLS_MAC_SHA1, key.data(), key.size(), msg, sizeof msg, mac) != 0) std::abort();
  uint64_t t = 0;
  // Only the first 8 of the 20 digest bytes make up the tag.
  for (int i = 0; i < 8; ++i) t |= static_cast<uint64_t>(mac[i]) << (8 * i);
  return t;
}

namespace {

bool private_v4(const std::array<uint8_t, 4>& ip) {
  // The masks match ranges: 0xF0 covers 172.16 to 172.31, and 0xC0 covers 100.64 to 100.127.
  return ip[0] == 10 || ip[0] == 127 || (ip[0] == 172 && (ip[1] & 0xF0) == 16) ||
         (ip[0] == 192 && ip[1] == 168) || (ip[0] == 169 && ip[1] == 254) ||
         (ip[0] == 100 && (ip[1] & 0xC0) == 64);
}

}  // namespace

bool only_allows(const SocketAddr& addr, const mavu_base::Env& env) {
  if (env.get("MAVU_ONLY") != "srflx") return true;
  auto v4 = addr.as_ip4();
  if (!v4) return false;
  return !private_v4(*v4);
}

bool punchable(const SocketAddr& a) {
  if (auto v4 = a.as_ip4()) {
    const auto& ip = *v4;
    if (ip == std::array<uint8_t, 4>{0, 0, 0, 0}) return false;
    if (ip == std::array<uint8_t, 4>{255, 255, 255, 255}) return false;
    if (ip[0] >= 224 && ip[0] <= 239) return false;
    return a.port() != 0;
  }
  auto ip = a.ip6();
  if (ip == std::array<uint8_t, 16>{}) return false;
  if (ip[0] == 0xFF) return false;
  return a.port() != 0;
}

std::optional<SocketAddr> resolve_peer_public(const std::optional<SocketAddr>& hello_public,
                                              std::span<const SocketAddr> peer_addrs) {
  if (hello_public) {
    SocketAddr p = mux::canonical(*hello_public);
    if (p.is_v4())
      for (const auto& c : peer_addrs) {
        SocketAddr cc = mux::canonical(c);
        if (cc.is_v4() && cc.ip4() == p.ip4()) return p;
      }
  }
  for (const auto& c : peer_addrs) {
    SocketAddr cc = mux::canonical(c);
    if (!cc.is_v4()) continue;
    auto ip = cc.ip4();
    if (ip == std::array<uint8_t, 4>{0, 0, 0, 0} || private_v4(ip)) continue;
    return cc;
  }
  return std::nullopt;
}

std::vector<SocketAddr> punch_targets(std::span<const SocketAddr> peer_addrs,
                                      const std::optional<SocketAddr>& peer_public, bool no_ipv6,
                                      const mavu_base::Env& env) {
  std::vector<SocketAddr> out;
  auto add = [&](const SocketAddr& a) {
    if (out.size() >= kMaxTargets || !punchable(a)) return;
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  };
  for (const auto& c : peer_addrs) {
    SocketAddr cc = mux::canonical(c);
    if (cc.is_v6() && no_ipv6) continue;
    if (!only_allows(cc, env)) continue;
    add(cc);
  }
  if (peer_public) add(mux::canonical(*peer_public));
  return out;
}

}  // namespace mavu_net::upgrade

// The local IPv4 networks and the gateways to ask for each: the parts that
// do not depend on how routes and interfaces are read.
#include <algorithm>
#include <cctype>
#include <charconv>

#include "mavu_net/portmap.hpp"

namespace mavu_net::portmap {

std::string format_ip(const Ip4& ip) {
  return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
         std::to_string(ip[3]);
}

std::string Endpoint4::to_string() const { return format_ip(ip) + ":" + std::to_string(port); }

// Accepts exactly four decimal parts with dots between them and nothing before or after. Each
// round consumes its part from the front of text, so anything left at the end makes the input
// invalid.
std::optional<Ip4> parse_ip(std::string_view text) {
  if (text.size() > 15) return std::nullopt;
  Ip4 out{};
  for (size_t part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0 || digits > 3 || (digits > 1 && text[0] == '0')) return std::nullopt;
    unsigned v = 0;
    std::from_chars(text.data(), text.data() + digits, v);
    if (v > 255) return std::nullopt;
    out[part] = static_cast<uint8_t>(v);
    text.remove_prefix(digits);
  }
  if (!text.empty()) return std::nullopt;
  return out;
}

bool is_private(const Ip4& ip) {
  // The mask keeps the upper four bits of the second byte, which covers 172.16 to 172.31: 20 &
  // 0xF0 is 16, but 32 & 0xF0 is 32.
  return ip[0] == 10 || (ip[0] == 172 && (ip[1] & 0xF0) == 16) || (ip[0] == 192 && ip[1] == 168);
}

std::string_view name(Proto p) {
  switch (p) {
    case Proto::Pcp:
      return "Pcp";
    case Proto::NatPmp:
      return "NatPmp";
    case Proto::Upnp:
      return "Upnp";
  }
  return "?";
}

std::vector<Ip4> netstat_gateways(std::string_view output) {
  std::vector<Ip4> out;
  while (!output.empty()) {
    size_t eol = output.find('\n');
    std::string_view line = output.substr(0, eol);
    // A last line without a newline is still read, and then ends the loop.
    output = eol == std::string_view::npos ? std::string_view() : output.substr(eol + 1);
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      size_t start = i;
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      if (i > start) words.push_back(line.substr(start, i - start));
    }
    std::optional<Ip4> gw;
    if (words.size() >= 2 && words[0] == "default")
      gw = parse_ip(words[1]);
    else if (words.size() >= 3 && words[0] == "0.0.0.0" && words[1] == "0.0.0.0")
      gw = parse_ip(words[2]);
    if (gw) out.push_back(*gw);
  }
  return out;
}

namespace {

Ip4 masked(const Ip4& a, const Ip4& mask) { return Ip4{uint8_t(a[0] & mask[0]), uint8_t(a[1] & mask[1]), uint8_t(a[2] & mask[2]), uint8_t(a[3] & mask[3])}; }

bool contains(const std::vector<Ip4>& list, const Ip4& a) { return std::find(list.begin(), list.end(), a) != list.end(); }

}  // namespace

std::vector<LocalNetwork> local_networks(const std::vector<Ip4>& default_gateways,
                                         const std::optional<std::vector<InterfaceAddr>>& interfaces) {
  std::vector<Ip4> routes;
  for (const Ip4& g : default_gateways)
    if (is_private(g) && !contains(routes, g)) routes.push_back(g);
  std::vector<LocalNetwork> out;
  // Interfaces that could not be read give an empty list, the same as a machine without private
  // addresses.
  if (!interfaces) return out;
  std::vector<Ip4> taken;
  for (const InterfaceAddr& itf : *interfaces) {
    const Ip4& a = itf.address;
    // An address seen on an earlier interface is not listed twice; the first interface's netmask
    // counts.
    if (a[0] == 127 || !is_private(a) || contains(taken, a)) continue;
    taken.push_back(a);
    Ip4 net = masked(a, itf.netmask);
    LocalNetwork entry{a, {}};
    for (const Ip4& g : routes)
      if (masked(g, itf.netmask) == net) entry.gateways.push_back(g);
    Ip4 guess = net;
    guess[3] |= 1;
    if (guess != a && !contains(entry.gateways, guess)) entry.gateways.push_back(guess);
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<LocalNetwork> local_networks(NetworkSource& source) {
  std::vector<Ip4> gateways = source.default_gateways();
  return local_networks(gateways, source.interfaces());
}

std::vector<LocalNetwork> local_networks() { return local_networks(NetworkSource::system()); }

}  // namespace mavu_net::portmap

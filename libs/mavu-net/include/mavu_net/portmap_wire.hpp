#pragma once
// The pure parts of router port mapping, the ones that read what a router
// sends: the PCP and NAT-PMP formats, the SSDP answer, the HTTP answer and
// the few XML elements of UPnP descriptions and SOAP answers. No sockets, so
// the fuzz configuration builds them.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mavu_net::portmap {

using Ip4 = std::array<uint8_t, 4>;
using Nonce = std::array<uint8_t, 12>;
using Bytes = std::vector<uint8_t>;

// The router's PCP and NAT-PMP port.
inline constexpr uint16_t kServerPort = 5351;

// How a UPnP mapping is added and deleted again.
struct UpnpControl {
  std::string control_url;
  std::string service;
  friend bool operator==(const UpnpControl&, const UpnpControl&) = default;
};

// ---------------------------------------------------------------- PCP and NAT-PMP

// The 60-byte PCP MAP request (UDP, IPv4-mapped addresses, no options).
Bytes pcp_request(const Ip4& local, uint16_t internal_port, uint16_t suggested_port,
                  std::chrono::seconds lifetime, const Nonce& nonce);

struct PcpAnswer {
  Ip4 external{};
  uint16_t port = 0;
  uint32_t lifetime = 0;
  friend bool operator==(const PcpAnswer&, const PcpAnswer&) = default;
};
// Checks a PCP MAP answer against the nonce sent; throws mavu_base::Error
// with "PCP: ..." texts.
PcpAnswer pcp_response(std::span<const uint8_t> answer, const Nonce& nonce);

// NAT-PMP: the 2-byte external-address request and the 12-byte UDP mapping
// request, and their answers' checks (throwing "NAT-PMP: ..." errors).
Bytes pmp_address_request();
Bytes pmp_mapping_request(uint16_t internal_port, uint16_t suggested_port, std::chrono::seconds lifetime);
Ip4 pmp_address_response(std::span<const uint8_t> answer);
struct PmpAnswer {
  uint16_t port = 0;
  uint32_t lifetime = 0;
  friend bool operator==(const PmpAnswer&, const PmpAnswer&) = default;
};
PmpAnswer pmp_mapping_response(std::span<const uint8_t> answer);

// ---------------------------------------------------------------- UPnP IGD

// An HTTP answer longer than this (head and body) is refused.
inline constexpr std::size_t kHttpAnswerLimit = 256 * 1024;

// The WAN connection services, best first.
inline constexpr std::string_view kUpnpServices[] = {
    "urn:schemas-upnp-org:service:WANIPConnection:2",
    "urn:schemas-upnp-org:service:WANIPConnection:1",
    "urn:schemas-upnp-org:service:WANPPPConnection:1",
};

// The trimmed text of the first element named `name` (any namespace prefix,
// no attributes); nullopt when there is none or it is not closed.
std::optional<std::string> tag_text(std::string_view text, std::string_view name);

// An HTTP answer split at its first blank line (invalid UTF-8 read as
// U+FFFD): the status is the second white-space-separated word of the head,
// empty when there is none; the body is empty without a blank line.
struct HttpAnswer {
  std::string status;
  std::string body;
  friend bool operator==(const HttpAnswer&, const HttpAnswer&) = default;
};
HttpAnswer http_answer(std::string_view raw);

// The M-SEARCH datagram for InternetGatewayDevice:1 (137 bytes).
std::string ssdp_search_datagram();
// The location of one SSDP answer; nullopt when it has no location line.
std::optional<std::string> ssdp_location(std::string_view answer);

// The WAN connection service of a description and its control URL as
// written there; nullopt when none of kUpnpServices has one.
std::optional<UpnpControl> pick_service(std::string_view description);
// A control URL made absolute against the location's host part.
std::string absolute_control_url(std::string_view location, std::string_view control_url);

}  // namespace mavu_net::portmap

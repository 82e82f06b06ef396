#pragma once
// The pure pieces of the routes: the errors of the resolvers and connectors,
// the HTTP CONNECT request and the check of its reply, the DNS query and the
// reading of its answers, the fake-address test. No sockets and no Asio, so
// the fuzzers build them on their own (target mavu_route_wire).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mavu_base/error.hpp"
#include "mavu_net/addr.hpp"

namespace mavu_net::route {

// Errors of the resolvers and connectors. The kind lets callers map a
// failure (to an HTTP client's error, a retry decision) without reading text.

enum class IoKind {
  other,
  timed_out,
  not_found,
  invalid_input,
  connection_refused,
  unexpected_eof,
};

class IoError : public mavu_base::Error {
 public:
  IoError(IoKind kind, std::string message) : Error(std::move(message)), kind_(kind) {}
  // An operating-system error: strerror's text, the kind from the code.
  static IoError from_errno(int code);
  IoKind kind() const noexcept { return kind_; }
  int os_error() const noexcept { return os_error_; }  // 0 when not from the OS

 private:
  IoKind kind_;
  int os_error_ = 0;
};

// 198.18.0.0/15, also as an IPv4-mapped IPv6 address.
bool is_fake_ip(const SocketAddr& ip);

// "[::1]" -> "::1": every leading "[" and trailing "]" removed.
std::string_view bare(std::string_view text);

// The HTTP CONNECT exchange with a proxy.
std::string connect_request(std::string_view host, uint16_t port);
// Reads the reply header one byte at a time; a header is complete at
// "\r\n\r\n". More than 8192 bytes without it is refused.
class ProxyHeader {
 public:
  static constexpr size_t max_len = 8192;
  enum class Status { more, done, too_long };
  Status push(char byte);
  const std::string& bytes() const noexcept { return bytes_; }

 private:
  std::string bytes_;
};
// Checks the reply header: nothing, or IoError connection_refused "proxy said: {}".
void connect_reply(std::string_view header);

// The query for `host` (trailing dots removed) with `id`; throws IoError
// invalid_input "bad host name".
std::vector<uint8_t> dns_query(std::string_view host, uint16_t id, bool ipv6);
// The addresses of an answer to query `id` (port 0), in answer order, of the
// asked family and not fake; nullopt when the datagram is to be ignored
// (short, wrong id, no response bit, an error code, cut short).
std::optional<std::vector<SocketAddr>> dns_answer(const uint8_t* data, size_t len, uint16_t id, bool ipv6);

}  // namespace mavu_net::route

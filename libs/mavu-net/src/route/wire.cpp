// The pure pieces of the routes: error kinds, the CONNECT request and reply,
// the DNS query and answers, the fake-address test.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "mavu_base/utf8.hpp"
#include "mavu_net/route_wire.hpp"

namespace mavu_net::route {
namespace {

constexpr uint16_t type_a = 1;
constexpr uint16_t type_aaaa = 28;

// Reads two bytes in network order; the caller must have checked that both exist.
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Skips a name at `pos`; false when it runs past the end.
bool skip_name(const uint8_t* data, size_t len, size_t& pos) {
  for (;;) {
    // On success pos is at most len, which keeps the unsigned len - pos in dns_answer() from
    // wrapping.
    if (pos >= len) return false;
    uint8_t b = data[pos];
    if (b == 0) {
      pos += 1;
      return true;
    }
    // A compression pointer takes two bytes and ends the name. It is not followed, since just the
    // length matters here, so pointer loops cannot trap the parser.
    if (b >= 0xC0) {
      pos += 2;
      return pos <= len;
    }
    // The step may land past the end; the check at the top of the loop catches that.
    pos += 1 + static_cast<size_t>(b);
  }
}

}  // namespace

// EAGAIN and EINPROGRESS count as timeouts because Linux reports them when a socket timeout
// expires on a blocking call. The raw code is kept beside the kind.
IoError IoError::from_errno(int code) {
  IoKind kind = IoKind::other;
  switch (code) {
    case ETIMEDOUT:
    case EAGAIN:
    case EINPROGRESS:
      kind = IoKind::timed_out;
      break;
    case ECONNREFUSED:
      kind = IoKind::connection_refused;
      break;
    case EINVAL:
      kind = IoKind::invalid_input;
      break;
    default:
      break;
  }
  IoError e(kind, std::strerror(code));
  e.os_error_ = code;
  return e;
}

bool is_fake_ip(const SocketAddr& ip) {
  // An IPv4-mapped IPv6 address is judged by the IPv4 address it carries.
  auto v4 = ip.as_ip4();
  return v4 && (*v4)[0] == 198 && ((*v4)[1] & 0xFE) == 18;
}

// Strips brackets from both ends, matched or not, and returns a view into the caller's text, which
// must outlive it.
std::string_view bare(std::string_view text) {
  while (!text.empty() && text.front() == '[') text.remove_prefix(1);
  while (!text.empty() && text.back() == ']') text.remove_suffix(1);
  return text;
}

std::string connect_request(std::string_view host, uint16_t port) {
  std::string h(bare(host));
  // Brackets were removed first, so they are not doubled: "::1" and "[::1]" with port 443 both
  // give "[::1]:443".
  std::string authority = (h.find(':') != std::string::npos ? "[" + h + "]" : h) + ":" + std::to_string(port);
  return "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
}

ProxyHeader::Status ProxyHeader::push(char byte) {
  bytes_.push_back(byte);
  // Tested before the length limit, so a header completed by the byte that crosses the limit still
  // counts as done.
  if (bytes_.size() >= 4 && bytes_.compare(bytes_.size() - 4, 4, "\r\n\r\n") == 0) return Status::done;
  if (bytes_.size() > max_len) return Status::too_long;
  return Status::more;
}

namespace {

// Splits at Unicode white space.
std::vector<std::string_view> tokens(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    char32_t cp = 0;
    size_t n = mavu_base::utf8::decode(s, i, cp);
    // An undecodable byte is taken as one ordinary character, so the loop still advances.
    if (n == 0) n = 1, cp = 0xFFFD;
    if (mavu_base::utf8::is_white_space(cp)) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += n;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

}  // namespace

void connect_reply(std::string_view header) {
  // The tokens below are views into this string, so it has to stay alive beside them. Without a
  // newline the whole header is the line.
  std::string line = mavu_base::utf8::lossy(header.substr(0, header.find('\n')));
  auto t = tokens(line);
  // "HTTP/1.0 200 OK" passes; "HTTP/2 200" and "HTTP/1.1 201" are refused, and the error carries
  // the trimmed line.
  bool ok = t.size() >= 2 && t[0].size() >= 7 && t[0].substr(0, 7) == "HTTP/1." && t[1] == "200";
  if (!ok)
    throw IoError(IoKind::connection_refused,
                  "proxy said: " + std::string(mavu_base::utf8::trim_white_space(line)));
}

std::vector<uint8_t> dns_query(std::string_view host, uint16_t id, bool ipv6) {
  // The header holds the id, the recursion-desired flag and a count of one question.
  std::vector<uint8_t> q = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0x01, 0x00, 0, 1, 0, 0, 0, 0,
                            0, 0};
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  // An empty name is one empty label.
  for (;;) {
    auto dot = host.find('.');
    std::string_view label = host.substr(0, dot);
    // Refuses an empty host and "a..b". Length bytes above 63 would collide with the bits that
    // mark a pointer.
    if (label.empty() || label.size() > 63) throw IoError(IoKind::invalid_input, "bad host name");
    // Labels are length-prefixed: "ab.c" becomes 2, a, b, 1, c, and the zero after the loop ends
    // the name.
    q.push_back(static_cast<uint8_t>(label.size()));
    q.insert(q.end(), label.begin(), label.end());
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  q.push_back(0);
  uint16_t type = ipv6 ? type_aaaa : type_a;
  q.insert(q.end(), {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0, 1});
  return q;
}

// Returns nullopt for a malformed, mismatched or failed reply, and an empty list for a valid reply
// with no usable address of the requested family.
std::optional<std::vector<SocketAddr>> dns_answer(const uint8_t* data, size_t len, uint16_t id, bool ipv6) {
  if (len < 12 || be16(data) != id) return std::nullopt;
  uint16_t flags = be16(data + 2);
  // The top bit marks a response, and the low four bits are the error code.
  if (!(flags & 0x8000) || (flags & 0x000F) != 0) return std::nullopt;
  uint16_t questions = be16(data + 4);
  uint16_t answers = be16(data + 6);
  size_t pos = 12;
  for (uint16_t i = 0; i < questions; ++i) {
    if (!skip_name(data, len, pos) || len - pos < 4) return std::nullopt;
    pos += 4;
  }
  std::vector<SocketAddr> out;
  for (uint16_t i = 0; i < answers; ++i) {
    // Ten fixed bytes follow the name: type, class, lifetime and, at offset 8, the data length.
    if (!skip_name(data, len, pos) || len - pos < 10) return std::nullopt;
    uint16_t type = be16(data + pos);
    size_t rdlen = be16(data + pos + 8);
    pos += 10;
    if (len - pos < rdlen) return std::nullopt;
    const uint8_t* rd = data + pos;
    pos += rdlen;
    // Other records, such as CNAME, are stepped over, so addresses listed after an alias are still
    // collected.
    if (type == type_a && rdlen == 4 && !ipv6) {
      out.push_back(SocketAddr::v4({rd[0], rd[1], rd[2], rd[3]}, 0));
    } else if (type == type_aaaa && rdlen == 16 && ipv6) {
      std::array<uint8_t, 16> b;
      std::copy(rd, rd + 16, b.begin());
      out.push_back(SocketAddr::v6(b, 0));
    }
  }
  // A reply holding nothing but fake addresses ends as an empty list, not as nullopt.
  out.erase(std::remove_if(out.begin(), out.end(), [](const SocketAddr& a) { return is_fake_ip(a); }), out.end());
  return out;
}

}  // namespace mavu_net::route

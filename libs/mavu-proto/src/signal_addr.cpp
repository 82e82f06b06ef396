// Text form of socket addresses. The reading rules are those of the
// standard-library parser our peers use, so that every text they accept we
// accept and nothing more.
#include "mavu_proto/signal_addr.hpp"

#include <cassert>
#include <cstdio>

#include "mavu_base/gcc_warnings.hpp"

namespace mavu_proto {

// Only the first four of the sixteen address bytes are set; ip4 reads the same four back.
SocketAddr SocketAddr::v4(std::array<uint8_t, 4> ip, uint16_t port) {
  SocketAddr a;
  for (std::size_t i = 0; i < 4; ++i) a.ip_[i] = ip[i];
  a.port_ = port;
  return a;
}

SocketAddr SocketAddr::v6(std::array<uint8_t, 16> ip, uint16_t port, uint32_t scope_id) {
  SocketAddr a;
  a.v6_ = true;
  a.ip_ = ip;
  a.port_ = port;
  a.scope_id_ = scope_id;
  return a;
}

// Valid only for an IPv4 address. The four bytes are returned as a copy, while ip6 returns a
// reference that lasts no longer than the object.
std::array<uint8_t, 4> SocketAddr::ip4() const {
  assert(is_v4());
  return {ip_[0], ip_[1], ip_[2], ip_[3]};
}

const std::array<uint8_t, 16>& SocketAddr::ip6() const {
  assert(is_v6());
  return ip_;
}

std::string format_ip4(const std::array<uint8_t, 4>& ip) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
  return buf;
}

std::string format_ip6(const std::array<uint8_t, 16>& ip) {
  uint16_t g[8];
  // Bytes are in network order: 0x20 followed by 0x01 makes the group 0x2001.
  for (int i = 0; i < 8; ++i) g[i] = static_cast<uint16_t>(ip[2 * i] << 8 | ip[2 * i + 1]);
  bool mapped = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xffff;
  if (mapped) return "::ffff:" + format_ip4({ip[12], ip[13], ip[14], ip[15]});
  // The first longest run of zero groups; a single zero group stays.
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    // Strictly greater, so of two equally long runs the first one wins.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  if (best_len < 2) best = -1;
  std::string out;
  char buf[8];
  auto groups = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      if (i > from) out.push_back(':');
      std::snprintf(buf, sizeof buf, "%x", g[i]);
      out += buf;
    }
  };
  if (best < 0) {
    groups(0, 8);
  } else {
    // For 1:0:0:2:0:0:0:3 the run starts at 4 with length 3, giving "1:0:0:2" + "::" + "3". If all
    // groups are zero, both calls write nothing and "::" remains.
    groups(0, best);
    out += "::";
    groups(best + best_len, 8);
  }
  return out;
}

std::string SocketAddr::to_string() const {
  if (is_v4()) return format_ip4(ip4()) + ":" + std::to_string(port_);
  // g++ 12 misreads the insert at 0 behind "literal" + string as overlapping.
  MAVU_GCC_IGNORE_BEGIN("-Wrestrict")
  std::string out = "[" + format_ip6(ip_);
  // Scope 0 is left out, and parse_v6 returns 0 when no scope is given, so the text reads back to
  // the same value.
  if (scope_id_ != 0) out += "%" + std::to_string(scope_id_);
  MAVU_GCC_IGNORE_END
  return out + "]:" + std::to_string(port_);
}

namespace {

// A cursor with all-or-nothing sub-reads.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}
  bool done() const { return i_ == s_.size(); }
  std::size_t mark() const { return i_; }
  void reset(std::size_t m) { i_ = m; }

  bool eat(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }

  // Digits of `radix`, at most `max_digits` of them (0: no bound), the value
  // at most `max`; a leading zero before further digits only when
  // `zero_prefix`. On failure nothing is consumed.
  std::optional<uint64_t> number(unsigned radix, std::size_t max_digits, uint64_t max, bool zero_prefix) {
    std::size_t start = i_;
    uint64_t v = 0;
    std::size_t n = 0;
    bool leading_zero = i_ < s_.size() && s_[i_] == '0';
    while (i_ < s_.size() && (max_digits == 0 || n < max_digits)) {
      int d = digit(s_[i_], radix);
      if (d < 0) break;
      // Tests v * radix + d > max without computing the product, so it cannot overflow. With max
      // 255 and v 25, digit 5 passes because 250 / 10 is 25, while digit 6 fails because 249 / 10
      // is 24.
      if (v > (max - static_cast<uint64_t>(d)) / radix) {
        i_ = start;
        return std::nullopt;
      }
      v = v * radix + static_cast<uint64_t>(d);
      ++i_;
      ++n;
    }
    // A lone "0" is fine; "01" fails unless zero_prefix is set.
    if (n == 0 || (!zero_prefix && leading_zero && n > 1)) {
      i_ = start;
      return std::nullopt;
    }
    return v;
  }

  std::optional<std::array<uint8_t, 4>> ip4() {
    std::size_t start = i_;
    std::array<uint8_t, 4> out{};
    for (std::size_t k = 0; k < 4; ++k) {
      if (k > 0 && !eat('.')) {
        i_ = start;
        return std::nullopt;
      }
      // At most three digits are taken; a fourth is left over and then fails the test for a dot or
      // whatever the caller expects next.
      auto n = number(10, 3, 255, false);
      if (!n) {
        i_ = start;
        return std::nullopt;
      }
      out[k] = static_cast<uint8_t>(*n);
    }
    return out;
  }

  std::optional<std::array<uint8_t, 16>> ip6() {
    std::size_t start = i_;
    uint16_t head[8] = {};
    auto [head_n, head_v4] = groups(head, 8);
    std::array<uint8_t, 16> out{};
    auto put = [&](const uint16_t* g, std::size_t n, std::size_t at) {
      for (std::size_t k = 0; k < n; ++k) {
        out[2 * (at + k)] = static_cast<uint8_t>(g[k] >> 8);
        out[2 * (at + k) + 1] = static_cast<uint8_t>(g[k]);
      }
    };
    // Eight groups fill the address, so no "::" is looked for; one that follows is left for the
    // caller to refuse.
    if (head_n == 8) {
      put(head, 8, 0);
      return out;
    }
    // A dotted tail ends the address: it cannot stand before "::".
    if (head_v4 || !eat(':') || !eat(':')) {
      i_ = start;
      return std::nullopt;
    }
    uint16_t tail[7] = {};
    // The limit leaves room for at least one zero group behind "::" and never exceeds the seven
    // places of tail.
    auto [tail_n, tail_v4] = groups(tail, 8 - (head_n + 1));
    (void)tail_v4;
    put(head, head_n, 0);
    // The tail is aligned to the end and the gap stays zero: in "1::2" the head goes to group 0
    // and the tail to group 7.
    put(tail, tail_n, 8 - tail_n);
    return out;
  }

 private:
  static int digit(char c, unsigned radix) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    return d >= 0 && static_cast<unsigned>(d) < radix ? d : -1;
  }

  // Colon-separated groups into g[0..limit), the last two of which may be a
  // dotted IPv4 tail. Returns the groups read and whether a tail was read.
  std::pair<std::size_t, bool> groups(uint16_t* g, std::size_t limit) {
    for (std::size_t k = 0; k < limit; ++k) {
      std::size_t m = i_;
      if (k + 1 < limit) {
        if (k == 0 || eat(':')) {
          if (auto v4 = ip4()) {
            g[k] = static_cast<uint16_t>((*v4)[0] << 8 | (*v4)[1]);
            g[k + 1] = static_cast<uint16_t>((*v4)[2] << 8 | (*v4)[3]);
            return {k + 2, true};
          }
        }
        i_ = m;
      }
      if (k > 0 && !eat(':')) {
        i_ = m;
        return {k, false};
      }
      auto n = number(16, 4, 0xffff, true);
      if (!n) {
        // Gives back the colon just eaten, so after "1" in "1::2" both colons are still there for
        // ip6 to find.
        i_ = m;
        return {k, false};
      }
      g[k] = static_cast<uint16_t>(*n);
    }
    return {limit, false};
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

std::optional<SocketAddr> parse_v4(std::string_view text) {
  Parser p(text);
  auto ip = p.ip4();
  if (!ip || !p.eat(':')) return std::nullopt;
  // The port may have any number of leading zeros, as there is no digit bound: "00080" is 80,
  // while 65536 is refused. Text left after the port makes the whole address fail.
  auto port = p.number(10, 0, 0xffff, true);
  if (!port || !p.done()) return std::nullopt;
  return SocketAddr::v4(*ip, static_cast<uint16_t>(*port));
}

std::optional<SocketAddr> parse_v6(std::string_view text) {
  Parser p(text);
  if (!p.eat('[')) return std::nullopt;
  auto ip = p.ip6();
  if (!ip) return std::nullopt;
  uint32_t scope = 0;
  if (p.eat('%')) {
    // The scope is a decimal number up to 32 bits; an interface name is refused, and so is "%"
    // without digits.
    auto s = p.number(10, 0, 0xffffffffu, true);
    if (!s) return std::nullopt;
    scope = static_cast<uint32_t>(*s);
  }
  if (!p.eat(']') || !p.eat(':')) return std::nullopt;
  auto port = p.number(10, 0, 0xffff, true);
  if (!port || !p.done()) return std::nullopt;
  return SocketAddr::v6(*ip, static_cast<uint16_t>(*port), scope);
}

}  // namespace

std::optional<SocketAddr> SocketAddr::parse(std::string_view text) {
  // The forms cannot be confused: IPv6 text must start with "[", IPv4 text with a digit.
  if (auto a = parse_v4(text)) return a;
  return parse_v6(text);
}

}  // namespace mavu_proto

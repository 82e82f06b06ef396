#include "mavu_net/emu.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "mavu_base/utf8.hpp"

namespace mavu_net::emu {

namespace {

constexpr int64_t kMaxNs = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinNs = std::numeric_limits<int64_t>::min();

// Time arithmetic saturates: a sum past the clock's range means "never"
// (an outage or delay that outlasts any test), not a wrapped-around instant.
int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMaxNs : kMinNs;
  return r;
}
int64_t sat_sub(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kMaxNs : kMinNs;
  return r;
}
Instant plus(Instant t, Duration d) {
  return Instant(Duration(sat_add(t.time_since_epoch().count(), d.count())));
}
Duration minus(Instant a, Instant b) {
  return Duration(sat_sub(a.time_since_epoch().count(), b.time_since_epoch().count()));
}
Duration dsum(Duration a, Duration b) { return Duration(sat_add(a.count(), b.count())); }

// A non-negative finite number of seconds as nanoseconds, rounded to the
// nearest (halves up), computed exactly from the binary value; nothing when
// it does not fit 64 bits.
std::optional<int64_t> seconds_to_ns(double s) {
  if (!(s >= 0) || !std::isfinite(s)) return std::nullopt;
  if (s == 0) return 0;
  int e = 0;
  double frac = std::frexp(s, &e);  // s = frac * 2^e, frac in [0.5, 1)
  auto m = static_cast<unsigned __int128>(std::ldexp(frac, 53));  // exact 53-bit integer
  int shift = e - 53;                                             // s = m * 2^shift
  unsigned __int128 num = m * 1000000000u;                        // < 2^83
  unsigned __int128 ns;
  if (shift >= 0) {
    if (shift > 40) return std::nullopt;  // num * 2^shift >= 2^(52+30+41) for sure
    ns = num << shift;
  } else {
    int k = -shift;
    if (k >= 127) return 0;  // far below half a nanosecond
    ns = (num + (static_cast<unsigned __int128>(1) << (k - 1))) >> k;
  }
  if (ns > static_cast<unsigned __int128>(kMaxNs)) return std::nullopt;
  return static_cast<int64_t>(ns);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// A decimal floating-point number: optional sign, digits with an optional
// fraction (at least one digit in all), optional exponent; or inf, infinity,
// nan in any case. No hexadecimal forms, no blanks.
std::optional<double> parse_number(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (equals_nocase(s, "inf") || equals_nocase(s, "infinity"))
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (equals_nocase(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
  size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  size_t int_end = i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  size_t mant_end = i;
  long exp10 = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
    size_t start = i;
    while (i < s.size() && is_digit(s[i])) {
      if (exp10 < 100000) exp10 = exp10 * 10 + (s[i] - '0');
      ++i;
    }
    if (i == start) return std::nullopt;
    if (eneg) exp10 = -exp10;
  }
  if (i != s.size()) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: decide by the decimal magnitude.
    long first_nonzero = -1;
    for (size_t j = 0; j < mant_end; ++j)
      if (is_digit(s[j]) && s[j] != '0') {
        first_nonzero = static_cast<long>(j < int_end ? j : j - 1);  // skip the '.'
        break;
      }
    if (first_nonzero < 0) {
      v = 0;
    } else {
      long magnitude = static_cast<long>(int_digits) - first_nonzero - 1 + exp10;
      v = magnitude >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
  } else if (ec != std::errc() || p != s.data() + s.size()) {
    return std::nullopt;
  }
  return neg ? -v : v;
}

// Shortest form that reads back the same: "2000000.0", "0.05", "1e-7",
// "NaN", "inf".
std::string number_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  auto epos = sci.find('e');
  std::string mant = sci.substr(0, epos);
  int exp = std::stoi(sci.substr(epos + 1));
  std::string sign;
  if (!mant.empty() && mant[0] == '-') {
    sign = "-";
    mant.erase(0, 1);
  }
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  if (exp < -5 || exp >= 16) {
    std::string out = sign;
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    return out + "e" + std::to_string(exp);
  }
  std::string out;
  if (exp < 0) {
    out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  } else {
    size_t int_len = static_cast<size_t>(exp) + 1;
    if (digits.size() <= int_len) {
      out = digits + std::string(int_len - digits.size(), '0') + ".0";
    } else {
      out = digits.substr(0, int_len) + "." + digits.substr(int_len);
    }
  }
  return sign + out;
}

}  // namespace

std::optional<Duration> duration_from_ms(double ms) {
  if (std::isnan(ms) || ms < 0) ms = 0;
  auto ns = seconds_to_ns(ms / 1000.0);
  if (!ns) return std::nullopt;
  return Duration(*ns);
}

std::string duration_text(Duration d) {
  int64_t ns = d.count();
  if (ns < 0) {
    std::string out = "-";
    out += duration_text(Duration(ns == kMinNs ? kMaxNs : -ns));
    return out;
  }
  auto with_unit = [](int64_t whole, int64_t frac, int frac_digits, const char* unit) {
    std::string out = std::to_string(whole);
    if (frac != 0) {
      std::string f = std::to_string(frac);
      f = std::string(static_cast<size_t>(frac_digits) - f.size(), '0') + f;
      while (!f.empty() && f.back() == '0') f.pop_back();
      out += "." + f;
    }
    return out + unit;
  };
  if (ns >= 1000000000) return with_unit(ns / 1000000000, ns % 1000000000, 9, "s");
  if (ns >= 1000000) return with_unit(ns / 1000000, ns % 1000000, 6, "ms");
  if (ns >= 1000) return with_unit(ns / 1000, ns % 1000, 3, "\xC2\xB5s");
  return std::to_string(ns) + "ns";
}

std::optional<Link> Link::parse(std::string_view text) {
  Link link;
  size_t pos = 0;
  for (;;) {
    size_t comma = text.find(',', pos);
    std::string_view piece =
        mavu_base::utf8::trim_white_space(text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    if (!piece.empty()) {
      size_t eq = piece.find('=');
      if (eq == std::string_view::npos) return std::nullopt;
      std::string_view key = mavu_base::utf8::trim_white_space(piece.substr(0, eq));
      std::string_view value = mavu_base::utf8::trim_white_space(piece.substr(eq + 1));
      auto v = parse_number(value);
      if (!v) return std::nullopt;
      auto dur = [&](Duration& field) {
        auto d = duration_from_ms(*v);
        if (!d) return false;  // does not fit: the whole text is invalid
        field = *d;
        return true;
      };
      bool ok = true;
      if (key == "rate") link.rate_bps = *v * 1000;
      else if (key == "queue") ok = dur(link.queue);
      else if (key == "delay") ok = dur(link.delay);
      else if (key == "jitter") ok = dur(link.jitter);
      else if (key == "loss") link.loss = *v / 100;
      else if (key == "blackout_at") ok = dur(link.blackout_at);
      else if (key == "blackout") ok = dur(link.blackout);
      else if (key == "slow_at") ok = dur(link.slow_at);
      else if (key == "slow") ok = dur(link.slow);
      else if (key == "slow_rate") link.slow_rate = *v * 1000;
      else if (key == "away") ok = dur(link.away);
      else if (key == "away_every") ok = dur(link.away_every);
      else if (key == "away_loss") link.away_loss = *v / 100;
      else return std::nullopt;
      if (!ok) return std::nullopt;
    }
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return link;
}

std::optional<Link> Link::from_env(const mavu_base::Env& env, const std::string& name) {
  auto v = env.get(name);
  if (!v || !mavu_base::utf8::valid(*v)) return std::nullopt;
  return parse(*v);
}

std::string Link::debug() const {
  std::string out = "Link { ";
  out += "rate_bps: " + number_text(rate_bps);
  out += ", queue: " + duration_text(queue);
  out += ", delay: " + duration_text(delay);
  out += ", jitter: " + duration_text(jitter);
  out += ", loss: " + number_text(loss);
  out += ", blackout_at: " + duration_text(blackout_at);
  out += ", blackout: " + duration_text(blackout);
  out += ", slow_at: " + duration_text(slow_at);
  out += ", slow: " + duration_text(slow);
  out += ", slow_rate: " + number_text(slow_rate);
  out += ", away: " + duration_text(away);
  out += ", away_every: " + duration_text(away_every);
  out += ", away_loss: " + number_text(away_loss);
  return out + " }";
}

double Shaper::draw() {
  uint64_t x = state;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  state = x;
  return static_cast<double>((x * 0x2545F4914F6CDD1Dull) >> 11) / 9007199254740992.0;  // 2^53
}

std::optional<Instant> Shaper::admit(std::size_t size, Instant now) {
  const Link& l = link;
  // 1. Time since the start; a clock that reads earlier counts as 0.
  Duration elapsed = std::max(minus(now, start), Duration(0));

  // 2. Outage.
  if (l.blackout != Duration(0) && l.blackout_at <= elapsed && elapsed < dsum(l.blackout_at, l.blackout))
    return std::nullopt;

  // 3. Random loss.
  if (l.loss > 0 && draw() < l.loss) return std::nullopt;

  // 4. Periodic absence: lost, or held until it ends.
  Instant hold = now;
  if (l.away != Duration(0) && l.away_every != Duration(0)) {
    Duration phase = elapsed % l.away_every;
    if (phase < l.away) {
      if (l.away_loss > 0 && draw() < l.away_loss) return std::nullopt;
      hold = plus(now, l.away - phase);
    }
  }

  // 5. Rate: the link sends one datagram after the other, each with 28 bytes
  // of IP and UDP headers; a datagram that would wait longer than `queue` for
  // the link is dropped.
  bool slow_now = l.slow_at <= elapsed && elapsed < dsum(l.slow_at, l.slow);
  double rate = slow_now ? l.slow_rate : l.rate_bps;
  Instant base = now;
  if (rate > 0) {
    Instant begin = std::max(busy_until, now);
    if (minus(begin, now) > l.queue) return std::nullopt;
    double secs = (static_cast<double>(size) + 28.0) * 8.0 / rate;
    Duration occupy(seconds_to_ns(secs).value_or(kMaxNs));
    busy_until = plus(begin, occupy);
    base = busy_until;
  }

  // 6. Fixed delay.
  Instant t = plus(base, l.delay);

  // 7. Jitter, never before now.
  if (l.jitter != Duration(0)) {
    double u = draw();
    // Floored, so that the change stays in [-jitter, +jitter) after rounding.
    auto off = static_cast<int64_t>(std::floor(static_cast<double>(l.jitter.count()) * (2 * u - 1)));
    t = std::max(now, plus(t, Duration(off)));
  }

  // 8. Never before the hold, never before the previous datagram: no reordering.
  t = std::max({t, hold, last_delivery});
  last_delivery = t;
  return t;
}

}  // namespace mavu_net::emu

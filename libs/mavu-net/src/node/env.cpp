// The node's environment switches and transport settings.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <limits>
#include <locale.h>

#include "mavu_net/cc.hpp"
#include "mavu_net/node.hpp"
#include "mavu_proto/codec.hpp"

namespace mavu_net::node {

namespace {

bool utf8(const std::string& s) {
  return mavu_proto::valid_utf8(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// A set value that is valid UTF-8; anything else counts as unset.
std::optional<std::string_view> text_of(const std::optional<std::string>& v) {
  // The view returned points into the caller's string, so it must not outlive that value.
  if (!v || !utf8(*v)) return std::nullopt;
  return std::string_view(*v);
}

// An unsigned decimal as integer parsing of u64 reads it: one optional "+",
// then at least one digit and nothing else; overflow fails.
std::optional<uint64_t> parse_u64(std::string_view s) {
  // Only one sign is removed: "+5" gives 5, while "+" fails as empty and "++5" fails at the second
  // sign.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap unnoticed. With v at
    // 1844674407370955161, the digit 5 still fits and gives UINT64_MAX, but for 6 the limit drops
    // to 1844674407370955160 and parsing fails.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Lowers only the first argument, so the second must already be in lower case.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

// A decimal floating-point number: optional sign, then "inf", "infinity" or
// "nan" in any case, or digits with an optional fraction (at least one digit
// in all) and an optional exponent. No spaces, no hex.
std::optional<double> parse_f64(std::string_view s) {
  // The grammar is checked by hand because strtod accepts more than is wanted here: leading
  // spaces, hex numbers and trailing text. Only a string that passes completely is handed to it.
  std::string_view body = s;
  bool neg = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    neg = body.front() == '-';
    body.remove_prefix(1);
  }
  if (iequals(body, "inf") || iequals(body, "infinity"))
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  size_t i = 0, digits = 0;
  while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++digits;
  }
  // The count covers both sides of the point, so "5." and ".5" pass while "." and "e3" fail.
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++exp_digits;
    // Without this check "1e" would be read as 1, because strtod stops before an incomplete
    // exponent.
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  // strtod in the C locale: the program's locale must not change the decimal point.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  // A string_view need not end in a NUL, which strtod_l requires. The copy keeps the sign, which
  // the scan above skipped.
  std::string copy(s);
  return strtod_l(copy.c_str(), nullptr, c_locale);
}

// Gives the shortest text that reads back as the same double, such as "0.02", whatever the locale.
// to_chars writes no terminating NUL, so the string is cut at r.ptr; 64 bytes hold the longest
// such form.
std::string number(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

const char* builtin_name(quic::Congestion c) {
  switch (c) {
    case quic::Congestion::Bbr: return "bbr";
    case quic::Congestion::Cubic: return "cubic";
    case quic::Congestion::NewReno: return "newreno";
  }
  return "bbr";
}

const char* builtin_title(quic::Congestion c) {
  switch (c) {
    case quic::Congestion::Bbr: return "BBR";
    case quic::Congestion::Cubic: return "CUBIC";
    case quic::Congestion::NewReno: return "NewReno";
  }
  return "BBR";
}

// What ngtcp2 runs for each kind: its own controllers only.
quic::Congestion runs_as(CcKind k) {
  // Several requested kinds fall together here, so the choice asked for cannot be recovered from
  // the result. TransportConfig therefore keeps both, and cc_warning compares them.
  switch (k) {
    case CcKind::Cubic:
    case CcKind::CubicLoss: return quic::Congestion::Cubic;
    case CcKind::NewReno: return quic::Congestion::NewReno;
    case CcKind::Bbr:
    case CcKind::BbrLoss:
    case CcKind::Fixed: return quic::Congestion::Bbr;
  }
  return quic::Congestion::Bbr;
}

}  // namespace


std::string_view cc_name(CcKind kind) {
  switch (kind) {
    case CcKind::Bbr: return "bbr";
    case CcKind::Cubic: return "cubic";
    case CcKind::NewReno: return "newreno";
    case CcKind::CubicLoss: return "cubic-loss";
    case CcKind::BbrLoss: return "bbr-loss";
    case CcKind::Fixed: return "fixed";
  }
  return "bbr";
}

// Names must match exactly, in lower case. An unset, non-UTF-8 or unknown value gives a
// default-constructed CcChoice and no error.
CcChoice cc_from(const std::optional<std::string>& value) {
  auto v = text_of(value);
  if (!v) return {};
  if (*v == "cubic") return {CcKind::Cubic};
  if (*v == "newreno") return {CcKind::NewReno};
  if (*v == "cubic-loss") return {CcKind::CubicLoss};
  if (*v == "bbr-loss") return {CcKind::BbrLoss};
  if (v->starts_with("fixed")) {
    uint64_t rate = kDefaultFixedRate;
    // Skips the six characters of "fixed:", so "fixed:5000000" gives 5000000 bytes/s. A rate that
    // does not parse, as in "fixed:fast" or "fixed:5M", falls back to the default, as plain
    // "fixed" does.
    if (v->starts_with("fixed:")) rate = parse_u64(v->substr(6)).value_or(kDefaultFixedRate);
    return {CcKind::Fixed, rate};
  }
  return {};
}

CcChoice cc_choice(const Env& env) { return cc_from(env.get("MAVU_CC")); }

double loss_thresh_from(const std::optional<std::string>& value) {
  auto v = text_of(value);
  if (!v) return kDefaultLossThresh;
  auto pct = parse_f64(*v);
  if (!pct) return kDefaultLossThresh;
  // The variable holds a percentage and the result is a fraction: "2" gives 0.02.
  return *pct / 100.0;
}

double loss_thresh(const Env& env) { return loss_thresh_from(env.get("MAVU_CC_LOSS")); }

std::string_view TransportConfig::running_name() const { return builtin_name(settings.congestion); }

uint64_t TransportConfig::running_initial_window() const {
  // ngtcp2 starts at min(10 x D, max(2 x D, 14720)) for its maximum UDP
  // payload D, which the endpoint sets to the MTU discovery's upper bound.
  uint64_t d = settings.mtu_discovery ? settings.mtu_upper_bound : settings.initial_mtu;
  // With discovery on and an upper bound of 1452 this is min(14520, max(2904, 14720)), so 14520
  // bytes; at 1200 without discovery it is 12000.
  return std::min<uint64_t>(10 * d, std::max<uint64_t>(2 * d, 14720));
}

// Describes how the running controller departs from the one asked for, or returns nothing when
// both kind and initial window agree. A kind ngtcp2 has itself can still produce a note, because
// its window follows from the MTU settings and not from the request.
std::optional<std::string> TransportConfig::cc_warning() const {
  bool kind_differs = asked.kind != CcKind::Bbr && asked.kind != CcKind::Cubic && asked.kind != CcKind::NewReno;
  bool window_differs = asked_initial_window != running_initial_window();
  if (!kind_differs && !window_differs) return std::nullopt;
  std::string what;
  switch (asked.kind) {
    case CcKind::Bbr: what = "BBR"; break;
    case CcKind::Cubic: what = "CUBIC"; break;
    case CcKind::NewReno: what = "NewReno with a loss reduction factor of 0.5"; break;
    // The threshold is printed as the stored fraction, not as the percentage it was given in.
    case CcKind::CubicLoss: what = "LossAware over CUBIC, losses withheld, loss threshold " + number(loss_thresh); break;
    case CcKind::BbrLoss: what = "LossAware over BBR, losses passed on, loss threshold " + number(loss_thresh); break;
    case CcKind::Fixed: what = "Fixed at " + std::to_string(asked.rate) + " bytes/s"; break;
  }
  return "congestion controller: asked " + std::string(cc_name(asked.kind)) + " (" + what +
         ", initial window " + std::to_string(asked_initial_window) + " bytes), runs ngtcp2's " +
         builtin_title(settings.congestion) + " (initial window " + std::to_string(running_initial_window()) +
         " bytes)";
}

// Builds the settings for one connection kind and records next to them what was asked. The rate
// counts only for Fixed; for other kinds it is ignored and the default is recorded. The loss
// threshold is read from the environment for every kind, though only the two loss-aware kinds show
// it in the note.
std::shared_ptr<const TransportConfig> transport_config_with(CcKind kind, uint64_t rate, const Env& env) {
  auto cfg = std::make_shared<TransportConfig>();
  cfg->asked = {kind, kind == CcKind::Fixed ? rate : kDefaultFixedRate};
  cfg->loss_thresh = loss_thresh(env);

  auto& s = cfg->settings;
  s.max_concurrent_bidi_streams = 100;
  s.max_concurrent_uni_streams = 100;
  s.max_idle_timeout = std::chrono::milliseconds(15000);
  // Must stay well below the idle timeout: at 2 s several keep-alives fit into 15 s, so a quiet
  // connection survives the loss of a few of them.
  s.keep_alive_interval = std::chrono::seconds(2);
  s.initial_rtt = std::chrono::milliseconds(150);
  // 8 MiB for one stream against 32 MiB for the whole connection, so four streams with full
  // windows use up the connection's share.
  s.stream_receive_window = 8'388'608;
  s.receive_window = 33'554'432;
  s.send_window = 33'554'432;
  // 1200 bytes is the datagram size every QUIC path must carry, so it serves as both start and
  // floor while discovery searches upwards to mtu_upper_bound. Changing that bound also changes
  // running_initial_window.
  s.initial_mtu = 1200;
  s.min_mtu = 1200;
  s.mtu_discovery = true;
  s.mtu_upper_bound = 1452;
  s.mtu_search_interval = std::chrono::seconds(600);
  s.mtu_min_change = 20;
  s.mtu_black_hole_cooldown = std::chrono::seconds(60);
  s.packet_threshold = 3;
  s.time_threshold = 9.0 / 8.0;
  s.persistent_congestion_threshold = 3;
  s.crypto_buffer_size = 16384;
  s.datagram_receive_buffer = 16'777'216;
  s.datagram_send_buffer = 16'777'216;
  s.ack_frequency = false;
  s.pad_to_mtu = false;
  s.fair_streams = true;
  s.allow_spin = true;
  s.allow_gso = true;

  // Stays below the settings, because the Fixed case reads s.initial_mtu.
  switch (kind) {
    case CcKind::Bbr:
    case CcKind::BbrLoss: cfg->asked_initial_window = kBbrInitialWindow; break;
    case CcKind::Cubic:
    case CcKind::CubicLoss: cfg->asked_initial_window = kCubicInitialWindow; break;
    case CcKind::NewReno: cfg->asked_initial_window = kNewRenoInitialWindow; break;
    case CcKind::Fixed:
      // The window of a fixed rate is not a constant, so a controller is built just to ask it and
      // is then thrown away.
      cfg->asked_initial_window =
          cc::FixedConfig(rate).build(std::chrono::steady_clock::now(), s.initial_mtu)->initial_window();
      break;
  }
  s.congestion = runs_as(kind);
  // Holds the window asked for, which may differ from running_initial_window. The node's settings
  // log clears it in its own copy, since cc_warning already reports that difference.
  s.initial_window = cfg->asked_initial_window;
  return cfg;
}

// An unknown or misspelt value means no restriction, and so does an unset one.
Only only_from(const std::optional<std::string>& value) {
  auto v = text_of(value);
  if (!v) return Only::Any;
  if (*v == "lan") return Only::Lan;
  if (*v == "ipv6") return Only::Ipv6;
  if (*v == "srflx") return Only::Srflx;
  if (*v == "relay") return Only::Relay;
  return Only::Any;
}

namespace {
// Lan and Ipv6 both mean host candidates and differ only in address family; for Srflx and Relay
// the family does not matter.
bool allowed(Only only, mavu_proto::CandidateKind kind, bool v6) {
  using K = mavu_proto::CandidateKind;
  switch (only) {
    case Only::Lan: return kind == K::Host && !v6;
    case Only::Ipv6: return kind == K::Host && v6;
    case Only::Srflx: return kind == K::ServerReflexive;
    case Only::Relay: return kind == K::Relayed;
    case Only::Any: return true;
  }
  return true;
}
}  // namespace

// The variable is read again on each call, and of the address only its family counts.
bool kind_allowed(mavu_proto::CandidateKind kind, const SocketAddr& addr, const Env& env) {
  return allowed(only_from(env.get("MAVU_ONLY")), kind, addr.is_v6());
}

bool kind_allowed(mavu_proto::CandidateKind kind, const mavu_proto::SocketAddr& addr, const Env& env) {
  return allowed(only_from(env.get("MAVU_ONLY")), kind, addr.is_v6());
}

bool no_ipv6(const Env& env) {
  auto v = env.get("MAVU_NO_IPV6");
  // Only the exact value "1" switches IPv6 off; "true" or "0" leaves it on.
  return v && *v == "1";
}

}  // namespace mavu_net::node

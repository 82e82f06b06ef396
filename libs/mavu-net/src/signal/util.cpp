// Small pieces of the signalling client: the URL split, the nonce's hex,
// duration texts, the server's refusal and the announced version.
#include <fmt/format.h>

#include <charconv>
#include <cstdio>

#include "mavu_base/utf8.hpp"
#include "mavu_net/signal.hpp"

namespace mavu_net::signal {

using mavu_base::Error;

// The function-local static is built on the first call, with concurrent first callers waiting for
// it, and the returned reference stays valid for the rest of the program.
const SignalSettings& SignalSettings::process() {
  static const SignalSettings s;
  return s;
}

namespace {

// Accepts one leading '+', so "+443" gives 443. An empty text and a lone "+" both throw, but with
// different messages, which is why `text` and `digits` are tested separately.
uint16_t parse_port(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (text.empty()) throw Error("cannot parse integer from empty string");
  if (digits.empty()) throw Error("invalid digit found in string");
  uint32_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') throw Error("invalid digit found in string");
    v = v * 10 + static_cast<uint32_t>(c - '0');
    // Checking inside the loop keeps `v` at 65535 or less before each multiplication, so the next
    // step reaches 655359 at most and a long digit string cannot wrap 32 bits.
    if (v > 65535) throw Error("number too large to fit in target type");
  }
  return static_cast<uint16_t>(v);
}

// Digits of a fraction without trailing zeros ("", "2", "25").
std::string fraction(uint64_t value, int width) {
  // The zero padding keeps the decimal place: 50 at width 3 becomes "050" and then "05", where an
  // unpadded "50" would be trimmed to "5".
  std::string s = fmt::format("{:0{}}", value, width);
  while (!s.empty() && s.back() == '0') s.pop_back();
  return s;
}

// `rest` counts the parts below one unit, and `width` is how many digits such a part can have. For
// 1050 ns the caller passes 1, 50 and 3, giving "1.05" plus the suffix; a zero `rest` leaves out
// the point.
std::string unit(uint64_t whole, uint64_t rest, int width, std::string_view suffix) {
  std::string f = rest ? fraction(rest, width) : std::string();
  return f.empty() ? fmt::format("{}{}", whole, suffix) : fmt::format("{}.{}{}", whole, f, suffix);
}

bool safe_update_url(const std::string& url) {
  if (url.size() < 8 || url.size() > 300) return false;
  if (url.rfind("https://", 0) != 0) return false;
  for (size_t i = 0; i < url.size();) {
    char32_t cp = 0;
    size_t n = mavu_base::utf8::decode(url, i, cp);
    // A byte that does not decode is stepped over singly, so malformed UTF-8 alone does not reject
    // the URL; the scan just resumes at the next byte.
    if (n == 0) {
      ++i;
      continue;
    }
    if (mavu_base::utf8::is_white_space(cp)) return false;
    i += n;
  }
  return true;
}

std::string debug_opt(const std::optional<std::string>& v) {
  return v ? fmt::format("Some({:?})", *v) : std::string("None");
}

}  // namespace

std::pair<std::string, uint16_t> host_port(std::string_view url) {
  uint16_t port = 0;
  std::string_view rest;
  if (url.rfind("wss://", 0) == 0) {
    port = 443;
    rest = url.substr(6);
  } else if (url.rfind("ws://", 0) == 0) {
    port = 80;
    rest = url.substr(5);
  } else {
    throw Error(fmt::format("not a WebSocket URL: {}", url));
  }
  const auto end = rest.find_first_of("/?");
  // With neither '/' nor '?' present `end` is npos, and substr then takes the whole remainder.
  const std::string_view authority = rest.substr(0, end);
  // Bracketed addresses are handled before the search for a colon, because the colons inside them
  // would otherwise be taken for the port separator.
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) throw Error(fmt::format("bad address in {}", url));
    std::string host(authority.substr(1, close - 1));
    const auto after = authority.substr(close + 1);
    if (!after.empty() && after.front() == ':') port = parse_port(after.substr(1));
    return {host, port};
  }
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos) return {std::string(authority), port};
  return {std::string(authority.substr(0, colon)), parse_port(authority.substr(colon + 1))};
}

// Picks the largest unit that leaves a whole part of at least 1: 1500000 ns gives "1.5ms" and 999
// ns gives "999ns". Negative durations count as zero.
std::string debug_duration(Duration d) {
  const uint64_t ns = d.count() < 0 ? 0 : static_cast<uint64_t>(d.count());
  if (ns >= 1'000'000'000) return unit(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return unit(ns / 1'000'000, ns % 1'000'000, 6, "ms");
  if (ns >= 1'000) return unit(ns / 1'000, ns % 1'000, 3, "\u00b5s");
  return fmt::format("{}ns", ns);
}

// Stays in seconds even below one, unlike debug_duration: 250 ms gives "0.25s" and zero gives
// "0s".
std::string seconds_text(Duration d) {
  const uint64_t ns = d.count() < 0 ? 0 : static_cast<uint64_t>(d.count());
  return unit(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
}

// ---------------------------------------------------------------------------

Refused Refused::with_update(std::optional<std::string> code, std::string message,
                             std::optional<std::string> min_version, std::optional<std::string> update_url) {
  Refused r;
  using mavu_proto::text::Text;
  const std::string c = code.value_or("");
  if (code && (c == "key_mismatch" || c == "bad_signature"))
    r.text = Text("signal-identity-refused");
  else if (code && c == "update_required")
    r.text = Text("signal-update-required");
  else if (code && c == "version_mismatch")
    r.text = Text("signal-version-mismatch");
  else
    r.text = Text("signal-refused", {{"message", message}});
  // A link that fails the check is dropped on its own; the refusal keeps its code, message and
  // minimum version.
  if (update_url && !safe_update_url(*update_url)) update_url.reset();
  // The moves come last because the choice of text above still reads `code` and `message`.
  r.code = std::move(code);
  r.message = std::move(message);
  r.min_version = std::move(min_version);
  r.update_url = std::move(update_url);
  return r;
}

// The first Refused in the chain decides, so one with another code ends the search even if a later
// link would match. The result points into a payload held by `error` and must not be used after
// that payload is gone.
const Refused* Refused::update_required_in(const Error& error) {
  for (const auto& link : error.chain()) {
    const auto* r = dynamic_cast<const Refused*>(link.payload.get());
    if (!r) continue;
    if (r->code && (*r->code == "update_required" || *r->code == "version_mismatch")) return r;
    return nullptr;
  }
  return nullptr;
}

Error Refused::error() const {
  Error e(mavu_proto::text::text_payload(text));
  // The copy of the whole refusal travels as a context payload, which is what lets
  // update_required_in find it again by its dynamic type.
  e.context(std::make_shared<const Refused>(*this));
  return e;
}

std::string Refused::display() const { return mavu_proto::text::to_string(text); }

std::string Refused::debug() const {
  std::string args;
  for (const auto& [name, arg] : text.args) {
    if (!args.empty()) args += ", ";
    if (const auto* s = arg.as_str())
      args += fmt::format("({:?}, Str({:?}))", name, *s);
    else if (const auto* n = arg.as_num())
      args += fmt::format("({:?}, Num({}))", name, *n);
    else
      args += fmt::format("({:?}, Text(..))", name);
  }
  return fmt::format("Refused {{ code: {}, message: {:?}, min_version: {}, update_url: {}, text: Text {{ key: {:?}, "
                     "args: [{}] }} }}",
                     debug_opt(code), message, debug_opt(min_version), debug_opt(update_url), text.key, args);
}

std::mutex APP_VERSION_MU;
std::optional<std::string> APP_VERSION;

// Returns a copy made while the lock is held, so a later change of APP_VERSION cannot affect the
// caller. The literal applies until a version is set.
std::string app_version() {
  std::lock_guard lk(APP_VERSION_MU);
  return APP_VERSION.value_or("1.0.3");
}

}  // namespace mavu_net::signal

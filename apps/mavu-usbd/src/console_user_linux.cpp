// The console user on Linux: the user of seat0's active graphical session,
// asked of logind through loginctl. /dev/console belongs to root here
// whoever is logged in, so its owner (the console user on macOS) says
// nothing; a macOS backend of `console_uid` would sit beside this file.
#include <atomic>

#include "mavu_base/log.hpp"
#include "mavu_base/utf8.hpp"
#include "mavu_usbd/helper.hpp"

namespace mavu_usbd::helper {
namespace {

constexpr const char* T = "mavu_usbd::helper";

// The supervisor and the worker ask every second: a loginctl that fails is
// logged once, and again only after it has answered in between.
std::atomic<bool> failure_logged{false};

// The value of `key` in loginctl's "Key=value" lines.
std::optional<std::string_view> property(std::string_view out, std::string_view key) {
  while (!out.empty()) {
    auto end = out.find('\n');
    std::string_view line = out.substr(0, end);
    out = end == std::string_view::npos ? std::string_view{} : out.substr(end + 1);
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') return line.substr(key.size() + 1);
  }
  return std::nullopt;
}

std::optional<uint32_t> decimal_uid(std::string_view v) {
  if (v.empty() || v.size() > 10) return std::nullopt;
  uint64_t n = 0;
  for (char ch : v) {
    if (ch < '0' || ch > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(ch - '0');
  }
  if (n >= 0xFFFFFFFFull) return std::nullopt;  // (uid_t)-1 is nobody's
  return static_cast<uint32_t>(n);
}

// A session id goes back to loginctl as an argument: letters and digits only
// (nothing that reads as an option).
bool plain_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char ch : id) {
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'))) return false;
  }
  return true;
}

std::string why(const mavu_base::tool::Result& r) {
  using mavu_base::tool::Outcome;
  if (!r.ran()) return r.error;
  if (r.outcome == Outcome::TimedOut) return "timed out";
  if (r.outcome == Outcome::Signalled) return "signal " + std::to_string(r.signal);
  auto err = std::string(mavu_base::utf8::trim_white_space(mavu_base::utf8::lossy(r.err)));
  return err.empty() ? "exit status " + std::to_string(r.exit_code) : err;
}

mavu_base::tool::Result loginctl(const Context& ctx, std::vector<std::string> args) {
  return ctx.tools().run({.program = "loginctl", .args = std::move(args), .output_cap = 64 * 1024,
                          .time_limit = ctx.timings.console_query});
}

bool graphical(std::string_view type) { return type == "x11" || type == "wayland" || type == "mir"; }

}  // namespace

std::optional<uint32_t> console_uid(const Context& ctx) {
  auto seat = loginctl(ctx, {"show-seat", "seat0", "-p", "ActiveSession"});
  if (!seat.ok()) {
    if (!failure_logged.exchange(true)) {
      MAVU_WARN(T, "loginctl show-seat: " + why(seat) + ": no console user until it answers");
    }
    return std::nullopt;
  }
  if (failure_logged.exchange(false)) MAVU_INFO(T, "loginctl answers again");
  auto id = property(seat.out, "ActiveSession");
  if (!id || id->empty()) return std::nullopt;  // nobody in front of seat0
  if (!plain_id(*id)) {
    MAVU_DEBUG(T, "loginctl: odd session id", {{"id", mavu_base::utf8::lossy(*id)}});
    return std::nullopt;
  }
  auto s = loginctl(ctx, {"show-session", std::string(*id), "-p", "User", "-p", "Type", "-p", "Active"});
  if (!s.ok()) {
    // Usually the session ended between the two questions.
    MAVU_DEBUG(T, "loginctl show-session: " + why(s));
    return std::nullopt;
  }
  if (property(s.out, "Active") != "yes") return std::nullopt;
  auto type = property(s.out, "Type");
  if (!type || !graphical(*type)) return std::nullopt;  // a text console is nobody's desktop
  auto user = property(s.out, "User");
  auto uid = user ? decimal_uid(*user) : std::nullopt;
  if (!uid || *uid == 0) return std::nullopt;  // root counts as nobody, as at the login window
  return uid;
}

}  // namespace mavu_usbd::helper

/*
 * Produces made-up UI events so the panel can run without an agent. A feed is built at once from
 * words in a variant name, while a script is cut into timed steps and played through the caller's
 * post, clock and sleep functions. Both start from the same online, hosting status. The script
 * player keeps one running status and posts a full copy after each session change, so receivers
 * get complete states and not differences.
 */
#include "mavu_ui/demo.hpp"

#include <charconv>
#include <cmath>

#include "mavu_i18n/i18n.hpp"

namespace mavu_ui {

using mavu_proto::ipc::SessionInfo;
using mavu_proto::ipc::StatusInfo;
namespace event = mavu_proto::ipc::event;

StatusInfo demo_status() {
  StatusInfo s;
  s.online = true;
  s.hosting = true;
  return s;
}

event::ApprovalRequest demo_approval(uint64_t request) {
  return {request, "MacBook Pro", "123 456 789", "482615", mavu_i18n::tr("kind-control")};
}

// The status goes first, then the approvals. "approval-more-login" gives a status with one login
// request followed by requests 1, 2 and 3; plain "approval" gives just request 1.
std::vector<UserEv> fixed_feed(std::string_view v) {
  std::vector<UserEv> out;
  StatusInfo s = demo_status();
  if (v.find("login") != std::string_view::npos) s.login_requests.push_back({"demo", "iPhone 15"});
  out.push_back({UserEv::Agent{event::Status{std::move(s)}}});
  if (v.size() >= 8 && v.starts_with("approval")) {
    out.push_back({UserEv::Agent{demo_approval(1)}});
    if (v.find("more") != std::string_view::npos) {
      out.push_back({UserEv::Agent{demo_approval(2)}});
      out.push_back({UserEv::Agent{demo_approval(3)}});
    }
  }
  return out;
}

namespace {
std::string_view trim(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

float read_seconds(std::string_view t) {
  float f = 0;
  // The number must fill the whole text: "2s" stops at the s and counts as 0, and so does " 2",
  // since from_chars skips no leading space.
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), f);
  // Negative, unreadable or unbounded times count as 0.
  if (ec != std::errc() || p != t.data() + t.size() || !std::isfinite(f) || f < 0 || f > 1e9f) return 0;
  return f;
}
}  // namespace

// Splits at commas into action@seconds pieces. Pieces without an @ are skipped but still numbered,
// so "+a@1,x,-a@5" gives steps 1 and 3.
std::vector<ScriptStep> parse_script(std::string_view script) {
  std::vector<ScriptStep> out;
  uint64_t number = 0;
  std::size_t start = 0;
  while (true) {
    auto comma = script.find(',', start);
    auto piece = script.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    ++number;
    piece = trim(piece);
    // The last @ separates the time, so a peer name may itself contain one.
    if (auto at = piece.rfind('@'); at != std::string_view::npos)
      out.push_back({number, std::string(piece.substr(0, at)), read_seconds(piece.substr(at + 1))});
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

void demo_script(const std::function<void(UserEv)>& post, std::string_view script, const mavu_base::Clock& clock,
                 const std::function<void(mavu_base::Clock::Instant)>& sleep_until, std::ostream& err) {
  const auto t0 = clock.now();
  StatusInfo s = demo_status();
  post({UserEv::Agent{event::Status{s}}});
  for (const auto& step : parse_script(script)) {
    // Times count from the start of the script and not from the step before, so slow posts do not
    // add up. A step whose time has passed runs at once, and steps keep their written order even
    // if their times do not.
    const auto at = t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(step.seconds));
    if (at > clock.now()) sleep_until(at);
    err << "demo: " << step.action << "\n" << std::flush;
    std::string_view a = step.action;
    // The form is +peer/via/kind, with the later parts optional. "+Ann" gives an account session;
    // "+Ann/fixed password/view" sets via and puts a view session into extra. Text after a third
    // slash is ignored.
    if (a.starts_with("+")) {
      std::string_view rest = a.substr(1);
      std::string peer, via = "account", kind;
      bool has_kind = false;
      auto s1 = rest.find('/');
      if (s1 == std::string_view::npos) {
        peer = rest;
      } else {
        peer = rest.substr(0, s1);
        auto s2 = rest.find('/', s1 + 1);
        via = rest.substr(s1 + 1, s2 == std::string_view::npos ? std::string_view::npos : s2 - s1 - 1);
        if (s2 != std::string_view::npos) {
          has_kind = true;
          auto s3 = rest.find('/', s2 + 1);
          kind = rest.substr(s2 + 1, s3 == std::string_view::npos ? std::string_view::npos : s3 - s2 - 1);
        }
      }
      SessionInfo si;
      si.peer_name = peer;
      si.peer_id = peer;
      si.via = via;
      // The step number doubles as id and start time, so sessions added by different steps have
      // different ids.
      si.since_unix = step.number;
      si.id = step.number;
      if (has_kind) {
        si.what = mavu_i18n::tr("kind-" + kind);
        s.extra.push_back(std::move(si));
      } else {
        s.sessions.push_back(std::move(si));
      }
      post({UserEv::Agent{event::Status{s}}});
    } else if (a.starts_with("-")) {
      // Leaving goes by peer alone: each session with that name ends, in both lists.
      std::string_view peer = a.substr(1);
      std::erase_if(s.sessions, [&](const SessionInfo& x) { return x.peer_id == peer; });
      std::erase_if(s.extra, [&](const SessionInfo& x) { return x.peer_id == peer; });
      post({UserEv::Agent{event::Status{s}}});
    } else {
      // Whatever has no plus or minus sign sets the lock state: "lock" locks and other words
      // unlock.
      post({UserEv::Locked{a == "lock"}});
    }
  }
}

}  // namespace mavu_ui

// The permission watch: asks fresh children of this program again and again
// whether the screen may be recorded and input posted, shows the answer in
// the status and says why in the Linux backend's words: no X display, a
// display out of reach, MIT-SHM or XTEST missing.
#include <array>

#include "mavu_agent/program.hpp"
#include "mavu_base/log.hpp"
#include "mavu_rt/all.hpp"
#include "mavu_i18n/i18n.hpp"
#include "mavu_update/mac.hpp"

namespace mavu_agent {

namespace rt = mavu_rt;
using mavu_proto::text::Text;

namespace {

// The texts a pass may have written, in the interface language now.
std::vector<std::string> own_texts(const XDisplay& display) {
  std::vector<std::string> out;
  for (std::string_view key : {"agent-x-no-display", "agent-x-no-shm", "agent-x-no-xtest", "agent-x-no-shm-xtest",
                               "agent-mac-needs-screen", "agent-mac-needs-accessibility", "agent-mac-needs-both"})
    out.push_back(mavu_i18n::tr(key));
  out.push_back(mavu_i18n::tr("agent-x-display-unreachable", {{"display", display.name}}));
  return out;
}

}  // namespace

std::optional<Text> permission_text(bool screen, bool accessibility, const XDisplay& display) {
  if (screen && accessibility) return std::nullopt;
  switch (display.state) {
    case XDisplay::State::NotSet:
      return Text("agent-x-no-display");
    case XDisplay::State::Unreachable:
      return Text("agent-x-display-unreachable", {{"display", display.name}});
    case XDisplay::State::Reachable:
      break;
  }
  if (!screen && !accessibility) return Text("agent-x-no-shm-xtest");
  return Text(screen ? "agent-x-no-xtest" : "agent-x-no-shm");
}

void apply_permissions(state::AgentState& st, bool screen, bool accessibility, const XDisplay& display) {
  std::optional<std::string> text;
  if (auto t = permission_text(screen, accessibility, display)) text = mavu_i18n::localize(*t);
  std::vector<std::string> known;
  if (!text) known = own_texts(display);
  st.update([&](state::StatusInfo& s) {
    s.mac_permissions = mavu_proto::ipc::MacPermissions{screen, accessibility};
    if (text) {
      s.last_error = *text;
    } else if (s.last_error) {
      for (const auto& k : known)
        if (*s.last_error == k) {
          s.last_error.reset();
          break;
        }
    }
  });
}

rt::awaitable<void> mac_permissions(std::shared_ptr<state::AgentState> st, PermissionOptions o) {
  auto screen_here = o.screen_here ? o.screen_here : [] { return screen_access_here(); };
  auto input_here = o.input_here ? o.input_here : [] { return input_access_here(); };
  auto display = o.display ? o.display : [] { return look_at_display(); };
  std::optional<std::filesystem::path> exe = o.exe ? o.exe : mavu_update::running_exe();
  auto input_fresh = o.input_fresh;
  if (!input_fresh) {
    input_fresh = [exe] { return exe && run_probe(*exe, "input-access") == Probe::Granted; };
  }
  // What the log said last: it speaks again only when the reason changes.
  std::optional<Text> told;
  for (;;) {
    std::optional<bool> screen;
    if (exe) {
      try {
        auto probe = [](std::filesystem::path p) { return screen_probe(p); };
        Probe p = co_await rt::spawn_blocking(probe, *exe);
        if (p != Probe::Unknown) screen = p == Probe::Granted;
      } catch (const std::exception&) {
      }
    }
    if (!screen) screen = screen_here();
    bool accessibility = input_here();
    if (!accessibility) {
      try {
        accessibility = co_await rt::spawn_blocking(input_fresh);
      } catch (const std::exception&) {
        accessibility = false;
      }
    }
    // Where macOS shows its own prompt and opens System Settings, X has
    // nothing to open: the reason goes into the status and the log.
    XDisplay looked;
    if (!(*screen && accessibility)) {
      try {
        looked = co_await rt::spawn_blocking(display);
      } catch (const std::exception&) {
      }
    }
    const std::optional<Text> why = permission_text(*screen, accessibility, looked);
    if (why != told) {
      if (why) {
        MAVU_WARN("mavu_agent", mavu_i18n::render(*why, mavu_proto::text::Lang::English),
                  {{"screen", *screen}, {"input", accessibility}});
      } else if (told) {
        MAVU_INFO("mavu_agent", "the screen can be shared and controlled again");
      }
      told = why;
    }
    apply_permissions(*st, *screen, accessibility, looked);
    auto pause = why ? o.timings.missing : o.timings.held;
    if (o.clock) {
      co_await rt::sleep(o.clock, pause);
    } else {
      co_await rt::sleep(pause);
    }
  }
}

}  // namespace mavu_agent

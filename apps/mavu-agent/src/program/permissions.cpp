// The permission watch: asks fresh children of this program again and again
// whether the screen may be recorded and input posted, shows the answer in
// the status and guides the user once per run.
#include <array>

#include "mavu_agent/program.hpp"
#include "mavu_base/log.hpp"
#include "mavu_rt/all.hpp"
#include "mavu_i18n/i18n.hpp"
#include "mavu_update/mac.hpp"

namespace mavu_agent {

namespace rt = mavu_rt;

namespace {

constexpr std::array<std::string_view, 3> kKeys = {"agent-mac-needs-screen", "agent-mac-needs-accessibility",
                                                   "agent-mac-needs-both"};

// Where macOS shows its own prompt and opens System Settings, this system
// has nothing to open: the guidance is a log line.
void guide(bool screen, bool accessibility) {
  if (!screen) MAVU_INFO("mavu_agent", "screen recording is not allowed: the display needs MIT-SHM");
  if (!accessibility) MAVU_INFO("mavu_agent", "posting input is not allowed: the display needs XTEST");
}

}  // namespace

std::optional<std::string_view> permission_key(bool screen, bool accessibility) {
  if (screen && accessibility) return std::nullopt;
  if (screen) return kKeys[1];
  if (accessibility) return kKeys[0];
  return kKeys[2];
}

void apply_permissions(state::AgentState& st, bool screen, bool accessibility) {
  auto key = permission_key(screen, accessibility);
  std::optional<std::string> text;
  if (key) text = mavu_i18n::tr(*key);
  std::array<std::string, 3> known;
  if (!key)
    for (size_t i = 0; i < kKeys.size(); ++i) known[i] = mavu_i18n::tr(kKeys[i]);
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
  std::optional<std::filesystem::path> exe = o.exe ? o.exe : mavu_update::running_exe();
  auto input_fresh = o.input_fresh;
  if (!input_fresh) {
    input_fresh = [exe] { return exe && run_probe(*exe, "input-access") == Probe::Granted; };
  }
  bool asked = false;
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
    if (!asked && !(*screen && accessibility)) {
      asked = true;
      guide(*screen, accessibility);
    }
    apply_permissions(*st, *screen, accessibility);
    auto pause = permission_key(*screen, accessibility) ? o.timings.missing : o.timings.held;
    if (o.clock) {
      co_await rt::sleep(o.clock, pause);
    } else {
      co_await rt::sleep(pause);
    }
  }
}

}  // namespace mavu_agent

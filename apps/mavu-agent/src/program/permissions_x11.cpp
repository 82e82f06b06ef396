// The permissions in this process, on X: recording the screen needs a
// reachable display with MIT-SHM (what the capture uses), posting input needs
// XTEST. The macOS prompts and the settings page have no counterpart here.
#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "mavu_agent/program.hpp"

namespace mavu_agent {

namespace {

// Present, absent, or no answer (the query failed).
std::optional<bool> has_extension(xcb_connection_t* c, const char* name) {
  auto cookie = xcb_query_extension(c, static_cast<uint16_t>(std::strlen(name)), name);
  std::optional<bool> answer;
  if (auto* reply = xcb_query_extension_reply(c, cookie, nullptr)) {
    answer = reply->present != 0;
    free(reply);
  }
  return answer;
}

// One connection, both questions; nullopt when the display does not answer.
std::optional<XDisplay> ask(const std::string& name) {
  xcb_connection_t* c = xcb_connect(name.c_str(), nullptr);
  std::optional<XDisplay> out;
  if (c && !xcb_connection_has_error(c)) {
    auto shm = has_extension(c, "MIT-SHM");
    auto xtest = has_extension(c, "XTEST");
    if (shm && xtest) out = XDisplay{XDisplay::State::Reachable, name, *shm, *xtest};
  }
  if (c) xcb_disconnect(c);
  return out;
}

}  // namespace

XDisplay look_at_display(const mavu_base::Env& env) {
  auto name = env.get("DISPLAY");
  if (!name || name->empty()) return XDisplay{};
  // A display that does not answer once may be busy accepting others: it is
  // asked a few times before it counts as unreachable.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (auto d = ask(*name)) return *d;
  }
  return XDisplay{XDisplay::State::Unreachable, *name};
}

bool screen_access_here(const mavu_base::Env& env) { return look_at_display(env).screen(); }
bool input_access_here(const mavu_base::Env& env) { return look_at_display(env).input(); }

}  // namespace mavu_agent

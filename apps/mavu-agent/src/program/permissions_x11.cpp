// The permissions in this process, on X: recording the screen needs a
// reachable display with MIT-SHM (what the capture uses), posting input needs
// XTEST. The macOS prompts and the settings page have no counterpart here.
#include <xcb/xcb.h>

#include <cstring>

#include "mavu_agent/program.hpp"

namespace mavu_agent {

namespace {

bool has_extension(const mavu_base::Env& env, const char* name) {
  auto display = env.get("DISPLAY");
  if (!display || display->empty()) return false;
  xcb_connection_t* c = xcb_connect(display->c_str(), nullptr);
  bool ok = false;
  if (c && !xcb_connection_has_error(c)) {
    auto cookie = xcb_query_extension(c, static_cast<uint16_t>(std::strlen(name)), name);
    if (auto* reply = xcb_query_extension_reply(c, cookie, nullptr)) {
      ok = reply->present != 0;
      free(reply);
    }
  }
  if (c) xcb_disconnect(c);
  return ok;
}

}  // namespace

bool screen_access_here(const mavu_base::Env& env) { return has_extension(env, "MIT-SHM"); }
bool input_access_here(const mavu_base::Env& env) { return has_extension(env, "XTEST"); }

}  // namespace mavu_agent

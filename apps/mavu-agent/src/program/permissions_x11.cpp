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

// Present, absent, or no answer (no connection, or the query failed).
std::optional<bool> ask_extension(const std::string& display, const char* name) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  std::optional<bool> answer;
  if (c && !xcb_connection_has_error(c)) {
    auto cookie = xcb_query_extension(c, static_cast<uint16_t>(std::strlen(name)), name);
    if (auto* reply = xcb_query_extension_reply(c, cookie, nullptr)) {
      answer = reply->present != 0;
      free(reply);
    }
  }
  if (c) xcb_disconnect(c);
  return answer;
}

bool has_extension(const mavu_base::Env& env, const char* name) {
  auto display = env.get("DISPLAY");
  if (!display || display->empty()) return false;
  // A display that does not answer once may be busy accepting others: the
  // probe asks a few times before it says no.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (auto a = ask_extension(*display, name)) return *a;
  }
  return false;
}

}  // namespace

bool screen_access_here(const mavu_base::Env& env) { return has_extension(env, "MIT-SHM"); }
bool input_access_here(const mavu_base::Env& env) { return has_extension(env, "XTEST"); }

}  // namespace mavu_agent

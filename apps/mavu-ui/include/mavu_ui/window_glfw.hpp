#pragma once
// The window loop on GLFW: the panel's window with its OpenGL context, the
// ImGui GLFW and OpenGL3 backends as its drawing state, and the loop that
// waits for GLFW events and the event proxy.
#include <memory>

#include "mavu_ui/app.hpp"

namespace mavu_ui {

// glfwInit; throws mavu_base::Error when the platform refuses.
void init_window_system();
void end_window_system();

// 360 × 232, hidden, not resizable, not focused on show, floating. Throws.
std::unique_ptr<Window> make_glfw_window();

// Runs until the app asks to exit. Posts to `proxy` wake the loop.
void run_loop(App& app, EventProxy& proxy);

}  // namespace mavu_ui

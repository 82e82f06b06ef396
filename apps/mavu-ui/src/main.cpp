// mavu-ui: the panel program. Shows approval and sign-in cards for the agent
// and starts the main app when a remote session begins.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "mavu_base/error.hpp"
#include "mavu_base/panic.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_base/utf8.hpp"
#include "mavu_i18n/i18n.hpp"
#include "mavu_ui/app.hpp"
#include "mavu_ui/demo.hpp"
#include "mavu_ui/ipc_client.hpp"
#include "mavu_ui/usage.hpp"
#include "mavu_ui/window_glfw.hpp"

namespace {

// The thread is detached and nothing joins it, so body must own what it uses. Only the pointer of
// name is captured: pass a string literal or something else that lives as long as the thread.
void start_thread(const char* name, std::function<void()> body) {
  try {
    std::thread([name, body = std::move(body)] {
      pthread_setname_np(pthread_self(), name);
      body();
    }).detach();
  } catch (const std::system_error&) {
    // The panel goes on without it.
  }
}

int panel_main() {
  using namespace mavu_ui;
  const mavu_base::Env env = mavu_base::Env::process();
  // A panic anywhere ends the whole panel: the agent starts a fresh one.
  mavu_base::update_hook([](mavu_base::PanicHook previous) {
    return [previous](const mavu_base::PanicInfo& info) {
      // The earlier hook runs first because nothing after abort would get the chance to report.
      if (previous) previous(info);
      std::abort();
    };
  });
  mavu_i18n::set_locale("", env);
  // MAVU_UI_SNAPSHOT would choose the prohibited activation policy: X11 has
  // none, and the snapshot mode never shows the window anyway.
  if (env.get("MAVU_AGENT_DATA")) {
    start_thread("mavu-ui-parent", [] {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(0, buf, sizeof buf);
        // The bytes themselves are ignored; only end of input or a real read error leaves the
        // loop.
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        break;
      }
      // Ends the process from this thread without running static destructors or atexit handlers,
      // which could collide with the main thread still at work.
      std::_Exit(0);
    });
  }
  init_window_system();
  EventProxy proxy;
  auto [tx, rx] = mavu_rt::mpsc::unbounded_channel<mavu_proto::ipc::IpcRequest>();
  auto runtime = std::make_unique<mavu_rt::Runtime>(mavu_rt::RuntimeOptions{.threads = 1, .name = "mavu-ui"});
  std::optional<RequestRx> unread;
  auto demo = env.get("MAVU_UI_DEMO");
  // Text that is not UTF-8 counts as unset, so the choice falls through to the script and then to
  // the agent.
  if (demo && !mavu_base::utf8::valid(*demo)) demo.reset();
  if (demo) {
    for (auto& ev : fixed_feed(*demo)) proxy.post(std::move(ev));
    unread.emplace(std::move(rx));
  } else if (auto script = env.get("MAVU_HOST_DEMO_SCRIPT")) {
    std::string text = mavu_base::utf8::valid(*script) ? *script : std::string();
    // proxy and text are captured by value since the detached thread can outlive this block.
    start_thread("mavu-demo", [proxy, text] {
      demo_script([&](UserEv ev) { proxy.post(std::move(ev)); }, text, *mavu_base::Clock::system(),
                  [](mavu_base::Clock::Instant t) { std::this_thread::sleep_until(t); }, std::cerr);
    });
    unread.emplace(std::move(rx));
  } else {
    if (auto home = env.get("HOME")) {
      std::error_code ec;
      // The error code overload keeps a missing file from throwing and stopping the start.
      std::filesystem::remove(std::filesystem::path(*home) / "Library/Application Support/Mavu" / "panel.json", ec);
    }
    runtime->spawn(ipc_loop(proxy, std::move(rx), env));
  }
  {
    // This scope makes the App, and with it the window, go away before the runtime and GLFW are
    // shut down below.
    AppDeps deps;
    deps.env = env;
    deps.make_window = [] { return make_glfw_window(); };
    deps.start.exe = self_exe();
    App app(std::move(deps), std::move(tx));
    run_loop(app, proxy);
    // The ImGui backends are shut down first, while the ImGui context and the window they work on
    // still exist.
    if (app.graphics) app.graphics->window->release_gpu();
    app.gui.reset();
    app.graphics.reset();
  }
  runtime.reset();
  end_window_system();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // With argc 0 the minimum gives an empty range instead of a start beyond the end.
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  if (auto code = mavu_ui::command_line(args, std::cout, std::cerr)) return *code;
  try {
    return panel_main();
  } catch (const mavu_base::Error& e) {
    std::cerr << "Error: " << e.to_string() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "Error: " << e.what() << "\n";
  }
  return 1;
}

/*
 * Implements the panel's window on GLFW and OpenGL, together with the main loop that drives the
 * App. GLFW callbacks only append to the window's event queue; run_loop empties that queue, then
 * the proxy's, renders if a redraw is due and sleeps until the next event or deadline.
 * init_window_system has to come before any window is made, and end_window_system after the last
 * one is destroyed. The ImGui backends live between ensure_gpu and release_gpu, and drawing needs
 * them running.
 */
#include "mavu_ui/window_glfw.hpp"

#include <GL/gl.h>
#include <GL/glext.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <cmath>
#include <deque>
#include <thread>

#include "mavu_base/error.hpp"

namespace mavu_ui {

namespace {

// glfwGetError also clears the stored error, so call this once, straight after the call that
// failed.
std::string glfw_error() {
  const char* d = nullptr;
  int code = glfwGetError(&d);
  return d ? std::string(d) : "GLFW error " + std::to_string(code);
}

// Framebuffer-object entry points; the GL headers only declare them.
struct Fbo {
  PFNGLGENFRAMEBUFFERSPROC gen = nullptr;
  PFNGLDELETEFRAMEBUFFERSPROC del = nullptr;
  PFNGLBINDFRAMEBUFFERPROC bind = nullptr;
  PFNGLFRAMEBUFFERTEXTURE2DPROC tex = nullptr;
  PFNGLCHECKFRAMEBUFFERSTATUSPROC status = nullptr;
  // Needs a current OpenGL context, which ensure_gpu sets up first. A single missing entry point
  // makes it fail.
  bool load() {
    gen = reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(glfwGetProcAddress("glGenFramebuffers"));
    del = reinterpret_cast<PFNGLDELETEFRAMEBUFFERSPROC>(glfwGetProcAddress("glDeleteFramebuffers"));
    bind = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(glfwGetProcAddress("glBindFramebuffer"));
    tex = reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DPROC>(glfwGetProcAddress("glFramebufferTexture2D"));
    status = reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSPROC>(glfwGetProcAddress("glCheckFramebufferStatus"));
    return gen && del && bind && tex && status;
  }
};

enum class WinEv { close, resized, redraw, input };

class GlfwWindow final : public Window {
 public:
  explicit GlfwWindow(GLFWwindow* w) : w_(w) {
    // The callbacks are captureless lambdas and find their window through this pointer, so the
    // object must stay at one address for as long as the GLFW window lives.
    glfwSetWindowUserPointer(w_, this);
    glfwSetWindowCloseCallback(w_, [](GLFWwindow* w) {
      glfwSetWindowShouldClose(w, GLFW_FALSE);  // the window is kept; the loop decides
      self(w)->events.push_back({WinEv::close, 0, 0});
    });
    glfwSetFramebufferSizeCallback(w_, [](GLFWwindow* w, int x, int y) {
      self(w)->events.push_back({WinEv::resized, x, y});
    });
    glfwSetWindowRefreshCallback(w_, [](GLFWwindow* w) { self(w)->events.push_back({WinEv::redraw, 0, 0}); });
    // Input reaches ImGui through its backend, which chains to these.
    glfwSetCursorPosCallback(w_, [](GLFWwindow* w, double, double) { self(w)->events.push_back({WinEv::input, 0, 0}); });
    glfwSetMouseButtonCallback(w_, [](GLFWwindow* w, int, int, int) { self(w)->events.push_back({WinEv::input, 0, 0}); });
    glfwSetScrollCallback(w_, [](GLFWwindow* w, double, double) { self(w)->events.push_back({WinEv::input, 0, 0}); });
    glfwSetKeyCallback(w_, [](GLFWwindow* w, int, int, int, int) { self(w)->events.push_back({WinEv::input, 0, 0}); });
    glfwSetCursorEnterCallback(w_, [](GLFWwindow* w, int) { self(w)->events.push_back({WinEv::input, 0, 0}); });
  }
  ~GlfwWindow() override {
    // The backends need this window's context to free their objects, so they go before the window.
    // After an earlier release this does nothing.
    release_gpu();
    glfwDestroyWindow(w_);
  }

  struct Event {
    WinEv kind;
    int w, h;
  };
  // Filled by the callbacks while GLFW processes events, and emptied from the front by run_loop.
  std::deque<Event> events;
  // Any number of requests before the next frame collapse into one; run_loop clears the flag just
  // before it renders, so a request made during rendering counts for the following frame.
  bool redraw = false;

  void show() override { glfwShowWindow(w_); }
  void hide() override { glfwHideWindow(w_); }
  void set_title(const std::string& t) override { glfwSetWindowTitle(w_, t.c_str()); }
  void request_attention() override { glfwRequestWindowAttention(w_); }
  void request_redraw() override { redraw = true; }
  float scale() const override {
    float x = 1, y = 1;
    glfwGetWindowContentScale(w_, &x, &y);
    return x > 0 ? x : 1;
  }
  void set_inner_size(float w, float h) override {
    const float s = scale();
    // Sizes come in logical units: a width of 360 at scale 1.5 asks for 540.
    glfwSetWindowSize(w_, static_cast<int>(std::lround(w * s)), static_cast<int>(std::lround(h * s)));
  }
  std::array<int, 2> inner_size_pixels() const override {
    int w = 0, h = 0;
    glfwGetFramebufferSize(w_, &w, &h);
    return {w, h};
  }
  std::optional<Monitor> monitor() const override {
    GLFWmonitor* m = glfwGetPrimaryMonitor();
    if (!m) return std::nullopt;
    const GLFWvidmode* mode = glfwGetVideoMode(m);
    if (!mode) return std::nullopt;
    float sx = 1, sy = 1;
    glfwGetMonitorContentScale(m, &sx, &sy);
    // Written as a negation so that NaN is replaced too, since the divisions below need a positive
    // scale.
    if (!(sx > 0)) sx = 1;
    int x = 0, y = 0;
    glfwGetMonitorPos(m, &x, &y);
    // Position and size are turned into logical units: a mode 3840 wide at scale 2 is reported as
    // 1920.
    return Monitor{sx, x / sx, y / sx, mode->width / sx, mode->height / sx};
  }
  void set_outer_position(int x, int y) override { glfwSetWindowPos(w_, x, y); }

  bool has_gpu() const override { return gpu_; }
  void ensure_gpu(std::optional<Theme>) override {
    if (gpu_) return;
    glfwMakeContextCurrent(w_);
    if (!fbo_.gen && !fbo_.load()) throw mavu_base::Error("no framebuffer objects in this OpenGL");
    // With true the backend installs its own callbacks over the ones from the constructor and
    // calls those in turn, so the constructor must have set them before this point.
    if (!ImGui_ImplGlfw_InitForOpenGL(w_, true)) throw mavu_base::Error("the GLFW input backend did not start");
    if (!ImGui_ImplOpenGL3_Init("#version 130")) {
      ImGui_ImplGlfw_Shutdown();
      throw mavu_base::Error("the OpenGL renderer did not start");
    }
    // The backend would otherwise create these at the first frame; doing it here turns a failure
    // into an exception while both backends can still be taken down in order.
    if (!ImGui_ImplOpenGL3_CreateDeviceObjects()) {
      ImGui_ImplOpenGL3_Shutdown();
      ImGui_ImplGlfw_Shutdown();
      throw mavu_base::Error("the OpenGL renderer did not start");
    }
    // The swap interval belongs to the current context, so it can only be set once this window's
    // context is current.
    glfwSwapInterval(1);
    gpu_ = true;
  }
  void release_gpu() override {
    if (!gpu_) return;
    glfwMakeContextCurrent(w_);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    gpu_ = false;
  }
  void new_frame() override {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    // ImGui 1.86's GLFW backend reads the pointer only while the window has
    // the focus; the panel is shown without taking it, and its buttons must
    // answer the first click.
    if (!glfwGetWindowAttrib(w_, GLFW_FOCUSED) && glfwGetWindowAttrib(w_, GLFW_HOVERED)) {
      double x = 0, y = 0;
      // This has to follow the backend's new frame, which would otherwise overwrite the position.
      glfwGetCursorPos(w_, &x, &y);
      ImGui::GetIO().MousePos = ImVec2(static_cast<float>(x), static_cast<float>(y));
    }
  }
  void upload_atlas() override {
    glfwMakeContextCurrent(w_);
    // The old texture goes first; creating a new one over it would leave it allocated.
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
  }
  void draw(ImDrawData* d, std::array<float, 4> c) override {
    auto px = inner_size_pixels();
    glfwMakeContextCurrent(w_);
    glViewport(0, 0, px[0], px[1]);
    glClearColor(c[0], c[1], c[2], c[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(d);
    glfwSwapBuffers(w_);
    // Mesa's software drawable takes a new window size at the swap: the
    // frame drawn just after a resize went to the old buffer; draw once more.
    if (px != drawn_) redraw = true;
    // drawn_ starts at 0 by 0, so the first frame also asks for a second. Once two frames in a row
    // have the same size, no more are requested from here.
    drawn_ = px;
  }
  // Draws into a temporary texture and reads it back, without a buffer swap, so the window need
  // not be visible.
  Image draw_offscreen(ImDrawData* d, int w, int h, std::array<float, 4> c) override {
    glfwMakeContextCurrent(w_);
    GLuint tex = 0, fb = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    fbo_.gen(1, &fb);
    fbo_.bind(GL_FRAMEBUFFER, fb);
    fbo_.tex(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    Image img;
    // The result is kept rather than thrown on at once, so that the framebuffer and texture below
    // are deleted in either case.
    const bool ok = fbo_.status(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (ok) {
      glViewport(0, 0, w, h);
      glClearColor(c[0], c[1], c[2], c[3]);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(d);
      glFinish();
      img.width = w;
      img.height = h;
      // The cast comes first so that the product is computed in size_t and not in int.
      std::vector<uint8_t> raw(static_cast<std::size_t>(w) * h * 4);
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
      img.rgba.resize(raw.size());
      const std::size_t row = static_cast<std::size_t>(w) * 4;
      // With h = 3, output row 0 comes from raw row 2, row 1 from row 1 and row 2 from row 0.
      for (int y = 0; y < h; ++y)  // GL rows run bottom up
        std::copy_n(raw.data() + (h - 1 - y) * row, row, img.rgba.data() + y * row);
      // Blending can leave alpha below 255 in the target; bytes 3, 7, 11 and so on are set to
      // opaque.
      for (std::size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = 255;
    }
    // Back to the window's own framebuffer, or the next draw would go to the deleted one.
    fbo_.bind(GL_FRAMEBUFFER, 0);
    fbo_.del(1, &fb);
    glDeleteTextures(1, &tex);
    if (!ok) throw mavu_base::Error("the off-screen framebuffer is incomplete");
    return img;
  }

 private:
  static GlfwWindow* self(GLFWwindow* w) { return static_cast<GlfwWindow*>(glfwGetWindowUserPointer(w)); }
  GLFWwindow* w_;
  bool gpu_ = false;
  // Loaded by the first ensure_gpu and kept when the backends are released.
  Fbo fbo_;
  std::array<int, 2> drawn_{0, 0};
};

}  // namespace

void init_window_system() {
  glfwSetErrorCallback(nullptr);
  if (!glfwInit()) throw mavu_base::Error(glfw_error()).context("the window system did not start");
}

// GLFW destroys any window still open here, so each GlfwWindow must be gone already or its
// destructor would use a dead handle.
void end_window_system() { glfwTerminate(); }

std::unique_ptr<Window> make_glfw_window() {
  // Hints persist between calls, so each window starts again from the defaults.
  glfwDefaultWindowHints();
  // Created hidden: the window appears only through show(), and together with the focus hints
  // below it comes up without taking the keyboard from another program.
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
  glfwWindowHint(GLFW_FOCUSED, GLFW_FALSE);
  glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_FALSE);
  glfwWindowHint(GLFW_FLOATING, GLFW_TRUE);
  glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_FALSE);
  GLFWwindow* w = glfwCreateWindow(360, 232, "", nullptr, nullptr);
  if (!w) throw mavu_base::Error(glfw_error()).context("creating the window");
  // Activation policy, collection behaviour and the window theme have no X11 counterpart.
  return std::make_unique<GlfwWindow>(w);
}

void run_loop(App& app, EventProxy& proxy) {
  // glfwPostEmptyEvent may be called from any thread and ends a wait in progress. Events posted
  // before this line are not lost, since the first round takes them before it waits.
  proxy.set_wake([] { glfwPostEmptyEvent(); });
  app.resumed();
  using clock = std::chrono::steady_clock;
  // The clock's epoch lies far back, so the first frame is due at once.
  clock::time_point last_frame{};
  while (!app.exit_requested) {
    // Fetched anew each round because the App may create or drop its window while it handles
    // events.
    auto* win = app.graphics ? static_cast<GlfwWindow*>(app.graphics->window.get()) : nullptr;
    if (win) {
      while (!win->events.empty() && !app.exit_requested) {
        auto e = win->events.front();
        win->events.pop_front();
        // ImGui reacts to input only while a frame is built, so each input event has to lead to
        // one.
        if (win->has_gpu() && e.kind == WinEv::input) win->request_redraw();
        switch (e.kind) {
          case WinEv::close: app.close_requested(); break;
          case WinEv::resized: app.resized(e.w, e.h); break;
          case WinEv::redraw: win->request_redraw(); break;
          case WinEv::input: break;
        }
      }
    }
    for (auto& ev : proxy.take_all()) app.handle(std::move(ev));
    if (app.exit_requested) break;
    // A card that keeps asking for frames is redrawn at about 60 Hz: Xvfb has no vsync to pace it.
    std::optional<clock::time_point> frame_at;
    if (win && win->redraw) {
      // With the last frame at 100 ms and the time now 105 ms, the next is due at 116 ms, and the
      // wait below lasts at most 11 ms.
      auto due = last_frame + std::chrono::milliseconds(16);
      if (clock::now() >= due) {
        win->redraw = false;
        last_frame = clock::now();
        app.render();
        // Starts over instead of waiting, as rendering may have brought new events or another
        // redraw request.
        continue;
      }
      frame_at = due;
    }
    WaitPlan plan = app.about_to_wait();
    if (plan.exit || app.exit_requested) break;
    std::optional<clock::time_point> wake = plan.wake;
    // The earlier deadline wins: a plan for 500 ms and a frame due at 116 ms give 116 ms.
    if (frame_at && (!wake || *frame_at < *wake)) wake = frame_at;
    // about_to_wait can make GLFW run callbacks; what they queued would otherwise lie there until
    // something else ended the wait.
    if (win && !win->events.empty()) continue;
    if (wake) {
      double secs = std::chrono::duration<double>(*wake - clock::now()).count();
      // A deadline already past gives a negative number, which GLFW rejects; zero just polls.
      glfwWaitEventsTimeout(std::max(secs, 0.0));
    } else {
      glfwWaitEvents();
    }
  }
  // From here on post returns false without calling wake, which matters because GLFW is terminated
  // soon after.
  proxy.close();
}

}  // namespace mavu_ui

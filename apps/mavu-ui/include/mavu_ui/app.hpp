#pragma once
// The panel's state and its handling of loop events, on the main thread.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "mavu_base/clock.hpp"
#include "mavu_base/env.hpp"
#include "mavu_base/root.hpp"
#include "mavu_proto/ipc.hpp"
#include "mavu_ui/cards.hpp"
#include "mavu_ui/fonts.hpp"
#include "mavu_ui/herald.hpp"
#include "mavu_ui/ipc_client.hpp"
#include "mavu_ui/user_ev.hpp"

struct ImDrawData;

namespace mavu_ui {

// 8-bit RGBA rows without gaps, alpha 255.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

// The panel's window and its drawing state, as the loop needs them. The
// GLFW backend is window_glfw.cpp; tests use a fake.
class Window {
 public:
  struct Monitor {
    float scale = 1;
    double x = 0, y = 0;  // origin, points
    double w = 0, h = 0;  // size, points
  };
  virtual ~Window() = default;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void request_attention() = 0;
  virtual void request_redraw() = 0;
  virtual float scale() const = 0;  // pixels per point
  virtual void set_inner_size(float w_points, float h_points) = 0;
  virtual std::array<int, 2> inner_size_pixels() const = 0;
  virtual std::optional<Monitor> monitor() const = 0;
  virtual void set_outer_position(int x, int y) = 0;
  // The GUI input state and renderer ("GPU objects").
  virtual bool has_gpu() const = 0;
  virtual void ensure_gpu(std::optional<Theme> theme) = 0;  // throws mavu_base::Error
  virtual void release_gpu() = 0;
  // Feeds the window's input into the current GUI context.
  virtual void new_frame() = 0;
  // Uploads the context's font atlas again (it was baked anew).
  virtual void upload_atlas() = 0;
  virtual void draw(ImDrawData* data, std::array<float, 4> clear) = 0;
  // Renders into an off-screen target of w × h pixels and reads it back
  // (throws mavu_base::Error).
  virtual Image draw_offscreen(ImDrawData* data, int w, int h, std::array<float, 4> clear) = 0;
};

// Sizes the window to 360 × h points and centres it (32 points off the height).
void place(Window& window, float h);

struct Gfx {
  std::unique_ptr<Window> window;
  std::optional<mavu_base::Clock::Instant> hidden_at;
};

// What the loop does after about_to_wait.
struct WaitPlan {
  bool exit = false;
  std::optional<mavu_base::Clock::Instant> wake;  // none: until the next event
};

struct AppDeps {
  mavu_base::Env env = mavu_base::Env::process();
  mavu_base::Root root{};
  std::shared_ptr<mavu_base::Clock> clock = mavu_base::Clock::system();
  std::ostream* err = nullptr;  // standard error when null
  std::function<std::unique_ptr<Window>()> make_window;  // throws mavu_base::Error
  std::unique_ptr<LockProbe> lock_probe;
  StartOptions start{};
  std::chrono::milliseconds release_after{5000};
};

class App {
 public:
  App(AppDeps deps, RequestTx requests);

  // Loop events.
  void resumed();
  void handle(UserEv ev);
  void close_requested();
  void resized(int w, int h);
  void render();
  WaitPlan about_to_wait();

  void sync_window();
  void ensure_gpu();  // throws
  void snapshot(const std::string& path);
  void send(mavu_proto::ipc::IpcRequest r);

  // One GUI pass body: the frame and the card for the current state.
  void ui();
  // The card body inside the frame.
  void approval_ui();
  void login_ui();
  // Every code point the cards can show now.
  GlyphSet glyphs() const;

  // State (one value; the loop owns it).
  std::optional<Gfx> graphics;
  mavu_proto::ipc::StatusInfo status;
  std::vector<Approval> approvals;
  Herald herald;
  std::optional<std::optional<std::string>> applied_locale;
  std::unique_ptr<Gui> gui;
  RequestTx requests;
  float card_height = 0;
  std::optional<bool> lock_override;
  Card card = Card::none;
  bool exit_requested = false;
  // The smallest repaint delay the last GUI pass asked for.
  std::optional<std::chrono::milliseconds> repaint_in;

  const AppDeps& deps() const { return deps_; }
  std::ostream& err() const;

 private:
  // One GUI pass at `size` points and `scale` pixels per point.
  ImDrawData* pass(float w, float h, float scale, bool platform_input, bool upload);
  void title(const std::string& text);
  std::pair<bool, bool> button_row(const std::optional<std::string>& primary, const std::string& deny,
                                   const std::optional<std::string>& countdown);
  std::string glyph_tag_;
  GlyphSet catalogue_glyphs_;
  std::array<float, 4> clear_colour() const;
  AppDeps deps_;
};

// MAVU_UI_SCALE as a float, 2 when missing, unreadable or not above 0.
float snapshot_scale(const mavu_base::Env& env);
// Writes RGBA as PNG; the path must end in ".png". Throws mavu_base::Error.
void write_image(const std::string& path, const Image& image);

}  // namespace mavu_ui

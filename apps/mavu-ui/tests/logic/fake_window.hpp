/*
 * Lets tests drive the app in one process: each request from the app changes a public field or
 * bumps a counter, which the test reads or sets directly. The GPU is only a flag that ensure_gpu
 * raises and release_gpu lowers. new_frame copies size, scale and mouse into the current ImGui
 * context, so a context must exist before it is called.
 */
#pragma once
// A window without a window system: records what the app asks of it and
// feeds a mouse the test moves into the GUI context.
#include <imgui.h>

#include "mavu_ui/app.hpp"

namespace mavu_ui_test {

class FakeWindow final : public mavu_ui::Window {
 public:
  bool visible = false;
  int shows = 0, hides = 0, attention = 0, redraws = 0, gpu_made = 0, gpu_released = 0, frames = 0, uploads = 0;
  std::string title;
  float scale_ = 1;
  std::array<int, 2> size_px{360, 232};
  std::optional<Monitor> monitor_ = Monitor{1, 0, 0, 1024, 768};
  std::optional<std::array<int, 2>> pos;
  bool gpu = false;
  bool fail_gpu = false;
  // Starts outside the window, so nothing is hovered until a test moves it.
  ImVec2 mouse{-1, -1};
  bool mouse_down = false;

  void show() override { visible = true, ++shows; }
  void hide() override { visible = false, ++hides; }
  void set_title(const std::string& t) override { title = t; }
  void request_attention() override { ++attention; }
  void request_redraw() override { ++redraws; }
  float scale() const override { return scale_; }
  // Takes logical units and stores rounded pixels, 360 x 232 at scale 1.5 giving 540 x 348;
  // new_frame divides by the scale again.
  void set_inner_size(float w, float h) override {
    size_px = {static_cast<int>(std::lround(w * scale_)), static_cast<int>(std::lround(h * scale_))};
  }
  std::array<int, 2> inner_size_pixels() const override { return size_px; }
  std::optional<Monitor> monitor() const override { return monitor_; }
  void set_outer_position(int x, int y) override { pos = std::array<int, 2>{x, y}; }
  bool has_gpu() const override { return gpu; }
  // Throws before touching any state, so a failed call leaves gpu and gpu_made as they were.
  void ensure_gpu(std::optional<mavu_ui::Theme>) override {
    if (fail_gpu) throw mavu_base::Error("no adapter");
    gpu = true, ++gpu_made;
  }
  // Counts only a release that had a GPU to give up; a repeated call changes nothing.
  void release_gpu() override {
    if (gpu) ++gpu_released;
    gpu = false;
  }
  void new_frame() override {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(size_px[0] / scale_, size_px[1] / scale_);
    io.DisplayFramebufferScale = ImVec2(scale_, scale_);
    io.DeltaTime = 1.f / 60.f;
    io.MousePos = mouse;
    io.MouseDown[0] = mouse_down;
  }
  void upload_atlas() override { ++uploads; }
  void draw(ImDrawData*, std::array<float, 4>) override { ++frames; }
  // Opaque white, four bytes a pixel; the cast widens the product before it can overflow an int.
  mavu_ui::Image draw_offscreen(ImDrawData*, int w, int h, std::array<float, 4>) override {
    ++frames;
    return {w, h, std::vector<uint8_t>(static_cast<std::size_t>(w) * h * 4, 255)};
  }
};

}  // namespace mavu_ui_test

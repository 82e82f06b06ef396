#pragma once
// A screen that keeps changing, for the demo and the benchmarks: a
// full-screen window on an X display with a moving test pattern (colour bars,
// a white square crossing them, a strip of frame-count bits), repainted about
// 30 times a second on a thread of its own. A text reader over it holds the
// input focus and reads the keys typed, as an application would, so the demo
// can show what the controller's typing gave.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

struct xcb_connection_t;

namespace mavu_testing {

class XTextReader;

class TestScreen {
 public:
  // Throws std::runtime_error when the display cannot be opened.
  explicit TestScreen(const std::string& display);
  ~TestScreen();
  TestScreen(const TestScreen&) = delete;
  TestScreen& operator=(const TestScreen&) = delete;

  uint16_t width() const { return width_; }
  uint16_t height() const { return height_; }
  uint64_t frames() const { return frames_.load(); }
  uint64_t key_presses() const;
  // What the key presses typed, UTF-8.
  std::string typed_text() const;

 private:
  void run();
  void paint(uint64_t frame);

  xcb_connection_t* c_ = nullptr;
  uint32_t win_ = 0;
  uint32_t gc_ = 0;
  uint16_t width_ = 0, height_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> frames_{0};
  std::unique_ptr<XTextReader> reader_;
  std::thread thread_;
};

}  // namespace mavu_testing

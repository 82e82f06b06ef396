#pragma once
// A capture pipeline: the pointer, capture and encoder threads of one
// display (or all displays), steered by commands, reporting through one sink.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "mavu_base/clock.hpp"
#include "mavu_base/env.hpp"
#include "mavu_media/capture.hpp"
#include "mavu_media/host.hpp"
#include "mavu_media/pointer.hpp"
#include "mavu_media/screen_source.hpp"

namespace mavu_media::macos::host {

// What the encoder thread is given.
struct EncoderInputs {
  std::uint32_t fps = 0;
  std::uint32_t bitrate = 0;
  std::shared_ptr<std::atomic<std::uint32_t>> fps_cell;
  std::shared_ptr<std::atomic<bool>> stop;
  Receiver<Captured> captured;
  Receiver<HostControl> control;
  Sender<CaptureCmd> capture;
  Sink sink;
  // Poked by the picture channel, so the encoder can wait on it and its own results at once.
  std::shared_ptr<Signal> wake;
};
// The body of "mavu-encode".
using EncoderBody = std::function<void(EncoderInputs)>;

// Stands in until the encoder is plugged in: forwards the settings and
// colour wishes to the capture thread as the encoder would, drops pictures,
// ends on Stop.
void placeholder_encoder(EncoderInputs in);

struct PipelineTimings {
  std::chrono::milliseconds empty_retry{500};
  int empty_retries = 10;
  CaptureTimings capture;
  CursorTimings cursor;
};

struct PipelineOptions {
  std::shared_ptr<ScreenSource> source;  // default: the X11 source on the environment's DISPLAY
  mavu_base::Env env = mavu_base::Env::process();
  std::shared_ptr<mavu_base::Clock> clock = mavu_base::Clock::system();
  PipelineTimings timings;
  EncoderBody encoder;  // default: encoder_thread
};

class HostPipeline {
 public:
  static HostPipeline start(std::uint32_t fps, std::uint32_t bitrate, Sink sink);
  static HostPipeline start(std::uint32_t fps, std::uint32_t bitrate, Sink sink, PipelineOptions options);
  HostPipeline(HostPipeline&&) noexcept = default;
  HostPipeline& operator=(HostPipeline&&) = delete;
  HostPipeline(const HostPipeline&) = delete;
  ~HostPipeline();

  Sender<HostControl> control;
  Sender<CaptureCmd> capture;
  std::shared_ptr<std::atomic<bool>> pointer_in_picture;
  // The frame-rate cell (read by the capture thread, written by the encoder).
  std::shared_ptr<std::atomic<std::uint32_t>> fps_cell;

 private:
  HostPipeline() = default;
  std::vector<std::thread> threads_;  // "mavu-cursor", "mavu-capture", "mavu-encode"
  std::shared_ptr<std::atomic<bool>> stop_;
};

// Clamps the picture settings the way the encoder applies them.
control::PictureSettings clamp_settings(control::PictureSettings s);

}  // namespace mavu_media::macos::host

#pragma once
// The encoder thread of a capture pipeline ("mavu-encode"): takes captured
// pictures (newest wins) and the hub's commands, decides when a picture goes
// to the encoder (new pictures at once unless held or gated; repeats of a
// still picture every 33 ms for 3 s, then every 500 ms, none just before a
// new picture is due on a screen that keeps changing), and turns results
// into picture events for the pipeline's sink.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "mavu_base/clock.hpp"
#include "mavu_media/encoder.hpp"
#include "mavu_media/pipeline.hpp"
#include "mavu_media/stats.hpp"

namespace mavu_media::macos::host {

using Duration = std::chrono::nanoseconds;

// What tests replace; the thread uses the defaults.
struct EncoderSeams {
  encoder::Factory factory;  // default: VtEncoder::factory()
  std::shared_ptr<mavu_base::Clock> clock = mavu_base::Clock::system();
  // Wakes on pictures and encoder results; poked by both. Without it the
  // thread waits on the picture channel (or the commands once it is closed).
  std::shared_ptr<Signal> wake;
  // Waits up to `d`; tests move a manual clock instead.
  std::function<void(Duration d)> wait;
  // The 500 ms pause after a failed creation.
  std::function<void(Duration d)> sleep;
};

// One pass at a time, for the thread and for tests.
class EncoderLoop {
 public:
  EncoderLoop(EncoderInputs in, EncoderSeams seams);
  ~EncoderLoop();
  EncoderLoop(const EncoderLoop&) = delete;
  EncoderLoop& operator=(const EncoderLoop&) = delete;
  // One pass; false once the loop has ended.
  bool pass();
  const StageStats& stats() const { return stats_; }
  encoder::VideoEncoder* current_encoder() const { return encoder_.get(); }
  bool refining() const { return refine_deadline_.has_value(); }

 private:
  using Instant = mavu_base::Clock::Instant;
  bool apply(const HostControl& c, Instant now);
  void handle_output(encoder::Output o, Instant now);
  void drop_retained();
  // A wish for another codec or chroma: a new encoder, and the capture's
  // pixel format told.
  void switch_codec(bool hevc, bool chroma);
  void end(const char* reason, Instant now);
  void wait_for(Duration d);
  bool picture_waiting();
  // When the kept picture may go again: at its cadence, after an expected
  // change, and not so close to the next new picture that it would still be
  // in the encoder when that one comes.
  Instant repeat_at() const;

  EncoderInputs in_;
  EncoderSeams seams_;
  std::uint32_t bitrate_;
  bool hevc_wish_ = false, chroma_wish_ = false;
  bool keyframe_requested_ = true;
  Instant hold_, gate_, expect_;
  std::optional<Captured> pending_;
  PixelBuffer retained_;
  std::optional<Instant> refine_deadline_;
  Instant last_submission_;
  // When the last new picture was captured, and the time since the one before.
  std::optional<Instant> last_captured_;
  std::optional<Duration> captured_every_;
  std::uint32_t failures_ = 0;
  std::unique_ptr<encoder::VideoEncoder> encoder_;
  std::deque<std::pair<Instant, std::size_t>> window_;
  std::deque<std::size_t> repeat_sizes_;
  std::optional<Instant> last_drop_;
  std::optional<Instant> previous_output_;
  float engine_avg_ = 0;
  StageStats stats_;
  Instant stats_period_;
  std::optional<Captured> stashed_picture_;   // taken by a wait without a wake signal
  std::deque<HostControl> stashed_commands_;  // taken by a wait once the pictures have gone
  bool pictures_closed_ = false;
  bool ended_ = false;
};

// The body of the "mavu-encode" thread.
void encoder_thread(EncoderInputs in);
void encoder_thread(EncoderInputs in, EncoderSeams seams);

}  // namespace mavu_media::macos::host

#pragma once
// The encoder thread of a capture pipeline: takes captured pictures (newest
// wins) and commands, decides when a picture goes to the encoder (new
// pictures at once unless held or gated; repeats of a still picture every
// 33 ms for 3 s, then every 500 ms), and turns results into pictures for the
// pipeline's sink.
//
// The pipeline's own types (the hub's commands, its events, the captured
// frame) are not here yet; this header carries small stand-ins of the same
// shape that the pipeline maps onto: EncoderCommand for the hub's commands,
// CaptureCommand for the capture thread's, EncodedPicture for the sink's
// picture event, Captured for the captured frame.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "mavu_base/clock.hpp"
#include "mavu_media/encoder.hpp"

namespace mavu_media::macos::host {

using encoder::PixelBufferRef;
using encoder::Signal;
using Duration = std::chrono::nanoseconds;

struct Captured {
  PixelBufferRef buffer;
  mavu_base::Clock::Instant captured_at{};  // monotonic capture instant
  std::uint64_t wall_us = 0;                 // wall clock of the capture, µs since the epoch
  std::uint64_t sck_us = 0;                  // capture delay
};

namespace cmd {
struct Keyframe {};
struct Bitrate {
  std::uint64_t bps = 0;
};
struct PictureSettings {
  std::uint32_t max_height = 0, fps = 0, max_kbps = 0;
};
struct Hold {
  Duration d{};
};
struct Gate {
  Duration d{};
};
struct ExpectChange {
  Duration d{};
};
struct Tune {
  std::int64_t value = 0;
};
struct Hevc {
  bool on = false;
};
struct FullChroma {
  bool on = false;
};
struct Stop {};
}  // namespace cmd
using EncoderCommand = std::variant<cmd::Keyframe, cmd::Bitrate, cmd::PictureSettings, cmd::Hold, cmd::Gate,
                                    cmd::ExpectChange, cmd::Tune, cmd::Hevc, cmd::FullChroma, cmd::Stop>;

struct Configure {
  std::uint32_t max_height = 0, fps = 0, max_kbps = 0;
  bool operator==(const Configure&) const = default;
};
struct Rgb {
  bool on = false;
  bool operator==(const Rgb&) const = default;
};
using CaptureCommand = std::variant<Configure, Rgb>;

struct EncodedPicture {
  std::vector<std::uint8_t> bytes;
  std::uint64_t capture_us = 0;
  std::uint32_t wait_us = 0;
  std::uint32_t encode_us = 0;
  bool keyframe = false, pressure = false, hevc = false;
};
using PictureSink = std::function<void(EncodedPicture)>;

// An unbounded queue a thread polls, waking its signal on each push.
template <class T>
class Queue {
 public:
  explicit Queue(std::shared_ptr<Signal> s = nullptr) : signal_(std::move(s)) {}
  void push(T v) {
    {
      std::lock_guard lock(mu_);
      items_.push_back(std::move(v));
    }
    if (signal_) signal_->notify();
  }
  std::optional<T> try_pop() {
    std::lock_guard lock(mu_);
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }
  std::size_t size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }

 private:
  mutable std::mutex mu_;
  std::deque<T> items_;
  std::shared_ptr<Signal> signal_;
};

// The picture channel: holds 2 pictures; a third push drops the oldest.
class PictureChannel {
 public:
  explicit PictureChannel(std::shared_ptr<Signal> s) : signal_(std::move(s)) {}
  void push(Captured c);
  std::optional<Captured> try_pop();
  bool ready() const;
  void close();
  bool closed() const;

 private:
  mutable std::mutex mu_;
  std::deque<Captured> items_;
  bool closed_ = false;
  std::shared_ptr<Signal> signal_;
};

// Counters and samples of the encoder's stages, logged periodically.
struct EncoderStats {
  std::uint64_t captured = 0, replaced = 0, enc_dropped = 0, refines = 0, keepalives = 0, held = 0;
  std::vector<std::uint64_t> sck, wait, encode, engine, kb;
  std::optional<mavu_base::Clock::Instant> start;
  void log(const char* reason);
  void reset_samples();
};

struct EncoderThreadParts {
  std::uint32_t initial_fps = 30;
  std::uint32_t initial_bitrate = 0;
  std::shared_ptr<std::atomic<std::uint32_t>> fps_cell;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<Signal> signal;  // woken by the picture channel, commands and the encoder
  std::shared_ptr<PictureChannel> pictures;
  std::shared_ptr<Queue<EncoderCommand>> commands;
  std::shared_ptr<Queue<CaptureCommand>> capture_commands;
  PictureSink sink;
  encoder::Factory factory;
  std::shared_ptr<mavu_base::Clock> clock = mavu_base::Clock::system();
  // Waits up to `d` for the signal to move past `seen`; tests move a manual clock instead.
  std::function<void(std::uint64_t seen, Duration d)> wait;
  // The 500 ms pause after a failed creation.
  std::function<void(Duration d)> sleep;
};

// One pass at a time, for the thread and for tests.
class EncoderLoop {
 public:
  explicit EncoderLoop(EncoderThreadParts parts);
  ~EncoderLoop();
  // One pass; false once the loop has ended.
  bool pass();
  const EncoderStats& stats() const { return stats_; }
  encoder::VideoEncoder* current_encoder() const { return encoder_.get(); }
  bool keyframe_requested() const { return keyframe_requested_; }
  bool refining() const { return refine_deadline_.has_value(); }

 private:
  using Instant = mavu_base::Clock::Instant;
  bool apply(const EncoderCommand& c, Instant now);
  void handle_output(encoder::Output o, Instant now);
  void drop_retained();
  void end(const char* reason);

  EncoderThreadParts p_;
  std::uint32_t bitrate_;
  bool hevc_wish_ = false, chroma_wish_ = false;
  bool keyframe_requested_ = true;
  Instant hold_, gate_, expect_;
  std::optional<Captured> pending_;
  PixelBufferRef retained_;
  std::optional<Instant> refine_deadline_;
  Instant last_submission_;
  std::uint32_t failures_ = 0;
  std::unique_ptr<encoder::VideoEncoder> encoder_;
  std::deque<std::pair<Instant, std::size_t>> window_;
  std::deque<std::size_t> repeat_sizes_;
  std::optional<Instant> last_drop_;
  std::optional<Instant> previous_output_;
  float engine_avg_ = 0;
  EncoderStats stats_;
  Instant stats_period_;
  bool ended_ = false;
};

// The body of the "mavu-encode" thread.
void encoder_thread(EncoderThreadParts parts);

}  // namespace mavu_media::macos::host

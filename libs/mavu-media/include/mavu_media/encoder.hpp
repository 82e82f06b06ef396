#pragma once
// The video encoder behind the encoder thread: pictures in, Annex-B H.264 or
// HEVC out (4-byte start codes, parameter sets in front of every keyframe and
// of no other picture, keyframes only on request, no reordering). Results come
// back asynchronously on the encoder's output queue.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mavu_base/clock.hpp"
#include "mavu_base/env.hpp"
#include "mavu_media/channel.hpp"
#include "mavu_media/frame.hpp"

namespace mavu_media::macos::encoder {

using mavu_media::PixelBuffer;
using mavu_media::PixelFormat;
using mavu_media::Signal;

enum class FrameKind : std::uint8_t { Fresh = 0, Refine = 1, KeepAlive = 2 };

struct FrameInfo {
  mavu_base::Clock::Instant submitted{};
  std::uint64_t capture_us = 0;
  std::uint32_t wait_us = 0;
  FrameKind kind = FrameKind::Fresh;
};

struct Output {
  std::optional<std::vector<std::uint8_t>> bytes;
  bool keyframe = false;
  FrameInfo info;
  mavu_base::Clock::Instant done{};
  std::int32_t status = 0;
};

// The unbounded queue of results; notifies the reader's signal on each push.
class OutputQueue {
 public:
  void push(Output o);
  std::optional<Output> try_pop();
  bool empty();
  void set_signal(std::shared_ptr<Signal> s);

 private:
  std::mutex mu_;
  std::deque<Output> items_;
  std::shared_ptr<Signal> signal_;
};

struct Options {
  std::uint32_t width = 0, height = 0, fps = 0, bitrate = 0;
  bool hevc = false, full_chroma = false;
};

// What the encoder thread uses of an encoder.
class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  // Throws mavu_base::Error when the picture cannot be handed over.
  virtual void submit(const PixelBuffer& buffer, bool force_keyframe, const FrameInfo& info) = 0;
  virtual OutputQueue& outputs() = 0;
  virtual std::uint64_t in_flight() const = 0;
  virtual std::uint32_t width() const = 0;
  virtual std::uint32_t height() const = 0;
  virtual bool hevc() const = 0;
  // The live average bitrate.
  virtual void set_average_bitrate(std::int32_t bps) = 0;
};

// Makes an encoder or throws mavu_base::Error.
using Factory = std::function<std::unique_ptr<VideoEncoder>(const Options&)>;

// Once set, every encoder made afterwards in the process is software-only.
inline std::atomic<bool> PREFER_SOFTWARE{false};

// The QP floor from MAVU_MAC_QP_FLOOR for an encoder id: only ids ending
// ".rtvc" have one; 0 = none, else 1..51.
std::uint32_t qp_floor(const std::string& encoder_id, const mavu_base::Env& env);

// Rebuilds one picture from length-prefixed units (4-byte big-endian lengths):
// 4-byte start codes, keyframe by unit type, `parameter_sets` in front of a keyframe.
struct Assembled {
  std::vector<std::uint8_t> bytes;
  bool keyframe = false;
};
Assembled assemble(std::span<const std::uint8_t> data, bool hevc,
                   const std::vector<std::vector<std::uint8_t>>& parameter_sets);

struct VtState;

// The encoder over libavcodec (libx264 for H.264, libx265 for HEVC).
class VtEncoder final : public VideoEncoder {
 public:
  static std::unique_ptr<VtEncoder> with_options(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                                 std::uint32_t bitrate, bool hevc, bool full_chroma,
                                                 const mavu_base::Env& env = mavu_base::Env::process());
  ~VtEncoder() override;

  void submit(const PixelBuffer& buffer, bool force_keyframe, const FrameInfo& info) override;
  OutputQueue& outputs() override;
  std::uint64_t in_flight() const override;
  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }
  bool hevc() const override { return hevc_; }
  void set_average_bitrate(std::int32_t bps) override;

  const std::string& encoder() const { return encoder_; }
  bool full_chroma() const { return full_chroma_; }
  bool software() const { return software_; }
  // Presentation times in milliseconds, for inspection.
  std::uint64_t next_timestamp() const { return next_ts_; }

  static Factory factory(const mavu_base::Env& env = mavu_base::Env::process());

 private:
  VtEncoder() = default;
  void limit_qp(std::uint32_t value);

  std::unique_ptr<VtState> state_;
  std::string encoder_;
  std::uint64_t next_ts_ = 0;
  std::uint32_t width_ = 0, height_ = 0;
  std::uint32_t qp_floor_ = 0;
  std::uint32_t qp_limit_ = 1;
  bool hevc_ = false, full_chroma_ = false, software_ = false;
};

}  // namespace mavu_media::macos::encoder

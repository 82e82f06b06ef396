#pragma once
// System sound: captured, folded to stereo, resampled to 48 kHz, cut into
// 10 ms frames and encoded with Opus, each packet handed to a callback.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "mavu_base/env.hpp"

struct OpusEncoder;

namespace mavu_media::audio {

// Values of one 10 ms stereo frame at 48 kHz (480 per channel).
inline constexpr std::size_t kFrameValues = 960;

// Appends the samples as interleaved stereo: mono doubled, stereo as is, the
// first two channels of more (an incomplete last frame dropped).
void to_stereo(std::span<const float> samples, std::uint32_t channels, std::vector<float>& out);

// Linear resampling of interleaved stereo to 48 kHz.
class Resampler {
 public:
  explicit Resampler(std::uint32_t rate);
  std::uint32_t rate() const { return rate_; }
  void process(std::span<const float> input, std::vector<float>& out);

 private:
  std::uint32_t rate_;
  double ratio_;
  double position_ = 0;
  float last_l_ = 0, last_r_ = 0;
};

// One Opus encoder: 48 kHz stereo, restricted low delay, music.
class Encoder {
 public:
  explicit Encoder(std::int32_t bitrate);  // throws "opus encoder: {}"
  ~Encoder();
  Encoder(Encoder&& o) noexcept;
  Encoder& operator=(Encoder&&) = delete;
  Encoder(const Encoder&) = delete;
  // kFrameValues interleaved stereo floats; at most 1500 bytes. Throws "opus encode: {}".
  std::vector<std::uint8_t> encode(std::span<const float> frame);

 private:
  OpusEncoder* enc_ = nullptr;
};

using PacketCallback = std::function<void(std::span<const std::uint8_t> packet, std::uint32_t sequence)>;
using EncodeFn = std::function<std::vector<std::uint8_t>(std::span<const float> frame)>;

// Turns sample blocks into packets with a gapless sequence.
class SampleHandler {
 public:
  SampleHandler(EncodeFn encode, PacketCallback callback);
  // Interleaved float samples of `channels` channels at `rate` Hz.
  void operator()(std::span<const float> samples, std::uint32_t channels, std::uint32_t rate);
  std::size_t pending_values() const { return pending_.size(); }
  std::uint32_t sequence() const { return sequence_; }
  void set_sequence(std::uint32_t s) { sequence_ = s; }

 private:
  std::optional<Resampler> resampler_;
  std::vector<float> stereo_;
  std::vector<float> pending_;
  EncodeFn encode_;
  PacketCallback callback_;
  std::uint32_t sequence_ = 0;
};

// Called on the capture's own thread, never concurrently with itself.
using SampleSink = std::function<void(std::span<const float> samples, std::uint32_t channels, std::uint32_t rate)>;

// A running system-sound stream. Destroying it stops the stream and joins its
// thread: no sink call runs after the destructor returns.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
};

// The platform capture (PulseAudio's default monitor on Linux, float32,
// 48 kHz, stereo). Throws "audio capture did not answer" when the server does
// not answer within 5 s, "start audio capture: {}" when the stream fails.
std::unique_ptr<AudioStream> capture_audio(SampleSink sink, const mavu_base::Env& env = mavu_base::Env::process());

// The process's system-sound capture with its Opus encoder.
class Capture {
 public:
  static std::unique_ptr<Capture> start(std::int32_t bitrate, PacketCallback callback,
                                        const mavu_base::Env& env = mavu_base::Env::process());
  ~Capture();

 private:
  Capture() = default;
  std::unique_ptr<AudioStream> stream_;
};

}  // namespace mavu_media::audio

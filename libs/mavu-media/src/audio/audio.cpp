// Channel folding, resampling, Opus encoding and the sample handler.
#include <opus/opus.h>

#include <cmath>
#include <string>

#include "mavu_base/error.hpp"
#include "mavu_media/audio.hpp"

namespace mavu_media::audio {

using mavu_base::Error;

// Appends interleaved left/right pairs to `out` and leaves what it already holds. Mono is doubled;
// with more than two channels the first two of each frame are kept and the rest are dropped, not
// mixed in. Zero channels adds nothing, which also keeps the division below from dividing by zero.
void to_stereo(std::span<const float> s, std::uint32_t channels, std::vector<float>& out) {
  if (channels == 0) return;
  if (channels == 1) {
    out.reserve(out.size() + s.size() * 2);
    for (float v : s) {
      out.push_back(v);
      out.push_back(v);
    }
    return;
  }
  if (channels == 2) {
    out.insert(out.end(), s.begin(), s.end());
    return;
  }
  // The division drops an incomplete last frame: 14 values in 4 channels give 3 frames, so 6
  // values are written and the last 2 are ignored.
  std::size_t frames = s.size() / channels;
  out.reserve(out.size() + frames * 2);
  for (std::size_t f = 0; f < frames; ++f) {
    out.push_back(s[f * channels]);
    out.push_back(s[f * channels + 1]);
  }
}

Resampler::Resampler(std::uint32_t rate) : rate_(rate), ratio_(static_cast<double>(rate) / 48000.0) {}

// Linear interpolation to 48 kHz over blocks of any length. `position_` counts input frames from
// the last frame of the previous block, so output lags by one input frame and block borders stay
// smooth. At 24000 Hz the ratio is 0.5: from position 0, a block of frames A, B yields last, the
// middle of last and A, A, then the middle of A and B.
void Resampler::process(std::span<const float> in, std::vector<float>& out) {
  if (std::abs(ratio_ - 1) < 1e-9) {
    out.insert(out.end(), in.begin(), in.end());
    return;
  }
  std::size_t n = in.size();
  double f = static_cast<double>(n / 2);
  while (position_ < f) {
    double g = std::floor(position_);
    double t = position_ - g;
    auto gi = static_cast<std::ptrdiff_t>(g);
    // Index 0 lies between the previous block's last frame and this block's first, hence the saved
    // values instead of a read before the start of `in`.
    float al = gi == 0 ? last_l_ : in[static_cast<std::size_t>(gi - 1) * 2];
    float ar = gi == 0 ? last_r_ : in[static_cast<std::size_t>(gi - 1) * 2 + 1];
    float bl = in[static_cast<std::size_t>(gi) * 2];
    float br = in[static_cast<std::size_t>(gi) * 2 + 1];
    out.push_back(static_cast<float>(al + (bl - al) * t));
    out.push_back(static_cast<float>(ar + (br - ar) * t));
    position_ += ratio_;
  }
  // Carries the overshoot into the next block; resetting it to zero would shift the phase at each
  // block border.
  position_ -= f;
  if (n >= 2) {
    std::size_t last = (n / 2 - 1) * 2;
    last_l_ = in[last];
    last_r_ = in[last + 1];
  }
}

Encoder::Encoder(std::int32_t bitrate) {
  int err = 0;
  enc_ = opus_encoder_create(48000, 2, OPUS_APPLICATION_RESTRICTED_LOWDELAY, &err);
  // A constructor that throws never runs its destructor, so each failure path here must destroy
  // the encoder itself.
  if (err != OPUS_OK || !enc_) {
    if (enc_) opus_encoder_destroy(enc_);
    throw Error("opus encoder: " + std::to_string(err));
  }
  if (int e = opus_encoder_ctl(enc_, OPUS_SET_BITRATE(bitrate)); e != OPUS_OK) {
    opus_encoder_destroy(enc_);
    throw Error("opus encoder: " + std::to_string(e));
  }
  if (int e = opus_encoder_ctl(enc_, OPUS_SET_SIGNAL(OPUS_SIGNAL_MUSIC)); e != OPUS_OK) {
    opus_encoder_destroy(enc_);
    throw Error("opus encoder: " + std::to_string(e));
  }
}

Encoder::~Encoder() {
  if (enc_) opus_encoder_destroy(enc_);
}

// Clearing the source leaves one owner, so the encoder is destroyed once.
Encoder::Encoder(Encoder&& o) noexcept : enc_(o.enc_) { o.enc_ = nullptr; }

// Encodes 480 stereo frames, 10 ms at 48 kHz. A shorter span is refused up front because Opus
// would read past its end.
std::vector<std::uint8_t> Encoder::encode(std::span<const float> frame) {
  if (frame.size() < kFrameValues) throw Error("opus encode: " + std::to_string(OPUS_BAD_ARG));
  std::vector<std::uint8_t> out(1500);
  opus_int32 n = opus_encode_float(enc_, frame.data(), 480, out.data(), static_cast<opus_int32>(out.size()));
  if (n < 0) throw Error("opus encode: " + std::to_string(n));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

SampleHandler::SampleHandler(EncodeFn encode, PacketCallback callback)
    : encode_(std::move(encode)), callback_(std::move(callback)) {}

// Turns sample blocks of any size into fixed encoder frames. `pending_` keeps the remainder
// between calls: with two and a half frames waiting, two are encoded and the half stays for the
// next block.
void SampleHandler::operator()(std::span<const float> samples, std::uint32_t channels, std::uint32_t rate) {
  // A new rate starts a fresh resampler, while samples already converted stay in `pending_`, since
  // they are at 48 kHz whatever the input rate was.
  if (!resampler_ || resampler_->rate() != rate) resampler_.emplace(rate);
  stereo_.clear();
  to_stereo(samples, channels, stereo_);
  resampler_->process(stereo_, pending_);
  std::size_t done = 0;
  while (pending_.size() - done >= kFrameValues) {
    std::span<const float> frame(pending_.data() + done, kFrameValues);
    bool ok = false;
    std::vector<std::uint8_t> packet;
    try {
      packet = encode_(frame);
      ok = true;
    } catch (const Error&) {
      // A frame that fails to encode is dropped; the sequence keeps no gap.
    }
    // The callback runs outside the try block, so an error it throws is not mistaken for a failed
    // encode.
    if (ok) {
      callback_(packet, sequence_);
      ++sequence_;
    }
    done += kFrameValues;
  }
  // Used frames are removed in one go after the loop; erasing inside it would move the tail once
  // per frame.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(done));
}

// The encoder lives as long as the closure that holds it, which the handler owns, and the handler
// in turn lives as long as the sink given to the stream.
std::unique_ptr<Capture> Capture::start(std::int32_t bitrate, PacketCallback callback, const mavu_base::Env& env) {
  auto encoder = std::make_shared<Encoder>(bitrate);
  EncodeFn encode = [encoder](std::span<const float> f) { return encoder->encode(f); };
  auto handler = std::make_shared<SampleHandler>(std::move(encode), std::move(callback));
  std::unique_ptr<Capture> c(new Capture());
  c->stream_ = capture_audio(
      [handler](std::span<const float> s, std::uint32_t ch, std::uint32_t rate) { (*handler)(s, ch, rate); }, env);
  return c;
}

Capture::~Capture() = default;

}  // namespace mavu_media::audio

// The controller's decoders: pictures with libavcodec and libswscale, sound
// with libopus. Their headers stay in this file.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/macros.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}
#include <opus/opus.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "mavu_base/error.hpp"
#include "mavu_testing/session_client.hpp"

namespace mavu_testing {

namespace {
std::string av_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

// Checked after every conversion: libswscale is not instrumented, so a write
// past its destination would go unseen until the heap broke.
constexpr std::size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

// Where libswscale writes a picture of one size. It writes whole SIMD blocks,
// so past the end of a line whose length is not a multiple of them (18 bytes
// at 426 pixels, 42 at 2): each line gets the room of a width rounded up
// until the line is a multiple of 64 bytes, as av_frame_get_buffer lays
// frames out, and the guard bytes follow the last line.
struct RgbTarget {
  int width = 0, height = 0;
  int stride = 0;
  std::size_t size = 0;  // the lines, without the guard
  uint8_t* data = nullptr;

  RgbTarget() = default;
  RgbTarget(const RgbTarget&) = delete;
  RgbTarget& operator=(const RgbTarget&) = delete;
  ~RgbTarget() { av_free(data); }

  void fit(int w, int h) {
    if (data && w == width && h == height) return;
    int lines[4] = {};
    for (int align = 1; align <= 64; align *= 2) {
      if (av_image_fill_linesizes(lines, AV_PIX_FMT_RGB24, FFALIGN(w, align)) < 0)
        throw mavu_base::Error("video decode: no RGB layout for " + std::to_string(w) + "x" + std::to_string(h));
      if (lines[0] % 64 == 0) break;
    }
    av_free(data);
    data = nullptr;
    width = w;
    height = h;
    stride = lines[0];
    size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(h);
    data = static_cast<uint8_t*>(av_malloc(size + kGuard));
    if (!data) throw mavu_base::Error("video decode: out of memory");
  }
  void arm() { std::memset(data + size, kGuardByte, kGuard); }
  bool intact() const {
    return std::all_of(data + size, data + size + kGuard, [](uint8_t b) { return b == kGuardByte; });
  }
};
}  // namespace

struct VideoDecoder::State {
  AVCodecContext* ctx = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  SwsContext* sws = nullptr;
  RgbTarget rgb;
  std::vector<uint8_t> padded;
  mavu_proto::VideoCodec codec = mavu_proto::VideoCodec::H264;

  ~State() { reset(); }
  void reset() {
    avcodec_free_context(&ctx);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    sws_freeContext(sws);
    sws = nullptr;
  }
  void open(mavu_proto::VideoCodec c) {
    reset();
    const AVCodec* dec = avcodec_find_decoder(c == mavu_proto::VideoCodec::Hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (!dec) throw mavu_base::Error("video decoder: codec not available");
    ctx = avcodec_alloc_context3(dec);
    pkt = av_packet_alloc();
    frame = av_frame_alloc();
    if (!ctx || !pkt || !frame) throw mavu_base::Error("video decoder: out of memory");
    // One picture out for each picture in, as a viewer shows them.
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ctx->thread_count = 1;
    int r = avcodec_open2(ctx, dec, nullptr);
    if (r < 0) throw mavu_base::Error("video decoder: " + av_text(r));
    codec = c;
  }
};

VideoDecoder::VideoDecoder() : st_(std::make_unique<State>()) {}
VideoDecoder::~VideoDecoder() = default;

std::optional<mavu_proto::VideoCodec> VideoDecoder::sniff(std::span<const uint8_t> b) {
  for (size_t i = 0; i + 3 < b.size(); ++i) {
    if (b[i] != 0 || b[i + 1] != 0) continue;
    size_t at = 0;
    if (b[i + 2] == 1) {
      at = i + 3;
    } else if (b[i + 2] == 0 && i + 4 < b.size() && b[i + 3] == 1) {
      at = i + 4;
    } else {
      continue;
    }
    if (at >= b.size()) return std::nullopt;
    uint8_t h = b[at];
    // HEVC video parameter set: type 32, layer 0, temporal id 1.
    if (h == 0x40 && at + 1 < b.size() && b[at + 1] == 0x01) return mavu_proto::VideoCodec::Hevc;
    if ((h & 0x80) == 0 && (h & 0x1F) == 7) return mavu_proto::VideoCodec::H264;
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<RgbPicture> VideoDecoder::decode(std::span<const uint8_t> annexb, mavu_proto::VideoCodec codec) {
  auto& s = *st_;
  if (!s.ctx || s.codec != codec) s.open(codec);
  // The decoder reads a little past the end of its input.
  s.padded.assign(annexb.begin(), annexb.end());
  s.padded.resize(annexb.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  s.pkt->data = s.padded.data();
  s.pkt->size = static_cast<int>(annexb.size());
  int r = avcodec_send_packet(s.ctx, s.pkt);
  s.pkt->data = nullptr;
  s.pkt->size = 0;
  if (r < 0 && r != AVERROR(EAGAIN)) throw mavu_base::Error("video decode: " + av_text(r));
  std::optional<RgbPicture> out;
  for (;;) {
    r = avcodec_receive_frame(s.ctx, s.frame);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
    if (r < 0) throw mavu_base::Error("video decode: " + av_text(r));
    const int w = s.frame->width, h = s.frame->height;
    s.sws = sws_getCachedContext(s.sws, w, h, static_cast<AVPixelFormat>(s.frame->format), w, h, AV_PIX_FMT_RGB24,
                                 SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!s.sws) {
      av_frame_unref(s.frame);
      throw mavu_base::Error("video decode: no conversion to RGB");
    }
    s.rgb.fit(w, h);
    s.rgb.arm();
    uint8_t* dst[4] = {s.rgb.data, nullptr, nullptr, nullptr};
    int stride[4] = {s.rgb.stride, 0, 0, 0};
    sws_scale(s.sws, s.frame->data, s.frame->linesize, 0, h, dst, stride);
    av_frame_unref(s.frame);
    if (!s.rgb.intact()) throw mavu_base::Error("video decode: the conversion to RGB wrote past its buffer");
    RgbPicture pic;
    pic.width = static_cast<uint32_t>(w);
    pic.height = static_cast<uint32_t>(h);
    const std::size_t row = static_cast<std::size_t>(w) * 3;
    pic.rgb.resize(row * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) std::memcpy(pic.rgb.data() + row * y, s.rgb.data + static_cast<std::size_t>(s.rgb.stride) * y, row);
    out = std::move(pic);
  }
  return out;
}

struct AudioReceiver::State {
  OpusDecoder* dec = nullptr;
  ~State() {
    if (dec) opus_decoder_destroy(dec);
  }
};

AudioReceiver::AudioReceiver() : st_(std::make_unique<State>()) {
  int err = 0;
  st_->dec = opus_decoder_create(48000, 2, &err);
  if (err != OPUS_OK || !st_->dec) throw mavu_base::Error(std::string("opus decoder: ") + opus_strerror(err));
}
AudioReceiver::~AudioReceiver() = default;

bool AudioReceiver::add(std::span<const uint8_t> d) {
  // An audio datagram carries at least one byte of Opus after its header.
  if (d.size() <= kHeader || d[0] != kType) {
    ++counts_.malformed;
    return false;
  }
  uint32_t seq = 0;
  uint64_t sent = 0;
  for (int i = 0; i < 4; ++i) seq |= static_cast<uint32_t>(d[1 + i]) << (8 * i);
  for (int i = 0; i < 8; ++i) sent |= static_cast<uint64_t>(d[5 + i]) << (8 * i);
  if (!counts_.last_sequence) {
    counts_.first_sequence = counts_.last_sequence = seq;
  } else {
    auto ahead = static_cast<int32_t>(seq - (*counts_.last_sequence + 1));
    if (ahead < 0) {
      ++counts_.reordered;
    } else {
      counts_.missing += static_cast<uint32_t>(ahead);
      counts_.last_sequence = seq;
    }
  }
  counts_.last_sent_us = sent;
  static constexpr int kMaxFrame = 5760;  // 120 ms at 48 kHz, the longest Opus packet
  std::vector<float> pcm(kMaxFrame * 2);
  int n = opus_decode_float(st_->dec, d.data() + kHeader, static_cast<opus_int32>(d.size() - kHeader), pcm.data(),
                            kMaxFrame, 0);
  if (n < 0) {
    ++counts_.decode_errors;
    return false;
  }
  ++counts_.packets;
  counts_.samples += static_cast<uint64_t>(n);
  recent_.insert(recent_.end(), pcm.begin(), pcm.begin() + 2 * n);
  if (recent_.size() > 2 * 48000) recent_.erase(recent_.begin(), recent_.end() - 2 * 48000);
  return true;
}

}  // namespace mavu_testing

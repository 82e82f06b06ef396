// The encoder over FFmpeg's libavcodec: libx264 (H.264 High) and libx265 (HEVC
// Main, or Main 4:4:4 8-bit for full chroma). Tuned as the interactive session
// needs: zerolatency, no B-frames, no periodic keyframes (infinite keyint,
// scenecut off), IDR only when forced (pict_type I with forced-idr), BT.709
// tags, ABR with a VBV of half a second, timestamps 0, 16, 32 ms whatever the
// real timing. libavcodec returns Annex-B with the parameter sets in band
// (AV_CODEC_FLAG_GLOBAL_HEADER unset); each packet is taken apart into units,
// the parameter sets kept as the current set and the picture rebuilt by
// assemble(): 4-byte start codes, the sets in front of keyframes only.
//
// Encoding runs on a worker thread of the encoder (the counterpart of the
// compression session's callback thread): submit converts the picture to the
// codec's planar format with libyuv and queues it; the worker encodes and
// pushes one Output per picture. Destroying the encoder drains and flushes the
// worker and joins it, so no output is produced after the destructor.
//
// libx264 applies a new average bitrate between pictures (its wrapper
// reconfigures); libx265 cannot, so there a new bitrate is applied by making
// the codec context again at the next forced keyframe. A cut to below 3/4 of
// the rate in force does not wait for one: the next picture remakes the
// context and goes out as an IDR with its parameter sets, since a stream held
// at the old rate on a congested path only fills the send queue.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}
#include <libyuv/convert.h>
#include <libyuv/convert_from.h>

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

#include "mavu_base/error.hpp"
#include "mavu_base/log.hpp"
#include "mavu_media/convert.hpp"
#include "mavu_media/cpus.hpp"
#include "mavu_media/encoder.hpp"

namespace mavu_media::macos::encoder {

namespace {

using mavu_base::Error;
using Instant = mavu_base::Clock::Instant;

constexpr std::int32_t kMaxBitrate = 2'147'483'647;
// libx265 remakes its context (and so sends a keyframe) at once for a cut to
// below kCutNum/kCutDen of the rate in force. That keyframe fills the new
// rate's VBV (half a second of it), so it is spent only where the old rate
// would run more than a third over the new one; gentler trims wait for the
// next keyframe.
constexpr std::int64_t kCutNum = 3, kCutDen = 4;

struct CodecSetup {
  bool hevc = false;
  bool full444 = false;
  bool preferred = true;  // libx264/libx265 with our tuning; else any encoder of the codec, untuned
  bool speed = false;
  std::uint32_t width = 0, height = 0, fps = 1;
  std::int64_t bitrate = 0;
};

struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// libx265 keeps tables it builds while encoding (a cost table per QP used,
// 7 MB after one 1080p session) in statics until x265_cleanup, which its
// FFmpeg wrapper never calls. They go when the last libx265 context has
// closed; opens and that last close take turns, and no context encodes
// once its close has returned.
class X265Statics {
 public:
  static X265Statics& process() {
    static X265Statics* s = new X265Statics;  // never destroyed: encoders may close during exit
    return *s;
  }
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mu_); }
  void opened() { ++open_; }
  // With lock() held: one context fewer; the statics go with the last.
  void closed() {
    if (open_ == 0 || --open_ > 0) return;
    if (auto cleanup = find_cleanup()) cleanup();
  }

 private:
  // x265_cleanup of the libx265 that libavcodec loaded (any version).
  static void (*find_cleanup())() {
    std::string path;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
          const std::string_view name = info->dlpi_name ? info->dlpi_name : "";
          if (name.find("/libx265.so") == std::string_view::npos) return 0;
          *static_cast<std::string*>(out) = name;
          return 1;
        },
        &path);
    if (path.empty()) return nullptr;
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) return nullptr;
    auto f = reinterpret_cast<void (*)()>(dlsym(h, "x265_cleanup"));
    dlclose(h);  // libavcodec keeps it loaded
    return f;
  }
  std::mutex mu_;
  std::size_t open_ = 0;  // guarded by mu_
};

bool is_x265(const AVCodecContext* c) { return c->codec && std::string_view(c->codec->name) == "libx265"; }

struct ContextDeleter {
  void operator()(AVCodecContext* c) const {
    if (!is_x265(c)) {
      avcodec_free_context(&c);
      return;
    }
    auto& x = X265Statics::process();
    auto lk = x.lock();
    avcodec_free_context(&c);
    x.closed();
  }
};
using ContextPtr = std::unique_ptr<AVCodecContext, ContextDeleter>;

// Opens a codec context; throws "avcodec_open2: {}" with libavcodec's error number.
ContextPtr open_context(const CodecSetup& s, std::string& name) {
  AVCodecID id = s.hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
  const AVCodec* codec = s.preferred ? avcodec_find_encoder_by_name(s.hevc ? "libx265" : "libx264") : avcodec_find_encoder(id);
  if (!codec) throw Error("avcodec_open2: " + std::to_string(AVERROR_ENCODER_NOT_FOUND));
  ContextPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx) throw Error("avcodec_open2: " + std::to_string(AVERROR(ENOMEM)));
  ctx->width = static_cast<int>(s.width);
  ctx->height = static_cast<int>(s.height);
  ctx->time_base = AVRational{1, 1000};
  ctx->framerate = AVRational{static_cast<int>(std::max<std::uint32_t>(s.fps, 1)), 1};
  ctx->pix_fmt = s.full444 ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
  ctx->bit_rate = s.bitrate;
  ctx->rc_max_rate = s.bitrate;
  ctx->rc_buffer_size = static_cast<int>(std::min<std::int64_t>(s.bitrate / 2, kMaxBitrate));
  ctx->gop_size = -1;
  ctx->max_b_frames = 0;
  ctx->flags &= ~AV_CODEC_FLAG_GLOBAL_HEADER;
  ctx->color_primaries = AVCOL_PRI_BT709;
  ctx->color_trc = AVCOL_TRC_BT709;
  ctx->colorspace = AVCOL_SPC_BT709;
  ctx->color_range = AVCOL_RANGE_MPEG;
  // The CPUs this thread may use (the worker that remakes contexts inherits them).
  const unsigned hw = usable_cpus();
  if (!s.hevc) {
    // Slice threads keep one picture in, one out; libx265 would take a thread
    // count as frame threads (pictures held back), so it uses its own pools.
    ctx->thread_count = static_cast<int>(std::min(8u, hw));
    ctx->thread_type = FF_THREAD_SLICE;
  }
  if (s.preferred) {
    void* p = ctx->priv_data;
    av_opt_set(p, "preset", s.speed ? "ultrafast" : "superfast", 0);
    av_opt_set(p, "tune", "zerolatency", 0);
    av_opt_set(p, "forced-idr", "1", 0);
    if (s.hevc) {
      av_opt_set(p, "profile", s.full444 ? "main444-8" : "main", 0);
      std::string params = "keyint=-1:min-keyint=1:scenecut=0:open-gop=0:repeat-headers=1:log-level=error:pools=" +
                           std::to_string(std::min(8u, hw));
      av_opt_set(p, "x265-params", params.c_str(), 0);
    } else {
      av_opt_set(p, "profile", "high", 0);
      av_opt_set(p, "x264-params", "keyint=infinite:scenecut=0:repeat-headers=1", 0);
    }
  }
  if (std::string_view(codec->name) == "libx265") {
    auto& x = X265Statics::process();
    auto lk = x.lock();
    if (int r = avcodec_open2(ctx.get(), codec, nullptr); r < 0) {
      // A failed open may have built statics too; no context counts it.
      x.opened();
      lk.unlock();
      ctx.reset();
      throw Error("avcodec_open2: " + std::to_string(r));
    }
    x.opened();
  } else if (int r = avcodec_open2(ctx.get(), codec, nullptr); r < 0) {
    throw Error("avcodec_open2: " + std::to_string(r));
  }
  name = codec->name;
  return ctx;
}

// Annex-B units of one packet, start codes and trailing zero bytes removed.
std::vector<std::span<const std::uint8_t>> split_annexb(std::span<const std::uint8_t> d) {
  std::vector<std::span<const std::uint8_t>> units;
  std::size_t n = d.size();
  auto start_at = [&](std::size_t i) { return i + 3 <= n && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1; };
  std::size_t i = 0;
  while (i < n && !start_at(i)) ++i;
  while (i < n) {
    std::size_t b = i + 3;
    std::size_t e = b;
    while (e < n && !start_at(e)) ++e;
    std::size_t end = e;
    while (end > b && d[end - 1] == 0) --end;
    if (end > b) units.push_back(d.subspan(b, end - b));
    i = e;
  }
  return units;
}

// BT.709 limited range, full chroma.
void bgra_to_i444_709(const std::uint8_t* src, std::uint32_t stride, AVFrame& f) {
  // In 1/65536, as the capture side's conversion.
  constexpr std::int32_t kYR = 11966, kYG = 40254, kYB = 4064;
  constexpr std::int32_t kUR = -6596, kUG = -22189, kUB = 28784;
  constexpr std::int32_t kVR = 28784, kVG = -26145, kVB = -2639;
  auto clamp8 = [](std::int32_t v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
  for (int y = 0; y < f.height; ++y) {
    const std::uint8_t* s = src + static_cast<std::size_t>(y) * stride;
    std::uint8_t* py = f.data[0] + static_cast<std::ptrdiff_t>(y) * f.linesize[0];
    std::uint8_t* pu = f.data[1] + static_cast<std::ptrdiff_t>(y) * f.linesize[1];
    std::uint8_t* pv = f.data[2] + static_cast<std::ptrdiff_t>(y) * f.linesize[2];
    for (int x = 0; x < f.width; ++x) {
      std::int32_t b = s[4 * x], g = s[4 * x + 1], r = s[4 * x + 2];
      py[x] = clamp8(16 + ((kYR * r + kYG * g + kYB * b + 32768) >> 16));
      pu[x] = clamp8(128 + ((kUR * r + kUG * g + kUB * b + 32768) >> 16));
      pv[x] = clamp8(128 + ((kVR * r + kVG * g + kVB * b + 32768) >> 16));
    }
  }
}

struct Job {
  FramePtr frame;
  FrameInfo info;
  bool force = false;
};

}  // namespace

struct VtState {
  CodecSetup setup;
  ContextPtr ctx;  // worker only once started
  std::string name;
  OutputQueue outputs;
  std::atomic<std::uint64_t> in_flight{0};
  std::atomic<std::int64_t> pending_bitrate{-1};
  std::vector<std::vector<std::uint8_t>> params;  // worker only
  std::map<std::int64_t, FrameInfo> infos;         // worker only, by pts
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Job> jobs;  // guarded by mu
  bool stop = false;     // guarded by mu
  std::thread worker;

  void emit_failure(const FrameInfo& info, int status) {
    Output o;
    o.info = info;
    o.status = status;
    o.done = std::chrono::steady_clock::now();
    in_flight.fetch_sub(1);
    outputs.push(std::move(o));
  }

  void receive() {
    AVPacket* pkt = av_packet_alloc();
    while (true) {
      int r = avcodec_receive_packet(ctx.get(), pkt);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
      Output o;
      if (r < 0) {
        // Which picture failed is unknown: the oldest one waiting carries it.
        if (infos.empty()) break;
        o.info = infos.begin()->second;
        infos.erase(infos.begin());
        o.status = r;
        o.done = std::chrono::steady_clock::now();
        in_flight.fetch_sub(1);
        outputs.push(std::move(o));
        break;
      }
      o.done = std::chrono::steady_clock::now();
      auto it = infos.find(pkt->pts);
      if (it == infos.end()) it = infos.begin();
      if (it != infos.end()) {
        o.info = it->second;
        infos.erase(it);
      }
      if (pkt->size > 0) {
        std::vector<std::uint8_t> scratch;
        scratch.reserve(static_cast<std::size_t>(pkt->size) + 16);
        for (auto u : split_annexb({pkt->data, static_cast<std::size_t>(pkt->size)})) {
          std::uint8_t t = setup.hevc ? static_cast<std::uint8_t>((u[0] >> 1) & 0x3F) : static_cast<std::uint8_t>(u[0] & 0x1F);
          int ps = setup.hevc ? (t >= 32 && t <= 34 ? t - 32 : -1) : (t == 7 ? 0 : t == 8 ? 1 : -1);
          if (ps >= 0) {
            if (params.size() <= static_cast<std::size_t>(ps)) params.resize(static_cast<std::size_t>(ps) + 1);
            params[static_cast<std::size_t>(ps)].assign(u.begin(), u.end());
            continue;
          }
          std::uint32_t len = static_cast<std::uint32_t>(u.size());
          std::uint8_t be[4] = {static_cast<std::uint8_t>(len >> 24), static_cast<std::uint8_t>(len >> 16),
                                static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)};
          scratch.insert(scratch.end(), be, be + 4);
          scratch.insert(scratch.end(), u.begin(), u.end());
        }
        Assembled a = assemble(scratch, setup.hevc, params);
        o.bytes = std::move(a.bytes);
        o.keyframe = a.keyframe;
      }
      av_packet_unref(pkt);
      in_flight.fetch_sub(1);
      outputs.push(std::move(o));
    }
    av_packet_free(&pkt);
  }

  // Applies a pending bitrate before the next picture; returns whether that
  // picture is to be a keyframe (`at_keyframe`, or a context made again for a cut).
  bool apply_bitrate(bool at_keyframe) {
    std::int64_t b = pending_bitrate.load();
    if (b < 0) return at_keyframe;
    if (!setup.hevc) {
      // libx264's wrapper reconfigures when it sees a new rate.
      pending_bitrate.store(-1);
      ctx->bit_rate = b;
      ctx->rc_max_rate = b;
      ctx->rc_buffer_size = static_cast<int>(std::min<std::int64_t>(b / 2, kMaxBitrate));
      return at_keyframe;
    }
    // Against the rate in force: small trims that add up make a cut too.
    bool cut = b * kCutDen < setup.bitrate * kCutNum;
    if (!at_keyframe && !cut) return false;
    pending_bitrate.store(-1);
    CodecSetup s = setup;
    s.bitrate = b;
    try {
      std::string name;
      ContextPtr fresh = open_context(s, name);
      // Pictures in the old context are finished first.
      avcodec_send_frame(ctx.get(), nullptr);
      receive();
      ctx = std::move(fresh);
      // Only the rate changes (submit reads the chroma setting on its own thread).
      setup.bitrate = b;
      return true;
    } catch (const Error& e) {
      MAVU_DEBUG("mavu_media::encoder", "bitrate change: " + e.to_string());
      return at_keyframe;
    }
  }

  void run() {
    while (true) {
      Job job;
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return stop || !jobs.empty(); });
        if (jobs.empty()) break;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      bool key = apply_bitrate(job.force);
      job.frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
      infos[job.frame->pts] = job.info;
      int r = avcodec_send_frame(ctx.get(), job.frame.get());
      if (r < 0) {
        infos.erase(job.frame->pts);
        emit_failure(job.info, r);
        continue;
      }
      receive();
    }
    avcodec_send_frame(ctx.get(), nullptr);
    receive();
  }
};

std::unique_ptr<VtEncoder> VtEncoder::with_options(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                                   std::uint32_t bitrate, bool hevc_arg, bool full_chroma_arg,
                                                   const mavu_base::Env& env) {
  // libx264 and libx265 talk on standard error at every start otherwise.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });

  bool software = PREFER_SOFTWARE.load();
  if (!software) software = env.get("MAVU_VT_SOFTWARE") == std::optional<std::string>("1");
  bool hevc = hevc_arg && !software;
  bool full444 = hevc && full_chroma_arg;

  CodecSetup s;
  s.hevc = hevc;
  s.full444 = full444;
  s.speed = env.get("MAVU_VT_SPEED") == std::optional<std::string>("1");
  s.width = width;
  s.height = height;
  s.fps = std::max<std::uint32_t>(fps, 1);
  s.bitrate = std::min<std::int64_t>(bitrate, kMaxBitrate);

  auto state = std::make_unique<VtState>();
  bool full_chroma = false;
  std::string name;
  try {
    try {
      state->ctx = open_context(s, name);
      full_chroma = full444;
    } catch (const Error&) {
      if (!full444) throw;
      // Main 4:4:4 refused: the standard profile.
      s.full444 = false;
      state->ctx = open_context(s, name);
    }
  } catch (const Error& e) {
    MAVU_WARN("mavu_media::encoder", "VideoToolbox: preferred encoder unavailable, using any",
              {{"st", e.to_string()}, {"hevc", hevc}, {"width", width}, {"height", height}, {"software", software}});
    s.preferred = false;
    s.full444 = false;
    state->ctx = open_context(s, name);
  }
  state->setup = s;
  state->name = name;

  std::unique_ptr<VtEncoder> enc(new VtEncoder());
  enc->encoder_ = name;
  enc->width_ = width;
  enc->height_ = height;
  enc->hevc_ = hevc;
  enc->full_chroma_ = full_chroma;
  // libx264/libx265 stand in for the hardware path; software means the
  // software setting or preference was in force.
  enc->software_ = software;
  enc->qp_floor_ = qp_floor(name, env);
  MAVU_INFO("mavu_media::encoder", "VideoToolbox encoder created",
            {{"width", width}, {"height", height}, {"fps", fps}, {"bitrate_bps", bitrate}, {"hevc", hevc},
             {"full_chroma", full_chroma}, {"encoder", name}, {"software", software}});
  VtState* st = state.get();
  state->worker = std::thread([st] { st->run(); });
  enc->state_ = std::move(state);
  return enc;
}

VtEncoder::~VtEncoder() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mu);
    state_->stop = true;
  }
  state_->cv.notify_all();
  if (state_->worker.joinable()) state_->worker.join();
}

OutputQueue& VtEncoder::outputs() { return state_->outputs; }
std::uint64_t VtEncoder::in_flight() const { return state_->in_flight.load(std::memory_order_acquire); }

void VtEncoder::set_average_bitrate(std::int32_t bps) { state_->pending_bitrate.store(std::max<std::int32_t>(bps, 0)); }

void VtEncoder::limit_qp(std::uint32_t value) {
  if (qp_floor_ == 0 || value == qp_limit_) return;
  // libavcodec has no per-picture minimum QP: the floor goes off for this encoder.
  static std::atomic<bool> told{false};
  qp_floor_ = 0;
  if (!told.exchange(true)) MAVU_INFO("mavu_media::encoder", "no quantiser floor on this system", {{"st", -1}, {"encoder", encoder_}});
}

void VtEncoder::submit(const PixelBuffer& buffer, bool force_keyframe, const FrameInfo& info) {
  limit_qp(info.kind != FrameKind::Fresh || force_keyframe ? 1 : qp_floor_);
  const Picture& b = *buffer;
  if (b.width() != width_ || b.height() != height_) throw Error("avcodec_send_frame: " + std::to_string(AVERROR(EINVAL)));
  FramePtr f(av_frame_alloc());
  if (!f) throw Error("avcodec_send_frame: " + std::to_string(AVERROR(ENOMEM)));
  bool full = state_->setup.full444;
  f->format = full ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
  f->width = static_cast<int>(width_);
  f->height = static_cast<int>(height_);
  if (int r = av_frame_get_buffer(f.get(), 32); r < 0) throw Error("avcodec_send_frame: " + std::to_string(r));
  int w = static_cast<int>(width_), h = static_cast<int>(height_);
  auto s0 = static_cast<int>(b.stride(0));
  if (b.format() == PixelFormat::Bgra) {
    // BT.709 like the capture side's NV12 (libyuv's RGB conversions are BT.601).
    if (full) {
      bgra_to_i444_709(b.data(0), b.stride(0), *f);
    } else {
      auto nv12 = Picture::make(PixelFormat::Nv12, width_, height_);
      bgrx_to_nv12(b.data(0), b.stride(0), *nv12);
      libyuv::NV12ToI420(nv12->data(0), static_cast<int>(nv12->stride(0)), nv12->data(1),
                         static_cast<int>(nv12->stride(1)), f->data[0], f->linesize[0], f->data[1], f->linesize[1],
                         f->data[2], f->linesize[2], w, h);
    }
  } else if (full) {
    auto s1 = static_cast<int>(b.stride(1));
    // 4:2:0 chroma doubled up to 4:4:4 (the capture sends BGRA when it means full chroma).
    int cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<std::uint8_t> uv(static_cast<std::size_t>(cw) * static_cast<std::size_t>(ch) * 2);
    std::uint8_t* u = uv.data();
    std::uint8_t* v = uv.data() + static_cast<std::size_t>(cw) * static_cast<std::size_t>(ch);
    libyuv::NV12ToI420(b.data(0), s0, b.data(1), s1, f->data[0], f->linesize[0], u, cw, v, cw, w, h);
    libyuv::I420ToI444(f->data[0], f->linesize[0], u, cw, v, cw, f->data[0], f->linesize[0], f->data[1],
                       f->linesize[1], f->data[2], f->linesize[2], w, h);
  } else {
    auto s1 = static_cast<int>(b.stride(1));
    libyuv::NV12ToI420(b.data(0), s0, b.data(1), s1, f->data[0], f->linesize[0], f->data[1], f->linesize[1],
                       f->data[2], f->linesize[2], w, h);
  }
  f->pts = static_cast<std::int64_t>(next_ts_);
  next_ts_ += 16;
  f->color_primaries = AVCOL_PRI_BT709;
  f->color_trc = AVCOL_TRC_BT709;
  f->colorspace = AVCOL_SPC_BT709;
  f->color_range = AVCOL_RANGE_MPEG;
  state_->in_flight.fetch_add(1);
  {
    std::lock_guard lock(state_->mu);
    state_->jobs.push_back(Job{std::move(f), info, force_keyframe});
  }
  state_->cv.notify_all();
}

Factory VtEncoder::factory(const mavu_base::Env& env) {
  return [env](const Options& o) -> std::unique_ptr<VideoEncoder> {
    return with_options(o.width, o.height, o.fps, o.bitrate, o.hevc, o.full_chroma, env);
  };
}

}  // namespace mavu_media::macos::encoder

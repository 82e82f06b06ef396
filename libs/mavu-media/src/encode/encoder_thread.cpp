// The encoder thread's pass: commands, the wait, what arrived, the software
// fallback, statistics, the repeat cadence, submission.
#include "mavu_media/encoder_thread.hpp"

#include <algorithm>
#include <numeric>
#include <random>
#include <thread>

#include "mavu_base/error.hpp"
#include "mavu_base/log.hpp"

namespace mavu_media::macos::host {

namespace {

using namespace std::chrono_literals;
using encoder::FrameInfo;
using encoder::FrameKind;
using mavu_base::Error;

constexpr auto kMaxWait = 50ms;
constexpr auto kRefineEvery = 33ms;
constexpr auto kKeepAliveEvery = 500ms;
constexpr auto kRefinePeriod = 3s;
constexpr auto kWindow = 500ms;
constexpr auto kStatsEvery = 30s;
constexpr auto kCreatePause = 500ms;
constexpr std::size_t kRepeatCount = 6;
constexpr std::size_t kRepeatSmall = 6000;
constexpr std::uint64_t kMaxBitrate = 2'147'483'647;

template <class D>
std::uint64_t micros(D d) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  return us < 0 ? 0 : static_cast<std::uint64_t>(us);
}

}  // namespace

void PictureChannel::push(Captured c) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    if (items_.size() >= 2) items_.pop_front();
    items_.push_back(std::move(c));
  }
  if (signal_) signal_->notify();
}

std::optional<Captured> PictureChannel::try_pop() {
  std::lock_guard lock(mu_);
  if (items_.empty()) return std::nullopt;
  Captured c = std::move(items_.front());
  items_.pop_front();
  return c;
}

bool PictureChannel::ready() const {
  std::lock_guard lock(mu_);
  return !items_.empty();
}

void PictureChannel::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  if (signal_) signal_->notify();
}

bool PictureChannel::closed() const {
  std::lock_guard lock(mu_);
  return closed_ && items_.empty();
}

void EncoderStats::reset_samples() {
  sck.clear();
  wait.clear();
  encode.clear();
  engine.clear();
  kb.clear();
}

void EncoderStats::log(const char* reason) {
  auto median = [](std::vector<std::uint64_t> v) -> std::uint64_t {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  MAVU_INFO("mavu_media::encoder", "encoder stats",
            {{"reason", reason}, {"captured", captured}, {"replaced", replaced}, {"enc_dropped", enc_dropped},
             {"refines", refines}, {"keepalives", keepalives}, {"held", held}, {"sck_us", median(sck)},
             {"wait_us", median(wait)}, {"encode_us", median(encode)}, {"engine_us", median(engine)},
             {"bytes", median(kb)}});
  reset_samples();
}

EncoderLoop::EncoderLoop(EncoderThreadParts parts) : p_(std::move(parts)), bitrate_(p_.initial_bitrate) {
  Instant start = p_.clock->now();
  hold_ = gate_ = expect_ = start;
  last_submission_ = start;
  stats_period_ = start;
  if (!p_.wait) {
    auto signal = p_.signal;
    p_.wait = [signal](std::uint64_t seen, Duration d) { signal->wait_for(seen, d); };
  }
  if (!p_.sleep) p_.sleep = [](Duration d) { std::this_thread::sleep_for(d); };
}

EncoderLoop::~EncoderLoop() = default;

void EncoderLoop::drop_retained() {
  retained_.reset();
  refine_deadline_.reset();
}

void EncoderLoop::end(const char* reason) {
  stats_.log(reason);
  pending_.reset();
  retained_.reset();
  encoder_.reset();
  ended_ = true;
}

bool EncoderLoop::apply(const EncoderCommand& c, Instant now) {
  return std::visit(
      [&](const auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, cmd::Keyframe>) {
          keyframe_requested_ = true;
        } else if constexpr (std::is_same_v<T, cmd::Bitrate>) {
          bitrate_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(v.bps, 0xFFFFFFFFu));
          if (encoder_) encoder_->set_average_bitrate(static_cast<std::int32_t>(std::min(v.bps, kMaxBitrate)));
        } else if constexpr (std::is_same_v<T, cmd::PictureSettings>) {
          drop_retained();
          std::uint32_t mh = v.max_height == 0 ? 0 : std::clamp<std::uint32_t>(v.max_height, 240, 4320);
          std::uint32_t fps = std::clamp<std::uint32_t>(v.fps, 5, 240);
          std::uint32_t kbps = v.max_kbps == 0 ? 0 : std::clamp<std::uint32_t>(v.max_kbps, 500, 300000);
          p_.fps_cell->store(fps);
          p_.capture_commands->push(Configure{mh, fps, kbps});
        } else if constexpr (std::is_same_v<T, cmd::Hold>) {
          hold_ = now + v.d;
          ++stats_.held;
        } else if constexpr (std::is_same_v<T, cmd::Gate>) {
          if (now >= gate_ && v.d != Duration::zero()) ++stats_.held;
          gate_ = now + v.d;
        } else if constexpr (std::is_same_v<T, cmd::ExpectChange>) {
          expect_ = now + v.d;
        } else if constexpr (std::is_same_v<T, cmd::Hevc>) {
          drop_retained();
          if (v.on != hevc_wish_) {
            encoder_.reset();
            p_.capture_commands->push(Rgb{v.on && chroma_wish_});
            hevc_wish_ = v.on;
          }
        } else if constexpr (std::is_same_v<T, cmd::FullChroma>) {
          drop_retained();
          if (v.on != chroma_wish_) {
            encoder_.reset();
            p_.capture_commands->push(Rgb{hevc_wish_ && v.on});
            chroma_wish_ = v.on;
          }
        } else if constexpr (std::is_same_v<T, cmd::Stop>) {
          end("session ended");
          return false;
        }
        return true;
      },
      c);
}

void EncoderLoop::handle_output(encoder::Output o, Instant now) {
  std::uint64_t encode_us = micros(o.done - o.info.submitted);
  if (o.status != 0) {
    MAVU_WARN("mavu_media::encoder", "encode failed", {{"status", o.status}});
    encoder_.reset();
    ++failures_;
    keyframe_requested_ = true;
  } else if (!o.bytes) {
    ++stats_.enc_dropped;
    last_drop_ = now;
    failures_ = 0;
    if (retained_ && !refine_deadline_) {
      refine_deadline_ = now + kRefinePeriod;
      repeat_sizes_.clear();
    }
  } else {
    std::size_t size = o.bytes->size();
    window_.emplace_back(now, size);
    while (!window_.empty() && now - window_.front().first > kWindow) window_.pop_front();
    std::uint64_t total = 0;
    for (auto& [t, s] : window_) total += s;
    bool pressure = (last_drop_ && now - *last_drop_ < kWindow) ||
                    static_cast<double>(2 * total * 8) >= 0.8 * static_cast<double>(bitrate_);
    if (o.info.kind != FrameKind::Fresh && refine_deadline_) {
      repeat_sizes_.push_back(size);
      while (repeat_sizes_.size() > kRepeatCount) repeat_sizes_.pop_front();
      if (repeat_sizes_.size() == kRepeatCount &&
          std::accumulate(repeat_sizes_.begin(), repeat_sizes_.end(), std::size_t{0}) < kRepeatSmall) {
        refine_deadline_.reset();
      }
    }
    if (o.info.kind == FrameKind::Fresh) {
      Instant from = o.info.submitted;
      if (previous_output_ && *previous_output_ > from) from = *previous_output_;
      std::uint64_t engine_us = micros(o.done - from);
      stats_.wait.push_back(o.info.wait_us);
      stats_.encode.push_back(encode_us);
      stats_.engine.push_back(engine_us);
      stats_.kb.push_back(size);
      engine_avg_ += 0.1f * (static_cast<float>(std::min<std::uint64_t>(engine_us, 200'000)) - engine_avg_);
    }
    EncodedPicture pic;
    pic.bytes = std::move(*o.bytes);
    pic.capture_us = o.info.capture_us;
    pic.wait_us = o.info.wait_us;
    pic.encode_us = static_cast<std::uint32_t>(std::min<std::uint64_t>(encode_us, 0xFFFFFFFFu));
    pic.keyframe = o.keyframe;
    pic.pressure = pressure;
    pic.hevc = encoder_ && encoder_->hevc();
    p_.sink(std::move(pic));
    failures_ = 0;
  }
  previous_output_ = o.done;
}

bool EncoderLoop::pass() {
  if (ended_) return false;
  if (p_.stop->load()) {
    end("pipeline stopped");
    return false;
  }
  // 1. Commands.
  Instant now = p_.clock->now();
  while (auto c = p_.commands->try_pop()) {
    if (!apply(*c, now)) return false;
  }

  // 2. How long to wait.
  now = p_.clock->now();
  Duration wait = kMaxWait;
  auto left = [&](Instant deadline) { return deadline > now ? Duration(deadline - now) : Duration::zero(); };
  if (retained_) {
    Instant repeat = last_submission_ + (refine_deadline_ ? Duration(kRefineEvery) : Duration(kKeepAliveEvery));
    wait = std::min(wait, left(std::max(expect_, repeat)));
  }
  if (pending_ || keyframe_requested_) wait = std::min(wait, left(std::max(hold_, gate_)));
  if (wait <= 1ms) wait = 1ms;

  // 3. Wait for a picture or an encoder result.
  std::uint64_t seen = p_.signal ? p_.signal->generation() : 0;
  bool picture_ready = p_.pictures->ready();
  bool output_ready = false;
  std::optional<encoder::Output> output;
  if (encoder_) {
    output = encoder_->outputs().try_pop();
    output_ready = output.has_value();
  }
  if (!picture_ready && !output_ready) {
    // A closed picture channel is no source: commands and the stop flag still wake the wait.
    p_.wait(seen, wait);
    picture_ready = p_.pictures->ready();
    if (encoder_) {
      output = encoder_->outputs().try_pop();
      output_ready = output.has_value();
    }
  }

  // 4. Handle what arrived (one source, in random order when both are ready).
  now = p_.clock->now();
  bool take_picture = picture_ready;
  if (picture_ready && output_ready) {
    static thread_local std::minstd_rand rng{std::random_device{}()};
    take_picture = (rng() & 1) != 0;
  }
  if (take_picture) {
    if (!stats_.start) stats_.start = now;
    while (auto c = p_.pictures->try_pop()) {
      ++stats_.captured;
      if (pending_) ++stats_.replaced;
      pending_ = std::move(*c);
    }
    retained_ = pending_->buffer;
    refine_deadline_ = now + kRefinePeriod;
    repeat_sizes_.clear();
    // An output taken but not chosen waits for the next pass.
    if (output) {
      handle_output(std::move(*output), now);
      output.reset();
    }
  } else if (output) {
    handle_output(std::move(*output), now);
  }

  // 5. Software fallback.
  if (failures_ >= 3) {
    if (!encoder::PREFER_SOFTWARE.exchange(true))
      MAVU_WARN("mavu_media::encoder", "hardware encoder keeps failing; using the software encoder");
  }

  // 6. Periodic statistics.
  now = p_.clock->now();
  if (now - stats_period_ >= kStatsEvery) {
    stats_period_ = now;
    stats_.log("periodic");
  }

  // 7. End of refinement.
  if (refine_deadline_ && now >= *refine_deadline_) refine_deadline_.reset();

  // 8. Whether to submit now.
  bool may = keyframe_requested_ || now >= std::max(hold_, gate_);
  if (may && encoder_) {
    std::uint32_t fps = std::max<std::uint32_t>(p_.fps_cell->load(), 1);
    std::uint64_t limit = engine_avg_ > 1'400'000.0f / static_cast<float>(fps) ? 1 : 2;
    if (encoder_->in_flight() >= limit) may = false;
  }
  PixelBufferRef buffer;
  FrameInfo info;
  bool fresh = false;
  if (may) {
    if (pending_) {
      buffer = pending_->buffer;
      info = FrameInfo{now, pending_->wall_us, static_cast<std::uint32_t>(std::min<std::uint64_t>(micros(now - pending_->captured_at), 0xFFFFFFFFu)),
                       FrameKind::Fresh};
      fresh = true;
    } else if (retained_) {
      Duration every = refine_deadline_ ? Duration(kRefineEvery) : Duration(kKeepAliveEvery);
      if (keyframe_requested_ || (now - last_submission_ >= every && now >= expect_)) {
        buffer = retained_;
        FrameKind kind = refine_deadline_ ? FrameKind::Refine : FrameKind::KeepAlive;
        if (kind == FrameKind::Refine) {
          ++stats_.refines;
        } else {
          ++stats_.keepalives;
        }
        info = FrameInfo{now, micros(p_.clock->wall_now().time_since_epoch()), 0, kind};
      }
    }
  }

  // 9. Encoder for this picture.
  if (buffer) {
    bool force = keyframe_requested_;
    if (!encoder_ || encoder_->width() != buffer->width || encoder_->height() != buffer->height) {
      encoder_.reset();
      std::uint32_t w = buffer->width, h = buffer->height;
      encoder::Options o{w, h, std::max<std::uint32_t>(p_.fps_cell->load(), 1), bitrate_, hevc_wish_,
                         hevc_wish_ && chroma_wish_ && static_cast<std::uint64_t>(w) * h <= 3'686'400};
      try {
        try {
          encoder_ = p_.factory(o);
        } catch (const Error& e) {
          if (!hevc_wish_) throw;
          MAVU_WARN("mavu_media::encoder", "H.265 encoder: " + e.to_string() + "; using H.264");
          o.hevc = false;
          o.full_chroma = false;
          encoder_ = p_.factory(o);
        }
        encoder_->outputs().set_signal(p_.signal);
        force = true;
      } catch (const Error& e) {
        MAVU_ERROR("mavu_media::encoder", "video encoder: " + e.to_string());
        if (fresh) {
          pending_->captured_at = p_.clock->now();
          pending_->sck_us = 0;
        }
        ++failures_;
        p_.sleep(kCreatePause);
        buffer.reset();
      }
    }
    // 10. Submit.
    if (buffer) {
      if (fresh) {
        stats_.sck.push_back(pending_->sck_us);
        pending_.reset();
      }
      try {
        encoder_->submit(buffer, force, info);
        keyframe_requested_ = false;
        last_submission_ = now;
      } catch (const Error& e) {
        keyframe_requested_ = true;
        MAVU_WARN("mavu_media::encoder", "encode: " + e.to_string());
        encoder_.reset();
        ++failures_;
      }
    }
  }

  // 11. Stop check.
  if (p_.stop->load()) {
    end("pipeline stopped");
    return false;
  }
  return true;
}

void encoder_thread(EncoderThreadParts parts) {
  EncoderLoop loop(std::move(parts));
  while (loop.pass()) {
  }
}

}  // namespace mavu_media::macos::host

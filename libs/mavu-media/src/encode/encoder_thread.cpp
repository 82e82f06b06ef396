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

// The longest a pass sleeps, so the stop flag is looked at again even when nothing arrives.
constexpr auto kMaxWait = 50ms;
// Spacing of repeats while refine_deadline_ is set; without it kKeepAliveEvery applies.
constexpr auto kRefineEvery = 33ms;
constexpr auto kKeepAliveEvery = 500ms;
constexpr auto kRefinePeriod = 3s;
// Also the age limit for a dropped picture to count as pressure. The factor 2 in handle_output
// turns bytes per window into bytes per second, so it holds only while this is half a second.
constexpr auto kWindow = 500ms;
constexpr auto kStatsEvery = 30s;
constexpr auto kCreatePause = 500ms;
// Refinement ends early once this many repeats in a row total less than kRepeatSmall bytes, under
// 1000 bytes each on average.
constexpr std::size_t kRepeatCount = 6;
constexpr std::size_t kRepeatSmall = 6000;
// Largest value of a signed 32-bit integer, the type the live bitrate is cast to.
constexpr std::uint64_t kMaxBitrate = 2'147'483'647;

// Negative spans become 0; cast to unsigned they would turn into huge values.
template <class D>
std::uint64_t micros(D d) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  return us < 0 ? 0 : static_cast<std::uint64_t>(us);
}

}  // namespace

// bitrate_ reads in_ because the parameter has already been moved from. The deadlines start at the
// present moment, so nothing is held back at first.
EncoderLoop::EncoderLoop(EncoderInputs in, EncoderSeams seams)
    : in_(std::move(in)), seams_(std::move(seams)), bitrate_(in_.bitrate) {
  if (!seams_.clock) seams_.clock = mavu_base::Clock::system();
  if (!seams_.factory) seams_.factory = encoder::VtEncoder::factory();
  if (!seams_.sleep) seams_.sleep = [](Duration d) { std::this_thread::sleep_for(d); };
  Instant start = seams_.clock->now();
  hold_ = gate_ = expect_ = start;
  last_submission_ = start;
  stats_period_ = start;
}

EncoderLoop::~EncoderLoop() = default;

void EncoderLoop::drop_retained() {
  retained_.reset();
  refine_deadline_.reset();
}

// RGB capture needs both wishes. Turning H.265 off while both are on changes the pixel format;
// toggling full chroma while H.265 is off does not, yet still replaces the encoder. The new one is
// built in pass() when there is a picture to submit.
void EncoderLoop::switch_codec(bool hevc, bool chroma) {
  const bool rgb_before = hevc_wish_ && chroma_wish_, rgb_after = hevc && chroma;
  if (hevc != hevc_wish_ || chroma != chroma_wish_) {
    encoder_.reset();
    (void)in_.capture.send(cmd::Rgb{rgb_after});
  }
  if (rgb_after != rgb_before) {
    // The kept picture has the old pixel format; the capture sends one of
    // the new kind, also on a still screen.
    drop_retained();
  } else if (hevc != hevc_wish_ || chroma != chroma_wish_) {
    // Same pixels, new encoder: the kept picture starts it at once, so a
    // still screen is not left without a picture until it changes.
    keyframe_requested_ = true;
  } else {
    drop_retained();  // the same wish again: only the refinement starts over
  }
  // Stored last, since the comparisons above need the old wishes.
  hevc_wish_ = hevc;
  chroma_wish_ = chroma;
}

// Logs first, then lets go of the pictures and the encoder. ended_ makes any later pass() return
// false at once.
void EncoderLoop::end(const char* reason, Instant now) {
  stats_.log(reason, now);
  pending_.reset();
  stashed_picture_.reset();
  retained_.reset();
  encoder_.reset();
  ended_ = true;
}

bool EncoderLoop::picture_waiting() {
  return stashed_picture_.has_value() || in_.captured.size() > 0;
}

// Sleeps for at most about d and leaves whatever it received in a stash for pass() to take, so
// nothing read here is lost. A wait seam replaces all of this.
void EncoderLoop::wait_for(Duration d) {
  if (seams_.wait) {
    seams_.wait(d);
    return;
  }
  bool in_flight = encoder_ && encoder_->in_flight() > 0;
  if (seams_.wake && (!pictures_closed_ || in_flight)) {
    // The epoch is read before the queues are checked. A signal that comes between the check and
    // the wait then shows as a changed epoch instead of being slept through.
    std::uint64_t seen = seams_.wake->epoch();
    if (picture_waiting() || (encoder_ && !encoder_->outputs().empty())) return;
    seams_.wake->wait_change(seen, d);
    return;
  }
  if (in_flight) {
    // Without a wake signal the result is polled for.
    std::this_thread::sleep_for(std::min<Duration>(d, 1ms));
    return;
  }
  if (!pictures_closed_) {
    Captured c;
    switch (in_.captured.recv_for(c, d)) {
      case RecvStatus::Ok: stashed_picture_ = std::move(c); return;
      case RecvStatus::Timeout: return;
      case RecvStatus::Disconnected: pictures_closed_ = true; break;
    }
  }
  // No pictures any more: wait for a command instead of spinning.
  HostControl c;
  // pass() empties the stash before it reads the channel, so commands keep their order.
  if (in_.control.recv_for(c, d) == RecvStatus::Ok) stashed_commands_.push_back(std::move(c));
}

// Earliest moment for the next repeat, never before expect_. Example: last capture at 0 ms, period
// 40, engine 8, last submission at 2 while refining. The repeat would be due at 35, but 35 + 8 + 5
// of slack passes 40, so it moves to 45. If the next picture has not come by then, the repeat goes
// out.
EncoderLoop::Instant EncoderLoop::repeat_at() const {
  Duration every = refine_deadline_ ? Duration(kRefineEvery) : Duration(kKeepAliveEvery);
  Instant at = std::max(expect_, last_submission_ + every);
  if (last_captured_ && captured_every_) {
    // A screen that keeps changing brings its next picture about one
    // period after the last; a repeat started just before it would make it
    // wait for the encoder. The repeat goes after that moment instead.
    Duration slack = *captured_every_ / 8;
    Instant next = *last_captured_ + *captured_every_;
    auto engine = std::chrono::microseconds(static_cast<std::int64_t>(engine_avg_));
    if (at + engine + slack > next && at < next + slack) at = next + slack;
  }
  return at;
}

// Returns false only for Stop, after which the caller must leave the pass at once because end()
// has released everything.
bool EncoderLoop::apply(const HostControl& c, Instant now) {
  return std::visit(
      [&](const auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, control::Keyframe>) {
          keyframe_requested_ = true;
        } else if constexpr (std::is_same_v<T, control::Bitrate>) {
          // Kept even without an encoder, as the next one is created with it.
          bitrate_ = v.bps;
          if (encoder_)
            encoder_->set_average_bitrate(static_cast<std::int32_t>(std::min<std::uint64_t>(v.bps, kMaxBitrate)));
        } else if constexpr (std::is_same_v<T, control::PictureSettings>) {
          // With no kept picture, no repeats go out until the capture delivers a new one.
          drop_retained();
          control::PictureSettings s = clamp_settings(v);
          in_.fps_cell->store(s.fps);
          (void)in_.capture.send(cmd::Configure{s.max_height, s.fps, s.max_kbps});
        } else if constexpr (std::is_same_v<T, control::Hold>) {
          // A new Hold replaces the old deadline, so a shorter one also shortens it. Each Hold is
          // counted, whereas a Gate counts only if the previous one has run out and its duration
          // is not zero. Two 100 ms gates at 0 and 50 ms end at 150 ms and count once.
          hold_ = now + v.duration;
          ++stats_.held;
        } else if constexpr (std::is_same_v<T, control::Gate>) {
          if (now >= gate_ && v.duration != Duration::zero()) ++stats_.held;
          gate_ = now + v.duration;
        } else if constexpr (std::is_same_v<T, control::ExpectChange>) {
          // Delays repeats only, through repeat_at(); a fresh picture is not held by it.
          expect_ = now + v.duration;
        } else if constexpr (std::is_same_v<T, control::Hevc>) {
          switch_codec(v.on, chroma_wish_);
        } else if constexpr (std::is_same_v<T, control::FullChroma>) {
          switch_codec(hevc_wish_, v.on);
        } else if constexpr (std::is_same_v<T, control::Stop>) {
          end("session ended", now);
          return false;
        }
        return true;
      },
      c);
}

// Sorts one result into failed, dropped or encoded. Failure discards the encoder and asks for a
// keyframe, so the next submission builds a new one. Both other outcomes clear failures_, which
// therefore counts failures without a good result between them.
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
    // Refinement that had already ended starts over after a drop, so the kept picture is again
    // repeated at the short interval.
    if (retained_ && !refine_deadline_) {
      refine_deadline_ = now + kRefinePeriod;
      repeat_sizes_.clear();
    }
  } else {
    std::size_t size = o.bytes->size();
    window_.emplace_back(now, size);
    while (!window_.empty() && now - window_.front().first > kWindow) window_.pop_front();
    std::uint64_t total = 0;
    for (auto& [t, sz] : window_) total += sz;
    // Pressure means a recent drop or output at 80 percent of the bitrate or more. At 8,000,000
    // bits per second, 400,000 bytes in the window give 2 * 400,000 * 8 = 6,400,000, which just
    // reaches it.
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
      // Time spent queued behind the previous picture is not engine time. Submitted at 0 ms,
      // previous result at 8, done at 14: encode is 14 ms, engine 6.
      Instant from = o.info.submitted;
      if (previous_output_ && *previous_output_ > from) from = *previous_output_;
      std::uint64_t engine_us = micros(o.done - from);
      auto u32 = [](std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xFFFFFFFFu)); };
      stats_.wait.push_back(o.info.wait_us);
      stats_.encode.push_back(u32(encode_us));
      stats_.engine.push_back(u32(engine_us));
      stats_.kb.push_back(u32(size));
      // Moving average with a weight of one tenth: 10,000 and a new 20,000 give 11,000. The cap
      // keeps a single stall from dominating it.
      engine_avg_ += 0.1f * (static_cast<float>(std::min<std::uint64_t>(engine_us, 200'000)) - engine_avg_);
    }
    event::Picture pic;
    pic.bytes = std::move(*o.bytes);
    pic.capture_us = o.info.capture_us;
    pic.wait_us = o.info.wait_us;
    pic.encode_us = static_cast<std::uint32_t>(std::min<std::uint64_t>(encode_us, 0xFFFFFFFFu));
    pic.keyframe = o.keyframe;
    pic.pressure = pressure;
    pic.hevc = encoder_ && encoder_->hevc();
    if (in_.sink && *in_.sink) (*in_.sink)(HostEvent{std::move(pic)});
    failures_ = 0;
  }
  // Set for failed and dropped pictures too, since they also occupied the encoder.
  previous_output_ = o.done;
}

// One round of the loop; false means finished. Each round handles at most one encoder result and
// submits at most one picture.
bool EncoderLoop::pass() {
  if (ended_) return false;
  if (in_.stop->load()) {
    end("pipeline stopped", seams_.clock->now());
    return false;
  }
  // 1. Commands.
  Instant now = seams_.clock->now();
  while (!stashed_commands_.empty()) {
    HostControl c = std::move(stashed_commands_.front());
    stashed_commands_.pop_front();
    if (!apply(c, now)) return false;
  }
  for (HostControl c; in_.control.try_recv(c) == RecvStatus::Ok;) {
    if (!apply(c, now)) return false;
  }

  // 2. How long to wait.
  now = seams_.clock->now();
  Duration wait = kMaxWait;
  auto left = [&](Instant deadline) { return deadline > now ? Duration(deadline - now) : Duration::zero(); };
  // Wakes in time for the next repeat.
  if (retained_) wait = std::min(wait, left(repeat_at()));
  if (pending_ || keyframe_requested_) wait = std::min(wait, left(std::max(hold_, gate_)));
  // A deadline already past gives zero. The floor keeps the loop from spinning when due work is
  // still blocked, for instance by the in-flight limit.
  if (wait <= 1ms) wait = 1ms;

  // 3. Wait for a picture or an encoder result.
  std::optional<encoder::Output> output;
  if (encoder_) output = encoder_->outputs().try_pop();
  if (!output && !picture_waiting()) {
    wait_for(wait);
    if (encoder_) output = encoder_->outputs().try_pop();
  }

  // 4. Handle what arrived; when both are there either goes first.
  now = seams_.clock->now();
  bool picture = picture_waiting();
  bool output_first = output.has_value();
  if (picture && output) {
    static thread_local std::minstd_rand rng{std::random_device{}()};
    // A coin toss, so that neither side is favoured when both keep arriving.
    output_first = (rng() & 1) != 0;
  }
  if (output && output_first) {
    handle_output(std::move(*output), now);
    output.reset();
  }
  if (picture) {
    if (!stats_.start) stats_.start = now;
    // The newest picture wins. Three queued pictures with none pending add 3 to captured and 2 to
    // replaced. The period is updated only from increasing capture times, so it stays positive.
    auto take = [&](Captured c) {
      ++stats_.captured;
      if (pending_) ++stats_.replaced;
      if (last_captured_ && c.captured > *last_captured_) captured_every_ = c.captured - *last_captured_;
      last_captured_ = c.captured;
      pending_ = std::move(c);
    };
    if (stashed_picture_) {
      take(std::move(*stashed_picture_));
      stashed_picture_.reset();
    }
    for (Captured c;;) {
      RecvStatus st = in_.captured.try_recv(c);
      if (st == RecvStatus::Disconnected) pictures_closed_ = true;
      if (st != RecvStatus::Ok) break;
      take(std::move(c));
    }
    if (pending_) {
      // Kept apart from pending_, which is cleared at submission, so that repeats still have a
      // picture.
      retained_ = pending_->pixels;
      refine_deadline_ = now + kRefinePeriod;
      repeat_sizes_.clear();
    }
  }
  // A result taken together with a picture is handled after it.
  if (output) handle_output(std::move(*output), now);
  // Notices a closed channel even when no picture came. The stash is empty here, so the probe
  // overwrites nothing.
  if (!picture && !pictures_closed_) {
    Captured probe;
    RecvStatus st = in_.captured.try_recv(probe);
    if (st == RecvStatus::Disconnected) pictures_closed_ = true;
    if (st == RecvStatus::Ok) stashed_picture_ = std::move(probe);  // arrived just now: the next pass takes it
  }

  // 5. Software fallback.
  if (failures_ >= 3) {
    // exchange returns the previous value, so the warning appears only when the flag is first set.
    if (!encoder::PREFER_SOFTWARE.exchange(true))
      MAVU_WARN("mavu_media::encoder", "hardware encoder keeps failing; using the software encoder");
  }

  // 6. Periodic statistics.
  now = seams_.clock->now();
  if (now - stats_period_ >= kStatsEvery) {
    stats_period_ = now;
    stats_.log("periodic", now);
  }

  // 7. End of refinement.
  if (refine_deadline_ && now >= *refine_deadline_) refine_deadline_.reset();

  // 8. Whether to submit now.
  bool may = keyframe_requested_ || now >= std::max(hold_, gate_);
  if (may && encoder_) {
    std::uint32_t fps = std::max<std::uint32_t>(in_.fps_cell->load(), 1);
    // At 60 fps the threshold is about 23,333 microseconds. A slower engine gets one picture at a
    // time, as a second would only age in its queue; a faster one gets two.
    std::uint64_t limit = engine_avg_ > 1'400'000.0f / static_cast<float>(fps) ? 1 : 2;
    if (encoder_->in_flight() >= limit) may = false;
  }
  PixelBuffer buffer;
  FrameInfo info;
  bool fresh = false;
  if (may) {
    if (pending_) {
      buffer = pending_->pixels;
      info = FrameInfo{now, pending_->wall_us,
                       static_cast<std::uint32_t>(std::min<std::uint64_t>(micros(now - pending_->captured), 0xFFFFFFFFu)),
                       FrameKind::Fresh};
      fresh = true;
    } else if (retained_) {
      if (keyframe_requested_ || now >= repeat_at()) {
        buffer = retained_;
        FrameKind kind = refine_deadline_ ? FrameKind::Refine : FrameKind::KeepAlive;
        if (kind == FrameKind::Refine) {
          ++stats_.refines;
        } else {
          ++stats_.keepalives;
        }
        // A repeat carries the present wall time and no waiting time, as nothing was captured for
        // it.
        info = FrameInfo{now, micros(seams_.clock->wall_now().time_since_epoch()), 0, kind};
      }
    }
  }

  // 9. Encoder for this picture.
  if (buffer) {
    bool force = keyframe_requested_;
    // An encoder serves one picture size, so a new size needs a new encoder.
    if (!encoder_ || encoder_->width() != buffer->width() || encoder_->height() != buffer->height()) {
      encoder_.reset();
      std::uint32_t w = buffer->width(), h = buffer->height();
      encoder::Options o{w, h, std::max<std::uint32_t>(in_.fps_cell->load(), 1), bitrate_, hevc_wish_,
                         hevc_wish_ && chroma_wish_ && static_cast<std::uint64_t>(w) * h <= 3'686'400};
      try {
        try {
          encoder_ = seams_.factory(o);
        } catch (const Error& e) {
          // Only a failed H.265 attempt has a fallback; otherwise the error goes to the outer
          // handler. hevc_wish_ stays set, so the next encoder tries H.265 again.
          if (!hevc_wish_) throw;
          MAVU_WARN("mavu_media::encoder", "H.265 encoder: " + e.to_string() + "; using H.264");
          o.hevc = false;
          o.full_chroma = false;
          encoder_ = seams_.factory(o);
        }
        encoder_->outputs().set_signal(seams_.wake);
        // A new encoder has no earlier picture to refer to, so its first must be a keyframe.
        force = true;
      } catch (const Error& e) {
        MAVU_ERROR("mavu_media::encoder", "video encoder: " + e.to_string());
        // The picture stays pending, and a later pass tries it again unless a newer one replaces
        // it.
        if (fresh) {
          pending_->captured = seams_.clock->now();
          pending_->sck_us = 0;
        }
        ++failures_;
        // Without the pause a lasting failure would be retried about every millisecond.
        seams_.sleep(kCreatePause);
        buffer.reset();
      }
    }
    // 10. Submit.
    if (buffer) {
      if (fresh) {
        stats_.sck.push_back(pending_->sck_us);
        // buffer still holds the pixels. If submit throws, the keyframe request lets a later pass
        // send retained_, if it is still kept.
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
  if (in_.stop->load()) {
    end("pipeline stopped", seams_.clock->now());
    return false;
  }
  return true;
}

void encoder_thread(EncoderInputs in, EncoderSeams seams) {
  EncoderLoop loop(std::move(in), std::move(seams));
  while (loop.pass()) {
  }
}

void encoder_thread(EncoderInputs in) {
  EncoderSeams seams;
  // Copied before in is moved away on the next line.
  seams.wake = in.wake;
  encoder_thread(std::move(in), std::move(seams));
}

}  // namespace mavu_media::macos::host

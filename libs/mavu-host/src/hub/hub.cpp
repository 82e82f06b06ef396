#include <algorithm>
#include <cstdio>

#include "mavu_base/log.hpp"
#include "mavu_host/hub.hpp"
#include "mavu_media/pipeline.hpp"

namespace mavu_host::hub::imp {

namespace {

constexpr std::string_view kTarget = "mavu_host::hub";
constexpr Duration kKeyframeSpacing = std::chrono::milliseconds(250);
constexpr auto kCodecAnswerWait = std::chrono::seconds(2);
constexpr auto kWindow = std::chrono::seconds(10);

namespace ev = mavu_media::event;
namespace ctl = mavu_media::control;
namespace cmd = mavu_media::macos::host::cmd;

// Whole seconds of a monotonic difference; negative when the clock went back.
std::int64_t whole_seconds(Instant from, Instant to) {
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

std::vector<Wishes> wishes_of(const State& st) {
  std::vector<Wishes> w;
  w.reserve(st.slots.size());
  for (const auto& s : st.slots) w.push_back(s.wishes());
  return w;
}

std::string key_text(const std::optional<std::string>& key) { return key ? "\"" + *key + "\"" : "none"; }

std::string quality_text(const Quality& q) {
  return "Quality { max_height: " + std::to_string(q.max_height) + ", fps: " + std::to_string(q.fps) +
         ", max_kbps: " + std::to_string(q.max_kbps) + " }";
}

void send_all(State& st, const Event& e) {
  for (auto& s : st.slots) (void)s.events.send(e);
}

class RealPipeline final : public PipelineHandle {
 public:
  explicit RealPipeline(mavu_media::macos::host::HostPipeline p) : p_(std::move(p)) {
    control = p_.control;
    capture = p_.capture;
    pointer_in_picture = p_.pointer_in_picture;
  }

 private:
  mavu_media::macos::host::HostPipeline p_;
};

}  // namespace

PipelineStart real_pipeline() {
  return [](std::uint32_t fps, std::uint32_t bitrate, mavu_media::Sink sink) -> std::unique_ptr<PipelineHandle> {
    return std::make_unique<RealPipeline>(mavu_media::macos::host::HostPipeline::start(fps, bitrate, std::move(sink)));
  };
}

Slot* State::slot(std::uint64_t viewer) {
  for (auto& s : slots)
    if (s.id == viewer) return &s;
  return nullptr;
}

std::shared_ptr<Hub> Hub::start(const HubOptions& options, std::optional<std::string> key, std::uint32_t fps,
                                std::uint32_t bitrate) {
  std::shared_ptr<Hub> hub(new Hub);
  hub->clock_ = options.clock;
  hub->shared_ = std::make_shared<Shared>();
  hub->shared_->state.wanted_key = key;
  hub->id_ = next_id();
  auto shared = hub->shared_;
  auto clock = options.clock;
  const std::uint64_t id = hub->id_;
  // The callback holds the State and the control cell, never the hub.
  auto sink = std::make_shared<const std::function<void(mavu_media::HostEvent)>>(
      [shared, clock, id](mavu_media::HostEvent e) {
        // The pipeline's threads must not die of one event: the State lock
        // is released on the way out and the event is lost.
        try {
          on_event(*shared, *clock, id, std::move(e));
        } catch (const std::exception& ex) {
          MAVU_ERROR(kTarget, "hub: event dropped", {{"hub", id}, {"error", std::string(ex.what())}});
        }
      });
  hub->pipeline_ = options.start(fps, bitrate, std::move(sink));
  {
    std::lock_guard lk(shared->cell_mu);
    shared->cell = hub->pipeline_->control;
  }
  hub->control = hub->pipeline_->control;
  if (key) (void)hub->pipeline_->capture.send(cmd::SwitchDisplay{*key});
  MAVU_INFO(kTarget, "hub: capture and encoder started", {{"hub", id}, {"display", key_text(key)}});
  return hub;
}

bool Hub::request_keyframe(State& st) {
  const Instant now = clock_->now();
  if (st.last_keyframe_request && now - *st.last_keyframe_request < kKeyframeSpacing) return false;
  st.last_keyframe_request = now;
  (void)control.send(ctl::Keyframe{});
  return true;
}

void Hub::add(Slot slot) {
  std::lock_guard lk(shared_->mu);
  State& st = shared_->state;
  auto replay = [&](mavu_media::HostEvent e) { (void)slot.events.send(Event{Event::Media{std::move(e)}}); };
  if (st.last_displays) replay(*st.last_displays);
  if (st.last_video_format) replay(*st.last_video_format);
  if (st.last_pointer) replay(*st.last_pointer);
  if (st.last_flag) replay(ev::Flag{*st.last_flag});
  if (st.ended) replay(*st.ended);
  MAVU_INFO(kTarget, "hub: viewer joined", {{"hub", id_}, {"viewer", slot.id}, {"viewers", st.slots.size() + 1}});
  st.slots.push_back(std::move(slot));
  apply(st);
  request_keyframe(st);
}

std::optional<std::pair<Slot, std::size_t>> Hub::remove(std::uint64_t viewer) {
  std::lock_guard lk(shared_->mu);
  State& st = shared_->state;
  auto it = std::find_if(st.slots.begin(), st.slots.end(), [&](const Slot& s) { return s.id == viewer; });
  if (it == st.slots.end()) return std::nullopt;
  Slot slot = std::move(*it);
  st.slots.erase(it);
  const std::size_t left = st.slots.size();
  MAVU_INFO(kTarget, "hub: viewer left", {{"hub", id_}, {"viewer", viewer}, {"viewers", left}});
  if (left > 0) apply(st);
  return std::make_pair(std::move(slot), left);
}

void Hub::apply(State& st) {
  const auto wishes = wishes_of(st);
  const auto merged = merge(wishes);
  if (!merged) return;
  const Merged& m = *merged;
  const Merged* a = st.applied ? &*st.applied : nullptr;
  if (a && *a == m) return;
  if (!a || a->bitrate != m.bitrate) (void)control.send(ctl::Bitrate{m.bitrate});
  if (m.overhead && (!a || a->overhead != m.overhead)) (void)control.send(ctl::Tune{*m.overhead});
  if (!a || a->hevc != m.hevc) {
    (void)control.send(ctl::Hevc{m.hevc});
    MAVU_INFO(kTarget, "hub: codec", {{"hub", id_}, {"hevc", m.hevc}});
  }
  if (!a || a->full_chroma != m.full_chroma) (void)control.send(ctl::FullChroma{m.full_chroma});
  if (!a || a->quality() != m.quality()) {
    const Quality q = m.quality();
    (void)control.send(ctl::PictureSettings{q.max_height, q.fps, q.max_kbps});
    MAVU_INFO(kTarget, "hub: picture quality", {{"hub", id_}, {"q", quality_text(q)}});
    send_all(st, Event{Event::Settings{q}});
  }
  if (!a || a->pointer_in_picture != m.pointer_in_picture) {
    std::lock_guard plk(pipeline_mu_);
    if (pipeline_) {
      if (pipeline_->pointer_in_picture) pipeline_->pointer_in_picture->store(m.pointer_in_picture);
      (void)pipeline_->capture.send(cmd::PointerInPicture{m.pointer_in_picture});
    }
  }
  if ((!a || a->bitrate != m.bitrate) && st.slots.size() >= 2)
    MAVU_DEBUG(kTarget, "hub: bitrate (slowest viewer)", {{"hub", id_}, {"kbps", m.bitrate / 1000}});
  st.applied = m;
}

bool Hub::shows(const std::optional<std::string>& key) {
  std::lock_guard lk(shared_->mu);
  const State& st = shared_->state;
  if (st.last_displays) {
    if (key) return *key == st.last_displays->shown;
    for (const auto& d : st.last_displays->displays)
      if (d.main) return d.id == st.last_displays->shown;
    return !st.wanted_key;
  }
  if (key) return st.wanted_key == key;
  return !st.wanted_key;
}

bool Hub::running() {
  std::lock_guard lk(pipeline_mu_);
  return pipeline_ != nullptr;
}

void Hub::send_capture(mavu_media::macos::host::CaptureCmd c) {
  std::lock_guard lk(pipeline_mu_);
  if (pipeline_) (void)pipeline_->capture.send(std::move(c));
}

void stop(Hub& hub) {
  std::unique_ptr<PipelineHandle> p;
  {
    std::lock_guard lk(hub.pipeline_mu_);
    p = std::move(hub.pipeline_);
  }
  p.reset();  // joins the pipeline's threads
  std::uint64_t frames = 0;
  {
    std::lock_guard lk(hub.shared_->mu);
    frames = hub.shared_->state.frames;
  }
  MAVU_INFO(kTarget, "hub: capture and encoder stopped", {{"hub", hub.id_}, {"frames", frames}});
}

namespace {

void on_picture(Shared& shared, State& st, const mavu_base::Clock& clock, std::uint64_t hub, ev::Picture&& p) {
  const Instant now = clock.now();
  st.frames += 1;
  const std::uint64_t bytes = p.bytes.size();
  if (!st.window_start) {
    st.window_start = now;
    st.window_pictures = 1;
    st.window_bytes = bytes;
  } else {
    st.window_pictures += 1;
    st.window_bytes += bytes;
  }
  if (whole_seconds(*st.window_start, now) >= kWindow.count()) {
    if (st.slots.size() >= 2) {
      const double secs = std::chrono::duration<double>(now - *st.window_start).count();
      char fps[32];
      std::snprintf(fps, sizeof fps, "%.1f", static_cast<double>(st.window_pictures) / secs);
      const auto kbps = static_cast<std::uint64_t>(static_cast<double>(st.window_bytes) * 8 / secs / 1000);
      std::string list = "[";
      for (std::size_t i = 0; i < st.slots.size(); ++i) {
        if (i) list += ", ";
        list += std::to_string(st.slots[i].bitrate / 1000);
      }
      list += "]";
      MAVU_INFO(kTarget, "hub: shared stream",
                {{"viewers", st.slots.size()},
                 {"fps", std::string(fps)},
                 {"kbps", kbps},
                 {"target_kbps", st.applied ? st.applied->bitrate / 1000 : 0u},
                 {"wishes", list}});
    }
    st.window_start = now;
    st.window_pictures = 0;
    st.window_bytes = 0;
  }
  if (p.keyframe) st.last_keyframe_request.reset();

  bool changed = false;
  for (auto& s : st.slots) {
    if (whole_seconds(s.joined, now) < kCodecAnswerWait.count()) continue;
    if (s.hevc == Answer::Unanswered) s.hevc = Answer::No, changed = true;
    if (s.full_chroma == Answer::Unanswered) s.full_chroma = Answer::No, changed = true;
  }
  if (changed) {
    const auto wishes = wishes_of(st);
    const auto m = merge(wishes);
    std::lock_guard lk(shared.cell_mu);
    if (shared.cell && m && st.applied && (m->hevc != st.applied->hevc || m->full_chroma != st.applied->full_chroma)) {
      (void)shared.cell->send(ctl::Hevc{m->hevc});
      (void)shared.cell->send(ctl::FullChroma{m->full_chroma});
      (void)shared.cell->send(ctl::Keyframe{});
      st.applied->hevc = m->hevc;
      st.applied->full_chroma = m->full_chroma;
    }
  }

  auto frame = mavu_media::EncodedFrame::from(std::move(p));
  for (auto& s : st.slots) {
    if (frame->hevc && s.hevc != Answer::Yes) {
      s.needs_keyframe = true;
      continue;
    }
    if (s.needs_keyframe && !frame->keyframe) continue;
    s.needs_keyframe = false;
    (void)s.events.send(Event{Event::Picture{frame}});
  }
  (void)hub;
}

}  // namespace

void on_event(Shared& shared, const mavu_base::Clock& clock, std::uint64_t hub, mavu_media::HostEvent event) {
  std::lock_guard lk(shared.mu);
  State& st = shared.state;
  std::visit(
      [&](auto&& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, ev::Picture>) {
          on_picture(shared, st, clock, hub, std::move(e));
        } else {
          send_all(st, Event{Event::Media{e}});
          if constexpr (std::is_same_v<T, ev::PointerShape>) st.last_pointer = std::move(e);
          if constexpr (std::is_same_v<T, ev::Flag>) st.last_flag = e.value;
          if constexpr (std::is_same_v<T, ev::VideoFormat>) st.last_video_format = std::move(e);
          if constexpr (std::is_same_v<T, ev::Displays>) st.last_displays = std::move(e);
          if constexpr (std::is_same_v<T, ev::Ended>) {
            MAVU_INFO(kTarget, "hub: capture ended", {{"hub", hub}, {"error", e.error}});
            st.ended = std::move(e);
          }
        }
      },
      std::move(event));
}

Hubs::Hubs(HubOptions options) : options_(std::move(options)) {}

Hubs& Hubs::process() {
  static Hubs hubs;
  return hubs;
}

std::size_t Hubs::size() {
  std::lock_guard lk(mu_);
  return list_.size();
}

std::vector<std::shared_ptr<Hub>> Hubs::snapshot() {
  std::lock_guard lk(mu_);
  return list_;
}

}  // namespace mavu_host::hub::imp

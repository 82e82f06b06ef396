#include <algorithm>
#include <exception>

#include "mavu_base/log.hpp"
#include "mavu_host/hub.hpp"

namespace mavu_host::hub::imp {

namespace {
constexpr std::string_view kTarget = "mavu_host::hub";
constexpr Duration kExpectChange = std::chrono::milliseconds(60);
namespace ctl = mavu_media::control;
namespace cmd = mavu_media::macos::host::cmd;

void unregister(std::vector<std::shared_ptr<Hub>>& registry, const std::shared_ptr<Hub>& hub) {
  registry.erase(std::remove(registry.begin(), registry.end(), hub), registry.end());
}

// The display a hub's last display list shows, under its State lock.
std::optional<std::string> shown_by(Hub& hub) {
  auto lk = hub.lock();
  const auto& d = hub.state().last_displays;
  if (!d) return std::nullopt;
  return d->shown;
}
}  // namespace

std::unique_ptr<Viewer> Viewer::join(Hubs& hubs, std::uint32_t fps, std::uint32_t bitrate, bool asks_codec,
                                     bool asks_colour) {
  auto [tx, rx] = mavu_rt::mpsc::unbounded_channel<Event>();
  const std::uint64_t id = next_id();
  Slot slot;
  slot.joined = hubs.options().clock->now();
  slot.events = std::move(tx);
  slot.id = id;
  slot.bitrate = bitrate;
  slot.quality = Quality{0, fps, 0};
  slot.hevc = asks_codec ? Answer::Unanswered : Answer::No;
  slot.full_chroma = asks_colour ? Answer::Unanswered : Answer::No;
  slot.needs_keyframe = true;

  auto lk = hubs.lock();
  auto& registry = hubs.list();
  std::shared_ptr<Hub> hub;
  for (const auto& h : registry) {
    if (h->shows(std::nullopt)) {
      hub = h;
      break;
    }
  }
  if (!hub) {
    hub = Hub::start(hubs.options(), std::nullopt, fps, bitrate);  // its error ends the join
    registry.push_back(hub);
  }
  hub->add(std::move(slot));
  MAVU_INFO(kTarget, "viewer subscribed", {{"viewer", id}, {"hub", hub->id()}, {"hubs", registry.size()}});
  std::unique_ptr<Viewer> v(new Viewer(hubs));
  v->hub_ = std::move(hub);
  v->id_ = id;
  v->start_fps_ = fps;
  v->start_bitrate_ = bitrate;
  v->events_ = std::move(rx);
  return v;
}

Viewer::~Viewer() {
  if (!hub_) return;
  std::shared_ptr<Hub> emptied;
  {
    auto lk = hubs_->lock();
    auto removed = hub_->remove(id_);  // the slot, with its event sender, goes here
    if (removed && removed->second == 0) {
      unregister(hubs_->list(), hub_);
      emptied = hub_;
    }
  }
  if (emptied) stop(*emptied);
}

template <class F>
void Viewer::with_slot(F&& change) {
  auto lk = hub_->lock();
  State& st = hub_->state();
  Slot* s = st.slot(id_);
  if (!s) return;
  change(*s);
  hub_->apply(st);
}

void Viewer::set_bitrate(std::uint32_t bps) {
  with_slot([&](Slot& s) { s.bitrate = bps; });
}
void Viewer::set_quality(Quality q) {
  with_slot([&](Slot& s) { s.quality = q; });
}
void Viewer::set_overhead(float overhead) {
  with_slot([&](Slot& s) { s.overhead = overhead; });
}
void Viewer::set_full_chroma(bool on) {
  with_slot([&](Slot& s) { s.full_chroma = on ? Answer::Yes : Answer::No; });
}
void Viewer::set_pointer_in_picture(bool on) {
  with_slot([&](Slot& s) { s.pointer_in_picture = on; });
}

void Viewer::set_codec(bool hevc) {
  auto lk = hub_->lock();
  State& st = hub_->state();
  Slot* s = st.slot(id_);
  if (!s) return;
  s->hevc = hevc ? Answer::Yes : Answer::No;
  hub_->apply(st);
  if (s->needs_keyframe) hub_->request_keyframe(st);
}

void Viewer::keyframe() {
  auto lk = hub_->lock();
  hub_->request_keyframe(hub_->state());
}

void Viewer::gate(std::optional<Duration> d) {
  auto lk = hub_->lock();
  State& st = hub_->state();
  const Instant now = hub_->clock().now();
  if (Slot* s = st.slot(id_)) s->gate_until = d ? std::optional<Instant>(now + *d) : std::nullopt;
  std::optional<Duration> smallest;
  for (const auto& s : st.slots) {
    const Duration left = s.gate_until && *s.gate_until > now ? *s.gate_until - now : Duration::zero();
    if (!smallest || left < *smallest) smallest = left;
  }
  (void)hub_->control.send(ctl::Gate{smallest.value_or(Duration::zero())});
}

void Viewer::expect_change() { (void)hub_->control.send(ctl::ExpectChange{kExpectChange}); }

Quality Viewer::quality() {
  auto lk = hub_->lock();
  State& st = hub_->state();
  if (st.applied) return st.applied->quality();
  if (const Slot* s = st.slot(id_)) return s->quality;
  return Quality{0, 60, 0};
}

std::size_t Viewer::others() {
  auto lk = hub_->lock();
  const auto n = hub_->state().slots.size();
  return n == 0 ? 0 : n - 1;
}

std::shared_ptr<Hub> Viewer::move_to(std::vector<std::shared_ptr<Hub>>& registry, std::shared_ptr<Hub> target) {
  auto removed = hub_->remove(id_);
  if (!removed) return nullptr;
  auto old = std::move(hub_);
  hub_ = std::move(target);
  removed->first.needs_keyframe = true;
  hub_->add(std::move(removed->first));
  if (removed->second > 0) return nullptr;
  unregister(registry, old);
  return old;
}

void Viewer::select_display(const std::string& key) {
  std::shared_ptr<Hub> emptied;
  {
    auto lk = hubs_->lock();
    auto& registry = hubs_->list();
    std::shared_ptr<Hub> other;
    for (const auto& h : registry) {
      if (h != hub_ && h->shows(key)) {
        other = h;
        break;
      }
    }
    if (other) {
      emptied = move_to(registry, other);
    } else if (hub_->shows(key)) {
      // already shown
    } else if (others() > 0) {
      try {
        auto fresh = Hub::start(hubs_->options(), key, start_fps_, start_bitrate_);
        registry.push_back(fresh);
        emptied = move_to(registry, fresh);
      } catch (const std::exception& e) {
        MAVU_WARN(kTarget, std::string("hub for another display: ") + e.what());
      }
    } else {
      {
        auto slk = hub_->lock();
        hub_->state().wanted_key = key;
      }
      hub_->send_capture(cmd::SwitchDisplay{key});
    }
  }
  if (emptied) stop(*emptied);
}

void Viewer::on_displays() {
  std::string shown;
  {
    auto lk = hub_->lock();
    const State& st = hub_->state();
    if (!st.last_displays) return;
    const auto& d = *st.last_displays;
    if (st.wanted_key && *st.wanted_key != d.shown &&
        std::any_of(d.displays.begin(), d.displays.end(), [&](const auto& x) { return x.id == *st.wanted_key; }))
      return;  // a switch is still under way
    shown = d.shown;
  }
  std::shared_ptr<Hub> emptied;
  {
    auto lk = hubs_->lock();
    auto& registry = hubs_->list();
    std::shared_ptr<Hub> older;
    for (const auto& h : registry) {
      if (h->id() < hub_->id() && shown_by(*h) == shown) {
        older = h;
        break;
      }
    }
    if (older) {
      MAVU_INFO(kTarget, "hub: two pipelines on one display, joining the older",
                {{"from", hub_->id()}, {"to", older->id()}, {"display", shown}});
      emptied = move_to(registry, older);
    }
  }
  if (emptied) stop(*emptied);
}

void Viewer::refresh_displays() {
  auto lk = hubs_->lock();
  for (const auto& h : hubs_->list()) h->send_capture(cmd::RefreshDisplays{});
}

}  // namespace mavu_host::hub::imp

/*
 * Captures one display, or several composed on one canvas, and offers the pictures to an output
 * queue under the control of a command loop. `capture_thread` runs `CaptureLoop`, which publishes
 * the displays, waits briefly for early settings, opens the capture and then handles commands one
 * by one until it is stopped or the command channel disconnects. `open_stream` starts a single
 * display; `open_all` starts one stream per tile plus a compose thread that merges their pictures.
 * Both return a `Running` that owns what was started, and `stop_stream` takes it apart. Changes of
 * pointer, colour or size stop the old capture before opening the next.
 */
#include "mavu_media/capture.hpp"

#include <pthread.h>

#include <algorithm>
#include <fmt/format.h>

#include "mavu_base/error.hpp"
#include "mavu_base/log.hpp"
#include "mavu_media/compose.hpp"

namespace mavu_media::macos::host {

namespace {

constexpr std::string_view kTarget = "mavu_media::macos::host";

std::uint64_t wall_micros(const mavu_base::Clock& clock) {
  auto d = clock.wall_now().time_since_epoch();
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  // A clock set before the epoch gives 0, since a negative count cast to unsigned would become a
  // huge time.
  return us < 0 ? 0 : static_cast<std::uint64_t>(us);
}

}  // namespace

void name_thread(const char* name) {
  // Linux allows 15 characters and a terminator and rejects a longer name outright, so the name is
  // cut to fit.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s", name);
  ::pthread_setname_np(::pthread_self(), buf);
}

FrameHandler stream_output(OutputState out, std::shared_ptr<mavu_base::Clock> clock) {
  // Held by shared pointer so that copies of the handler feed the same output state.
  auto state = std::make_shared<OutputState>(std::move(out));
  return [state, clock](PixelBuffer pixels, std::chrono::steady_clock::time_point presented) {
    if (!pixels) return;
    Captured c;
    c.captured = clock->now();
    double latency = std::chrono::duration<double>(c.captured - presented).count();
    // The delay is kept only from 0 up to, but not including, one second: 0.25 s is stored as
    // 250000. Outside that range the presentation time is not usable against this clock and 0 is
    // stored, which also keeps the cast in range.
    c.sck_us = (latency >= 0 && latency < 1) ? static_cast<std::uint32_t>(latency * 1e6) : 0;
    c.wall_us = wall_micros(*clock);
    c.pixels = std::move(pixels);
    state->offer(std::move(c));
  };
}

// Looks the display up again in a fresh listing, because it may have gone since the caller chose
// it and because its refresh rate is needed for the frame interval. Throws when the display is
// missing or the stream does not start.
Running open_stream(const CaptureEnv& ce, const MacDisplay& display, std::uint32_t width, std::uint32_t height,
                    std::uint32_t fps, bool shows_pointer, bool rgb, OutputState out) {
  Shareable content = ce.source->shareable();
  auto it = std::find_if(content.displays.begin(), content.displays.end(),
                         [&](const SourceDisplay& d) { return d.id == display.id; });
  if (it == content.displays.end()) throw mavu_base::Error(fmt::format("display {} gone", display.id));
  StreamConfig config;
  config.display_id = display.id;
  config.width = width;
  config.height = height;
  config.format = pixel_format_for(rgb, width, height);
  config.shows_cursor = shows_pointer;
  // An interval from the environment replaces the computed one, so neither `fps` nor the refresh
  // rate matters then.
  if (auto v = interval_override(ce.env)) {
    config.min_interval_us = *v;
  } else {
    config.min_interval_us = min_interval_us(it->refresh_hz, fps);
    MAVU_INFO(kTarget, "capture interval",
              {{"display_hz", it->refresh_hz}, {"fps", fps}, {"interval_us", config.min_interval_us}});
  }
  Running r;
  r.display = display;
  try {
    r.stream = ce.source->start_stream(config, stream_output(std::move(out), ce.clock));
  } catch (mavu_base::Error& e) {
    e.context("start capture");
    throw;  // as it was thrown: a lost display stays one
  } catch (const std::exception& e) {
    throw mavu_base::Error(e.what()).context("start capture");
  }
  MAVU_INFO(kTarget, "screen capture started", {{"display", display.id}, {"w", width}, {"h", height}, {"fps", fps}});
  return r;
}

// Starts a stream per display, each at the size of its tile, with a private channel to the compose
// thread; only the composer is given `out`. Either everything starts or what was opened is stopped
// and an error is thrown.
Running open_all(const CaptureEnv& ce, const std::vector<MacDisplay>& displays, OutputState out, std::uint32_t width,
                 std::uint32_t height, std::uint32_t fps, bool shows_pointer, bool rgb) {
  auto l = span::layout(span_screens(displays), std::pair{width, height});
  if (!l) throw mavu_base::Error("no display");
  // Decided once from the size of the whole canvas, then handed to each stream and to the
  // composer, so a small tile does not get RGB on a canvas too large for it.
  bool canvas_rgb = rgb && static_cast<std::uint32_t>(width * height) <= kRgbMaxPixels;
  auto signal = std::make_shared<Signal>();
  std::vector<Receiver<Captured>> receivers;
  std::vector<Running> opened;
  std::size_t n = std::min(displays.size(), l->tiles.size());
  try {
    for (std::size_t i = 0; i < n; ++i) {
      auto [tx, rx] = channel<Captured>(kCapturedCapacity, signal);
      OutputState per{tx, rx};
      opened.push_back(open_stream(ce, displays[i], l->tiles[i].w, l->tiles[i].h, fps, shows_pointer, canvas_rgb,
                                   std::move(per)));
      receivers.push_back(std::move(rx));
    }
  } catch (...) {
    // If the third display fails, the first two are already delivering, so they are stopped before
    // the error goes on.
    for (auto& r : opened) stop_stream(std::move(r));
    throw;
  }
  compose::Composer composer{l->tiles, width, height, canvas_rgb ? PixelFormat::Bgra : PixelFormat::Nv12,
                             ce.timings.compose_wait};
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread t;
  try {
    t = std::thread([composer, receivers, signal, out, stop]() mutable {
      name_thread("mavu-compose");
      // An exception that left the thread function would end the process; here it ends only the
      // composing.
      try {
        composer.run(std::move(receivers), signal, std::move(out), stop);
      } catch (...) {
      }
    });
  } catch (const std::system_error& e) {
    for (auto& r : opened) stop_stream(std::move(r));
    throw mavu_base::Error(e.what());
  }
  // The thread has its own copies, so this function's handles are let go.
  receivers.clear();
  std::string tiles = "[";
  for (std::size_t i = 0; i < l->tiles.size(); ++i) {
    const auto& tl = l->tiles[i];
    tiles += fmt::format("{}Tile {{ x: {}, y: {}, w: {}, h: {} }}", i ? ", " : "", tl.x, tl.y, tl.w, tl.h);
  }
  tiles += "]";
  MAVU_INFO(kTarget, "all displays: capture started",
            {{"displays", displays.size()}, {"w", width}, {"h", height}, {"tiles", tiles}});
  // The first stream carries the others and the composer, so the caller has one handle and one
  // `stop_stream` call for the whole set.
  Running first = std::move(opened.front());
  for (std::size_t i = 1; i < opened.size(); ++i) first.others.push_back(std::move(opened[i]));
  first.composer = Running::Composer{stop, std::move(t)};
  return first;
}

// Streams end before the composer, so its sources are gone when it is told to stop. The join means
// the compose thread has finished when this returns, and it is required because destroying a
// joinable thread ends the process.
void stop_stream(Running running) {
  running.stream.reset();
  for (auto& o : running.others) stop_stream(std::move(o));
  running.others.clear();
  if (running.composer) {
    running.composer->stop->store(true, std::memory_order_seq_cst);
    if (running.composer->thread.joinable()) running.composer->thread.join();
  }
}

// The key for all displays is answered from one listing, and a lone display is returned as a
// single one, so no composer is started for it. For another key the listing is repeated until the
// display appears or the limit has passed, which blocks the calling thread meanwhile.
std::optional<Found> find_display(const CaptureEnv& ce, const std::string& key) {
  if (key == kAllKey) {
    DisplayList list;
    try {
      list = list_displays(*ce.source);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    if (list.displays.empty()) return std::nullopt;
    if (list.displays.size() == 1) return Found{list.displays.front(), std::nullopt};
    return Found{std::nullopt, list.displays};
  }
  auto first = ce.clock->now();
  while (true) {
    try {
      for (const auto& d : list_displays(*ce.source).displays)
        if (display_key(d.id) == key) return Found{d, std::nullopt};
    } catch (const std::exception&) {
    }
    // Tested after the lookup, so even a limit of zero gives one attempt. A listing that throws
    // counts as not found yet.
    if (ce.clock->now() - first > ce.timings.find_limit) {
      MAVU_WARN(kTarget, "display not found", {{"name", key}});
      return std::nullopt;
    }
    std::this_thread::sleep_for(ce.timings.find_retry);
  }
}

namespace {

// The state behind one capture. Its members are used from the thread that calls `run`, with
// commands handled in turn, so they have no lock. `all_` holds the display list while several are
// shown and is empty for a single one; `size_` must be set before `open`.
class CaptureLoop {
 public:
  CaptureLoop(CaptureEnv ce, CaptureInputs in) : ce_(std::move(ce)), in_(std::move(in)), display_(in_.initial) {}

  void run() {
    // Published before the wait, so the sink has the display list before the first command
    // arrives.
    publish();
    auto start = std::chrono::steady_clock::now();
    settle(start);
    // When `settle` returns because of a stop, it has not chosen a size, so nothing may be opened.
    if (!in_.stop->load()) open(in_.fps->load());
    while (!in_.stop->load()) {
      // Checked once per pass; as the receive below waits at most a poll period, a lost stream is
      // noticed even when no command comes.
      watch_running();
      CaptureCmd c;
      auto st = in_.commands.recv_for(c, ce_.timings.poll);
      if (st == RecvStatus::Timeout) continue;
      if (st == RecvStatus::Disconnected) break;
      std::visit([&](auto& cmd) { handle(cmd); }, c);
    }
    stop_running();
  }

 private:
  std::pair<std::uint32_t, std::uint32_t> native() const {
    if (all_) {
      auto [w, h] = span::native(span_screens(*all_));
      return {w, h};
    }
    return {display_.pixel_width, display_.pixel_height};
  }
  void size_with_cap() {
    auto [w, h] = native();
    size_ = capture_size(w, h, configured_, max_height_);
  }
  void publish() { publish_displays(in_.sink, *ce_.source, display_, all_); }
  void stop_running() {
    if (running_) stop_stream(std::move(*running_));
    // Moving out of an optional leaves it engaged, so it must be reset or it would still look like
    // a running capture.
    running_.reset();
  }
  // A stream that lost its server ends the capture: stopped, and told once.
  void watch_running() {
    if (!running_) return;
    std::optional<std::string> why;
    auto lost_one = [&](const Running& r) {
      if (!why && r.stream) why = r.stream->lost();
    };
    lost_one(*running_);
    for (const auto& o : running_->others) lost_one(o);
    if (!why) return;
    stop_running();
    ended(*why);
  }
  void ended(const std::string& why) {
    // The flag is not reset, so the sink gets this event at most once in the life of the loop.
    if (ended_) return;
    ended_ = true;
    (*in_.sink)(event::Ended{"screen capture: " + why});
  }
  // Does not throw for a failed start: `running_` stays empty and the loop goes on, so a later
  // command can try again. Only a lost display is reported to the sink; other errors are just
  // logged. Callers stop the old capture first.
  void open(std::uint32_t fps) {
    OutputState out{in_.output.sender, in_.output.receiver};
    try {
      if (all_)
        running_ = open_all(ce_, *all_, std::move(out), size_.first, size_.second, fps, pointer_, rgb_);
      else
        running_ = open_stream(ce_, display_, size_.first, size_.second, fps, pointer_, rgb_, std::move(out));
    } catch (const DisplayLost& e) {
      MAVU_ERROR(kTarget, "screen capture: " + e.to_string());
      running_.reset();
      ended(e.to_string());
    } catch (const mavu_base::Error& e) {
      MAVU_ERROR(kTarget, "screen capture: " + e.to_string());
      running_.reset();
    } catch (const std::exception& e) {
      MAVU_ERROR(kTarget, std::string("screen capture: ") + e.what());
      running_.reset();
    }
    opened_fps_ = fps;
  }
  void take(Found f) {
    // A result for all displays carries no single display, so `display_` keeps its former value,
    // while a single display clears `all_`.
    if (f.display) display_ = *f.display;
    all_ = std::move(f.all);
  }

  // Gathers early settings so that the first capture opens with them instead of being restarted at
  // once. Pointer and colour are stored and the wait goes on; any other command, a closed channel
  // or the end of the time sets the size and returns.
  void settle(std::chrono::steady_clock::time_point start) {
    auto end = start + ce_.timings.settle;
    while (true) {
      auto left = end - std::chrono::steady_clock::now();
      if (in_.stop->load()) return;
      CaptureCmd c;
      // Waits in slices so that a stop is seen within a poll period.
      auto slice = std::min<std::chrono::nanoseconds>(left, ce_.timings.poll);
      auto st = left > std::chrono::nanoseconds::zero() ? in_.commands.recv_for(c, slice) : RecvStatus::Timeout;
      if (st == RecvStatus::Timeout && std::chrono::steady_clock::now() < end) continue;
      if (st != RecvStatus::Ok) {
        size_ = native_even();
        return;
      }
      if (auto* p = std::get_if<cmd::PointerInPicture>(&c)) {
        pointer_ = p->on;
      } else if (auto* r = std::get_if<cmd::Rgb>(&c)) {
        rgb_ = r->on;
      } else if (auto* cf = std::get_if<cmd::Configure>(&c)) {
        configured_ = true;
        max_height_ = cf->max_height;
        size_with_cap();
        return;
      } else if (auto* sw = std::get_if<cmd::SwitchDisplay>(&c)) {
        // If the display is not found the current one stays, and the wait still ends, at its
        // native size.
        if (auto f = find_display(ce_, sw->key)) {
          MAVU_INFO(kTarget, "switching display", {{"display", sw->key}});
          take(std::move(*f));
          publish();
        }
        size_ = native_even();
        return;
      } else {
        size_ = native_even();
        return;
      }
    }
  }
  std::pair<std::uint32_t, std::uint32_t> native_even() const {
    auto [w, h] = native();
    return capture_size(w, h, false, 0);
  }

  void handle(const cmd::PointerInPicture& c) {
    // An unchanged value returns early, since a restart would interrupt the picture for nothing.
    if (c.on == pointer_) return;
    MAVU_INFO(kTarget, "pointer in the picture", {{"on", c.on}});
    stop_running();
    pointer_ = c.on;
    open(in_.fps->load());
  }
  void handle(const cmd::Rgb& c) {
    if (c.on == rgb_) return;
    MAVU_INFO(kTarget, "capturing RGB for full-resolution colour", {{"on", c.on}});
    stop_running();
    rgb_ = c.on;
    open(in_.fps->load());
  }
  void handle(const cmd::SwitchDisplay& c) {
    // Searched before anything is stopped, so the old picture goes on during the search and an
    // unknown key changes nothing.
    auto f = find_display(ce_, c.key);
    if (!f) return;
    MAVU_INFO(kTarget, "switching display", {{"display", c.key}});
    take(std::move(*f));
    stop_running();
    publish();
    // Recomputed for the new display with the height limit of the last configuration still in
    // force.
    size_with_cap();
    open(in_.fps->load());
  }
  void handle(const cmd::Configure& c) {
    configured_ = true;
    max_height_ = c.max_height;
    auto old = size_;
    size_with_cap();
    // A live capture of the same size is kept. For a single display a change from 30 to 60 fps
    // goes to the stream in place; with several, a new rate means reopening them all, and an equal
    // one needs no work.
    if (running_ && size_ == old && (!all_ || c.fps == opened_fps_)) {
      if (!all_) {
        StreamConfig config;
        config.display_id = display_.id;
        config.width = size_.first;
        config.height = size_.second;
        config.format = pixel_format_for(rgb_, size_.first, size_.second);
        // 60 fps gives 16666 µs. A rate of 0 is taken as 1, which avoids a division by zero and
        // gives 1000000 µs.
        config.min_interval_us = 1000000 / std::max(c.fps, 1u);
        config.shows_cursor = pointer_;
        running_->stream->update(config);
      }
      opened_fps_ = c.fps;
      return;
    }
    stop_running();
    open(c.fps);
  }
  void handle(const cmd::RefreshDisplays&) {
    // Sleeps on the loop thread, so other commands and a stop wait until it is over.
    std::this_thread::sleep_for(ce_.timings.refresh_delay);
    DisplayList list;
    try {
      list = list_displays(*ce_.source);
    } catch (const std::exception&) {
      // A failed listing is treated as an empty one, and an empty one leaves the current capture
      // alone below.
      list = {};
    }
    if (all_) {
      // Compared position by position, so the same displays in another order count as a change. If
      // nothing differs, the list is published again and the streams are left running.
      bool same = list.displays.size() == all_->size();
      for (std::size_t i = 0; same && i < all_->size(); ++i) {
        const auto& a = (*all_)[i];
        const auto& b = list.displays[i];
        same = a.bounds == b.bounds && a.id == b.id && a.pixel_width == b.pixel_width;
      }
      if (same) return publish();
      if (list.displays.empty()) return;
      MAVU_INFO(kTarget, "all displays: the arrangement changed", {{"displays", list.displays.size()}});
      display_ = list.displays.front();
      // With one display left the loop returns to single capture, using the `display_` set just
      // above.
      if (list.displays.size() == 1)
        all_.reset();
      else
        all_ = list.displays;
    } else {
      // For a single display only its presence by id counts. If it is gone, the first listed
      // display takes its place.
      bool present = std::any_of(list.displays.begin(), list.displays.end(),
                                 [&](const MacDisplay& d) { return d.id == display_.id; });
      if (present) return publish();
      if (list.displays.empty()) return;
      MAVU_INFO(kTarget, "shown display went away", {{"gone", display_.id}, {"to", list.displays.front().id}});
      display_ = list.displays.front();
    }
    // Reached only when the shown display or the arrangement changed; the size must follow the new
    // displays before the reopen.
    stop_running();
    publish();
    size_with_cap();
    open(in_.fps->load());
  }

  CaptureEnv ce_;
  CaptureInputs in_;
  MacDisplay display_;
  std::optional<std::vector<MacDisplay>> all_;
  std::optional<Running> running_;
  bool configured_ = false;
  std::uint32_t max_height_ = 0;
  // The rate last asked for, recorded even when the open failed; `Configure` compares against it
  // when several displays are shown.
  std::uint32_t opened_fps_ = 0;
  bool pointer_ = false;
  bool rgb_ = false;
  bool ended_ = false;  // the sink was told the capture ended
  std::pair<std::uint32_t, std::uint32_t> size_{0, 0};
};

}  // namespace

// Blocks until the loop ends, and the capture is stopped before it returns.
void capture_thread(CaptureEnv ce, CaptureInputs in) {
  CaptureLoop loop(std::move(ce), std::move(in));
  loop.run();
}

}  // namespace mavu_media::macos::host

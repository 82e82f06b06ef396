/*
 * Lets hub tests run without a real capture: Pipelines gives the hub a start function, and each
 * successful start yields a Handle for the hub and a Run for the test. Commands travel from the
 * handle's channel senders to the receivers in the Run, where they are drained as texts. Events go
 * the other way, through the sink the hub passed in, and received() drains what reached a viewer.
 * The Run outlives its Handle, so a test can still inspect a pipeline after it has stopped.
 */
#pragma once
// A scripted pipeline that records every command the hub sends it, and the
// events a viewer received, both as short texts.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mavu_base/error.hpp"
#include "mavu_host/hub.hpp"

namespace hubtest {

namespace imp = mavu_host::hub::imp;
namespace media = mavu_media;
using namespace std::chrono_literals;

inline std::string text(const media::HostControl& c) {
  namespace ctl = media::control;
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, ctl::Keyframe>) return "keyframe";
        if constexpr (std::is_same_v<T, ctl::Bitrate>) return "bitrate " + std::to_string(v.bps);
        // Height, frame rate and kilobit cap in that order, as in "picture 1080/60/20000".
        if constexpr (std::is_same_v<T, ctl::PictureSettings>)
          return "picture " + std::to_string(v.max_height) + "/" + std::to_string(v.fps) + "/" +
                 std::to_string(v.max_kbps);
        if constexpr (std::is_same_v<T, ctl::Hold>) return "hold";
        // Whole milliseconds, with any fraction dropped: 1.5 s reads "gate 1500" and 1500 µs reads
        // "gate 1".
        if constexpr (std::is_same_v<T, ctl::Gate>)
          return "gate " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(v.duration).count());
        if constexpr (std::is_same_v<T, ctl::ExpectChange>)
          return "expect " +
                 std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(v.duration).count());
        // std::to_string prints a floating-point value with six decimals, so 0.75 becomes
        // "0.750000" and is cut to "0.75".
        if constexpr (std::is_same_v<T, ctl::Tune>) return "tune " + std::to_string(v.value).substr(0, 4);
        if constexpr (std::is_same_v<T, ctl::Hevc>) return std::string("hevc ") + (v.on ? "on" : "off");
        if constexpr (std::is_same_v<T, ctl::FullChroma>) return std::string("chroma ") + (v.on ? "on" : "off");
        if constexpr (std::is_same_v<T, ctl::Stop>) return "stop";
      },
      c);
}

inline std::string text(const media::macos::host::CaptureCmd& c) {
  namespace cmd = media::macos::host::cmd;
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, cmd::SwitchDisplay>) return "switch " + v.key;
        if constexpr (std::is_same_v<T, cmd::PointerInPicture>) return std::string("pointer ") + (v.on ? "on" : "off");
        if constexpr (std::is_same_v<T, cmd::RefreshDisplays>) return "refresh";
        if constexpr (std::is_same_v<T, cmd::Configure>) return "configure";
        if constexpr (std::is_same_v<T, cmd::Rgb>) return "rgb";
      },
      c);
}

// One started pipeline.
struct Run {
  std::uint32_t fps = 0, bitrate = 0;
  media::Sink sink;
  media::Receiver<media::HostControl> control;
  media::Receiver<media::macos::host::CaptureCmd> capture;
  // The same atomic is given to the handle, so a value stored on either side is seen on the other.
  std::shared_ptr<std::atomic<bool>> pointer = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> stopped{false};
  std::function<void()> on_stop;  // runs in the handle's destructor, as a pipeline's join would

  // Runs the hub's sink on the calling thread, so the event has been handed over when this
  // returns.
  void emit(media::HostEvent e) { (*sink)(std::move(e)); }
  // Everything sent since the last call.
  std::vector<std::string> controls() {
    std::vector<std::string> out;
    media::HostControl c;
    while (control.try_recv(c) == media::RecvStatus::Ok) out.push_back(text(c));
    return out;
  }
  std::vector<std::string> captures() {
    std::vector<std::string> out;
    media::macos::host::CaptureCmd c;
    while (capture.try_recv(c) == media::RecvStatus::Ok) out.push_back(text(c));
    return out;
  }
};

class Handle final : public imp::PipelineHandle {
 public:
  explicit Handle(std::shared_ptr<Run> run) : run_(std::move(run)) {}
  // `stopped` is set only after on_stop returns, so a hook that blocks keeps the run looking
  // alive. The channel senders are base class members and are destroyed after this body, so they
  // are still open while the hook runs.
  ~Handle() override {
    if (run_->on_stop) run_->on_stop();
    run_->stopped = true;
  }

 private:
  std::shared_ptr<Run> run_;
};

class Pipelines {
 public:
  imp::PipelineStart starter() {
    return [this](std::uint32_t fps, std::uint32_t bitrate, media::Sink sink) -> std::unique_ptr<imp::PipelineHandle> {
      std::lock_guard lk(mu_);
      // Checked on every start and before a Run is made, so a failed start does not change count()
      // and the flag can be switched between starts.
      if (fail) throw mavu_base::Error("no display listed");
      auto run = std::make_shared<Run>();
      run->fps = fps;
      run->bitrate = bitrate;
      run->sink = std::move(sink);
      // Each channel is split: the sender goes into the handle for the hub, the receiver into the
      // Run for the test.
      auto [ctx, crx] = media::channel<media::HostControl>();
      auto [ptx, prx] = media::channel<media::macos::host::CaptureCmd>();
      run->control = std::move(crx);
      run->capture = std::move(prx);
      auto h = std::make_unique<Handle>(run);
      h->control = std::move(ctx);
      h->capture = std::move(ptx);
      h->pointer_in_picture = run->pointer;
      // Runs are kept in start order and not removed on stop, so after a restart run(0) is the old
      // pipeline and run(1) the new one.
      runs_.push_back(run);
      return h;
    };
  }
  std::shared_ptr<Run> run(std::size_t i) {
    std::lock_guard lk(mu_);
    // An index with no started pipeline throws std::out_of_range instead of reading past the end.
    return runs_.at(i);
  }
  std::size_t count() {
    std::lock_guard lk(mu_);
    return runs_.size();
  }
  bool fail = false;

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<Run>> runs_;
};

// The payload is just `size` bytes of filler; what matters to a test is its length and the two
// flags.
inline media::event::Picture picture(bool keyframe, bool hevc = false, std::size_t size = 100) {
  media::event::Picture p;
  p.bytes.assign(size, 7);
  p.keyframe = keyframe;
  p.hevc = hevc;
  return p;
}

// The first id becomes the main display, and an empty list gives none. `shown` is not checked
// against the ids, so a test can name a display that is not listed.
inline media::event::Displays displays(std::vector<std::string> ids, std::string shown) {
  media::event::Displays d;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    mavu_proto::DisplayInfo info;
    info.id = ids[i];
    info.main = i == 0;
    d.displays.push_back(info);
  }
  d.shown = std::move(shown);
  return d;
}

// What a viewer received since the last call; pictures as "picture" (the
// frames themselves go to `frames`).
inline std::vector<std::string> received(imp::Viewer& v, std::vector<std::shared_ptr<const media::EncodedFrame>>* frames = nullptr) {
  std::vector<std::string> out;
  while (auto e = v.events().try_recv()) {
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, imp::Event::Picture>) {
            out.push_back(x.frame->keyframe ? "keyframe" : "picture");
            // Shares the frame instead of copying it, so tests can compare pointers as well as
            // contents.
            if (frames) frames->push_back(x.frame);
          } else if constexpr (std::is_same_v<T, imp::Event::Settings>) {
            out.push_back("settings " + std::to_string(x.quality.fps));
          } else {
            // Indexed by the position of the event's variant alternative, so index 4 reads
            // "displays". The table must keep the order and number of those alternatives when they
            // change.
            static const char* names[] = {"?", "pointer", "flag", "format", "displays"};
            out.push_back(names[x.event.index()]);
          }
        },
        e->value);
  }
  return out;
}

class HubTest : public ::testing::Test {
 protected:
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  Pipelines pipelines;
  // Must stay below `clock` and `pipelines`: its options use both, and the start function holds a
  // pointer to `pipelines`. Members are destroyed in reverse order, so the hubs go while both
  // still exist.
  imp::Hubs hubs{imp::HubOptions{clock, pipelines.starter()}};

  // The caller owns the viewer. As a local in a test body it is gone before the fixture's hubs are
  // destroyed.
  std::unique_ptr<imp::Viewer> join(std::uint32_t bitrate = 8'000'000, bool codec = false, bool colour = false) {
    return imp::Viewer::join(hubs, 30, bitrate, codec, colour);
  }
};

}  // namespace hubtest

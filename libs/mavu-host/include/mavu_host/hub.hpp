#pragma once
// Capture hubs: one capture-and-encode pipeline per shown display, shared by
// every session that shows it. A session takes part through its Viewer; the
// hub holds each viewer's wishes in a Slot, merges them into the settings the
// pipeline runs with and fans the pipeline's events out to the viewers.
//
// Lock order: the hub registry, then a hub's State, then its pipeline. A hub
// is stopped (its pipeline dropped, which joins the pipeline's threads) only
// outside the registry and State locks, because those threads may be waiting
// for State in the callback.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "mavu_base/clock.hpp"
#include "mavu_rt/mpsc.hpp"
#include "mavu_media/encoded_frame.hpp"
#include "mavu_media/host.hpp"
#include "mavu_proto/quality.hpp"

namespace mavu_host::hub {

using Quality = mavu_proto::quality::Quality;
using Instant = mavu_base::Clock::Instant;
using Duration = std::chrono::nanoseconds;

// A controller's answer to a codec or colour question.
enum class Answer : std::uint8_t { No = 0, Yes = 1, Unanswered = 2 };

// One viewer's wishes, as the merge reads them.
struct Wishes {
  std::uint32_t bitrate = 0;
  float overhead = 0;  // 0 or less takes no part
  Quality quality;
  Answer hevc = Answer::No;
  Answer full_chroma = Answer::No;
  bool pointer_in_picture = false;
};

// The settings one pipeline runs with.
struct Merged {
  std::optional<float> overhead;
  std::uint32_t bitrate = 0;
  std::uint32_t max_height = 0, fps = 0, max_kbps = 0;
  bool hevc = false;
  bool full_chroma = false;
  bool pointer_in_picture = false;
  Quality quality() const { return Quality{max_height, fps, max_kbps}; }
  bool operator==(const Merged&) const = default;
};

// The slowest viewer sets the bitrate, the strictest limits win, HEVC and
// full colour only when every viewer that answered takes them. Nothing for
// no viewers.
std::optional<Merged> merge(std::span<const Wishes> wishes);

namespace imp {

// Ids of hubs, viewers and audio listeners: one process-wide counter from 1.
std::uint64_t next_id();

// A running pipeline as the hub needs it. Destroying it stops the pipeline
// and waits for its threads.
class PipelineHandle {
 public:
  virtual ~PipelineHandle() = default;
  mavu_media::Sender<mavu_media::HostControl> control;
  mavu_media::Sender<mavu_media::macos::host::CaptureCmd> capture;
  std::shared_ptr<std::atomic<bool>> pointer_in_picture;
};

// Starts a pipeline on the main display; throws the pipeline's error.
using PipelineStart =
    std::function<std::unique_ptr<PipelineHandle>(std::uint32_t fps, std::uint32_t bitrate, mavu_media::Sink sink)>;

// The real capture pipeline (HostPipeline::start).
PipelineStart real_pipeline();

struct Event {
  struct Picture {
    std::shared_ptr<const mavu_media::EncodedFrame> frame;
  };
  struct Media {
    mavu_media::HostEvent event;  // never a picture
  };
  struct Settings {
    Quality quality;
  };
  std::variant<Picture, Media, Settings> value;
};

using EventSender = mavu_rt::mpsc::UnboundedSender<Event>;
using EventReceiver = mavu_rt::mpsc::Receiver<Event>;

struct Slot {
  Instant joined{};
  std::optional<Instant> gate_until;
  EventSender events;
  std::uint64_t id = 0;
  std::uint32_t bitrate = 0;
  float overhead = 0;
  Quality quality;
  Answer hevc = Answer::No;
  Answer full_chroma = Answer::No;
  bool pointer_in_picture = false;
  bool needs_keyframe = true;
  Wishes wishes() const { return Wishes{bitrate, overhead, quality, hevc, full_chroma, pointer_in_picture}; }
};

struct State {
  std::optional<mavu_media::event::VideoFormat> last_video_format;
  std::vector<Slot> slots;
  std::optional<std::string> wanted_key;
  std::optional<mavu_media::event::Displays> last_displays;
  std::optional<mavu_media::event::PointerShape> last_pointer;
  std::optional<Instant> last_keyframe_request;
  std::optional<Instant> window_start;
  std::uint64_t window_pictures = 0;
  std::uint64_t window_bytes = 0;
  std::uint64_t frames = 0;
  std::optional<Merged> applied;
  std::optional<bool> last_flag;
  // The capture ended for good; told to viewers that join later too.
  std::optional<mavu_media::event::Ended> ended;

  Slot* slot(std::uint64_t viewer);
};

// Where a hub gets its clock and its pipelines from.
struct HubOptions {
  std::shared_ptr<const mavu_base::Clock> clock = mavu_base::Clock::system();
  PipelineStart start = real_pipeline();
};

// The State and the pipeline's control sender as the callback shares them.
struct Shared {
  std::mutex mu;
  State state;
  std::mutex cell_mu;  // the set-once control cell
  std::optional<mavu_media::Sender<mavu_media::HostControl>> cell;
};

class Hub {
 public:
  // Starts a pipeline (showing `key`, or the main display); throws the
  // pipeline's error. The caller registers the hub.
  static std::shared_ptr<Hub> start(const HubOptions& options, std::optional<std::string> key, std::uint32_t fps,
                                    std::uint32_t bitrate);
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Replays the remembered events to the new viewer, appends its slot,
  // applies the merged wishes and asks for a keyframe.
  void add(Slot slot);
  // The removed slot and the number of viewers left.
  std::optional<std::pair<Slot, std::size_t>> remove(std::uint64_t viewer);
  // Merges every slot's wishes and sends the pipeline what changed. `st` is
  // this hub's State, locked by the caller.
  void apply(State& st);
  // Whether the hub shows that display (none: the main display).
  bool shows(const std::optional<std::string>& key);
  // Under the State lock: asks for a keyframe unless one was asked less
  // than 250 ms ago. True when asked.
  bool request_keyframe(State& st);

  std::uint64_t id() const { return id_; }
  const mavu_base::Clock& clock() const { return *clock_; }
  // Locks the State for the caller.
  std::unique_lock<std::mutex> lock() { return std::unique_lock(shared_->mu); }
  State& state() { return shared_->state; }
  // Whether the pipeline still runs.
  bool running();
  // Sends one capture command to the pipeline (when it runs).
  void send_capture(mavu_media::macos::host::CaptureCmd cmd);

  mavu_media::Sender<mavu_media::HostControl> control;

 private:
  friend void stop(Hub& hub);
  Hub() = default;
  std::shared_ptr<const mavu_base::Clock> clock_;
  std::shared_ptr<Shared> shared_;
  std::uint64_t id_ = 0;
  std::mutex pipeline_mu_;
  std::unique_ptr<PipelineHandle> pipeline_;
};

// Stops the hub's pipeline and logs the end. Never under the registry or
// the State lock.
void stop(Hub& hub);

// The pipeline callback of one hub: fans one event out to the viewers.
void on_event(Shared& shared, const mavu_base::Clock& clock, std::uint64_t hub, mavu_media::HostEvent event);

// The hub registry: every running hub, oldest first.
class Hubs {
 public:
  explicit Hubs(HubOptions options = {});
  Hubs(const Hubs&) = delete;
  Hubs& operator=(const Hubs&) = delete;
  static Hubs& process();

  const HubOptions& options() const { return options_; }
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mu_); }
  // Under lock().
  std::vector<std::shared_ptr<Hub>>& list() { return list_; }
  std::size_t size();
  std::vector<std::shared_ptr<Hub>> snapshot();

 private:
  HubOptions options_;
  std::mutex mu_;
  std::vector<std::shared_ptr<Hub>> list_;
};

// One session's subscription to the hubs.
class Viewer {
 public:
  // Subscribes to the hub of the main display, starting it when none runs.
  // `asks_codec` (protocol 4 and later) and `asks_colour` (5 and later)
  // leave those answers open until the controller gives them.
  static std::unique_ptr<Viewer> join(Hubs& hubs, std::uint32_t fps, std::uint32_t bitrate, bool asks_codec,
                                      bool asks_colour);
  static std::unique_ptr<Viewer> join(std::uint32_t fps, std::uint32_t bitrate, bool asks_codec, bool asks_colour) {
    return join(Hubs::process(), fps, bitrate, asks_codec, asks_colour);
  }
  ~Viewer();
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;

  void set_bitrate(std::uint32_t bps);
  void set_quality(Quality q);
  void set_overhead(float overhead);
  void set_full_chroma(bool on);
  void set_pointer_in_picture(bool on);
  void set_codec(bool hevc);
  void keyframe();
  void gate(std::optional<Duration> d);
  void expect_change();
  Quality quality();
  std::size_t others();
  void select_display(const std::string& key);
  void on_displays();
  void refresh_displays();
  // With the registry locked by the caller (`registry` is its list): moves
  // the slot to `target`. Returns the hub it left empty, for the caller to
  // stop after unlocking.
  std::shared_ptr<Hub> move_to(std::vector<std::shared_ptr<Hub>>& registry, std::shared_ptr<Hub> target);

  std::uint64_t id() const { return id_; }
  const std::shared_ptr<Hub>& hub() const { return hub_; }
  EventReceiver& events() { return events_; }

 private:
  Viewer(Hubs& hubs) : hubs_(&hubs) {}
  template <class F>
  void with_slot(F&& change);
  Hubs* hubs_;
  std::shared_ptr<Hub> hub_;
  std::uint64_t id_ = 0;
  std::uint32_t start_fps_ = 0;
  std::uint32_t start_bitrate_ = 0;
  EventReceiver events_;
};

}  // namespace imp
}  // namespace mavu_host::hub

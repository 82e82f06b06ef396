#pragma once
// The pieces of one viewing or controlling session on the host: its outgoing
// queue (`Out`), the tasks between the control stream and the session loop
// (reader, writer, relay), the loop's wait over its thirteen event sources
// (`next_event`), the copied-files and control-request tasks, the start-up
// arithmetic and opening messages, and the small guards the session owns.
//
//   auto [out, out_rx] = Out::channel();
//   auto writer = rt::spawn(write_control(std::move(frames_out), std::move(out_rx)));
//   out.send(SessionMsg{session::KeyframeRequest{}});
//   SessionEvent e = co_await next_event(sources, pace_wanted);
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <span>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "mavu_base/clock.hpp"
#include "mavu_base/env.hpp"
#include "mavu_base/root.hpp"
#include "mavu_base/error.hpp"
#include "mavu_rt/common.hpp"
#include "mavu_rt/mpsc.hpp"
#include "mavu_rt/task.hpp"
#include "mavu_rt/watch.hpp"
#include "mavu_host/end_signal.hpp"
#include "mavu_host/host_env.hpp"
#include "mavu_host/hub.hpp"
#include "mavu_input/injector.hpp"
#include "mavu_base/tool.hpp"
#include "mavu_core/clipboard.hpp"
#include "mavu_core/wifi.hpp"
#include "mavu_host/audio.hpp"
#include "mavu_host/pathmem.hpp"
#include "mavu_media/virtual_display.hpp"
#include "mavu_net/mux.hpp"
#include "mavu_net/quic.hpp"
#include "mavu_proto/quality.hpp"
#include "mavu_proto/session.hpp"
#include "mavu_proto/stream.hpp"
#include "mavu_proto/text.hpp"

namespace mavu_host::session {

class DeliveryConn;

namespace rt = mavu_rt;
using mavu_base::Clock;
using mavu_proto::SessionMsg;
using Text = mavu_proto::text::Text;
using Bytes = std::vector<std::uint8_t>;
using Duration = std::chrono::steady_clock::duration;

// The log target of every session event.
inline constexpr const char* kLog = "mavu_host::session";

// ------------------------------------------------------------------ options

struct SessionOptions {
  std::string peer_name;
  std::shared_ptr<EndSignal> end;
  std::uint64_t peer_device_id = 0;
  std::uint64_t session_id = 0;
  std::uint32_t fps = 60;
  std::uint32_t max_bitrate = 50'000'000;  // bit/s
  bool view_only = false;
  bool same_account = false;
};

// ------------------------------------------------------------- outgoing queue

// One queued message and its optional text tail.
using OutItem = std::pair<SessionMsg, std::optional<Text>>;

// A sending end of the session's outgoing queue. Every send reports false
// once the writer has ended; callers may ignore it.
class Out {
 public:
  explicit Out(rt::mpsc::UnboundedSender<OutItem> tx) : tx_(std::move(tx)) {}
  static std::pair<Out, rt::mpsc::Receiver<OutItem>> channel();

  bool send(SessionMsg msg) const;
  bool send_tail(SessionMsg msg, std::optional<Text> tail) const;
  // Close carrying the reason rendered in English (empty without one) and the
  // reason as tail.
  bool close(std::optional<Text> reason) const;
  // The builders of messages whose reason string is the tail in English.
  bool virtual_display_state(bool supported, std::uint8_t count, std::optional<Text> reason) const;
  bool view_only_state(bool view_only, std::optional<Text> reason) const;
  bool privacy_off(std::optional<Text> reason) const;
  bool is_closed() const { return tx_.is_closed(); }
  // Drops this sender: once every one is gone the writer drains and ends.
  void release() { tx_ = {}; }

 private:
  mutable rt::mpsc::UnboundedSender<OutItem> tx_;
};

// The most virtual displays one host keeps.
inline constexpr std::uint8_t kMaxVirtual = 2;

// ------------------------------------------------------- control-stream tasks

// A controller message stamped with the wall-clock microseconds it was read.
using Stamped = std::pair<std::uint64_t, SessionMsg>;

// Frame bodies read from the control stream; nullopt at a clean end between
// frames; throws on a broken or oversized frame.
class FrameIn {
 public:
  virtual ~FrameIn() = default;
  virtual rt::awaitable<std::optional<Bytes>> next() = 0;
};
// Whole frames (length prefix included) written to the control stream.
class FrameOut {
 public:
  virtual ~FrameOut() = default;
  virtual rt::awaitable<void> write(std::span<const std::uint8_t> frame) = 0;
  // Ends the stream gracefully; failures are ignored.
  virtual void finish() = 0;
  // Returns once the peer acknowledged everything written, or stopped the
  // stream, or the stream is gone.
  virtual rt::awaitable<void> acknowledged() { co_return; }
};
std::unique_ptr<FrameIn> frames_in(mavu_net::quic::RecvStream rx);
std::unique_ptr<FrameOut> frames_out(mavu_net::quic::SendStream tx);

// Wall-clock microseconds since the Unix epoch (0 before it).
std::uint64_t wall_micros();

// Reads controller messages until the stream ends, a frame is broken or
// undecodable, or the session drops its receiver. The tail of a frame is
// discarded. Errors end it silently.
rt::awaitable<void> read_control(std::unique_ptr<FrameIn> in, rt::mpsc::UnboundedSender<Stamped> tx);
// Writes queued items in order until the queue is closed and drained or a
// write fails, then finishes the stream and drops the queue. True when it
// ended because the queue was drained.
rt::awaitable<bool> write_control(std::unique_ptr<FrameOut> out, rt::mpsc::Receiver<OutItem> rx);
// Moves the input thread's notices into the session's queue.
rt::awaitable<void> forward_notices(rt::mpsc::Receiver<OutItem> rx, Out out);

// "median/p95/max" in milliseconds with one decimal; sorts `samples`.
std::string spread_ms(std::vector<std::uint32_t>& samples);

// ------------------------------------------------------------------ intervals

// A periodic tick on the clock seam. The first tick is due at creation.
// Skip: a late tick is given once and the next is due at the next point of
// the schedule after now. CatchUp: missed ticks come back to back.
class Interval {
 public:
  enum class Missed { Skip, CatchUp };
  Interval(std::shared_ptr<Clock> clock, Duration period, Missed missed);
  Clock::Instant due() const { return due_; }
  // Takes the tick that is due (call when now >= due()).
  void take();
  const std::shared_ptr<Clock>& clock() const { return clock_; }

 private:
  std::shared_ptr<Clock> clock_;
  Duration period_;
  Missed missed_;
  Clock::Instant start_;
  Clock::Instant due_;
};

// --------------------------------------------------------------- the wait

// Why the connection ended, as the session logs and judges it.
struct LinkClosed {
  std::string debug;         // readable form of the close reason
  bool application = false;  // closed by an application (ours or the peer's)
};
LinkClosed link_closed(const mavu_net::quic::CloseReason& r);

using StreamPair = std::pair<mavu_net::quic::SendStream, mavu_net::quic::RecvStream>;
using DatagramItem = std::variant<Bytes, LinkClosed>;
using StreamItem = std::variant<StreamPair, LinkClosed>;
struct Fired {};

namespace ev {
struct Hub {
  std::optional<hub::imp::Event> event;  // none: the hub side is gone
};
struct Controller {
  std::optional<Stamped> msg;  // none: the reader has ended
};
struct PaceTick {};
struct RateTick {};
struct StatsTick {};
struct LocalAnswer {
  bool allow = false;
};
struct LocalSwitch {};
struct Datagram {
  DatagramItem item;
};
struct IncomingStream {
  StreamItem item;
};
struct Restart {};
struct EndRequested {
  Text reason;
};
struct Disconnect {};
struct ConnectionLost {
  LinkClosed why;
};
}  // namespace ev

using SessionEvent = std::variant<ev::Hub, ev::Controller, ev::PaceTick, ev::RateTick, ev::StatsTick,
                                  ev::LocalAnswer, ev::LocalSwitch, ev::Datagram, ev::IncomingStream,
                                  ev::Restart, ev::EndRequested, ev::Disconnect, ev::ConnectionLost>;

// Whose path a remembered estimate belongs to: the controller's key and
// its address (an IPv4-mapped address as plain IPv4).
struct PathKey {
  pathmem::Key key{};
  pathmem::IpAddr ip;
};

// The connection as the session waits on it.
class Link {
 public:
  virtual ~Link() = default;
  // The next datagram; throws quic::ConnectionError when the connection ended.
  virtual rt::awaitable<Bytes> read_datagram() = 0;
  virtual rt::awaitable<StreamPair> accept_bi() = 0;
  virtual rt::awaitable<LinkClosed> closed() = 0;
  // The current round-trip estimate.
  virtual std::chrono::microseconds rtt() const { return {}; }
  // Closes the connection with an application code.
  virtual void close(std::uint64_t code, std::string_view reason) {
    (void)code;
    (void)reason;
  }
  // Where the pictures' datagrams go; none: they are dropped.
  virtual std::shared_ptr<DeliveryConn> delivery() { return nullptr; }
  // The path the controller is reached on; none without a peer key.
  virtual std::optional<PathKey> path_key() const { return std::nullopt; }
  // The QUIC connection itself (for the bulk gate); none on fakes.
  virtual std::optional<mavu_net::quic::Connection> connection() const { return std::nullopt; }
};
std::shared_ptr<Link> quic_link(mavu_net::quic::Connection conn);

// The tasks that turn the connection and the agent's signals into channels
// the wait can poll. Their senders stay alive as long as this object, so a
// source that has nothing more to say stays silent instead of closed.
class Pumps {
 public:
  // The pumps keep `env` alive: its signals must outlive the pumps, which may
  // still be unwinding after this object is gone. Without a restart signal
  // that source stays silent.
  Pumps(std::shared_ptr<Link> link, std::shared_ptr<HostEnv> env, std::shared_ptr<EndSignal> end);
  ~Pumps();
  Pumps(const Pumps&) = delete;
  Pumps& operator=(const Pumps&) = delete;

  rt::mpsc::Receiver<DatagramItem> datagrams;
  rt::mpsc::Receiver<StreamItem> streams;
  rt::mpsc::Receiver<LinkClosed> closed;
  rt::mpsc::Receiver<Fired> restart;
  rt::mpsc::Receiver<Fired> disconnect;
  rt::mpsc::Receiver<Fired> end;

 private:
  struct Keep;
  std::unique_ptr<Keep> keep_;
  std::vector<rt::TaskGuard> tasks_;
};

// Everything one wait polls; owned by the session and carried over between
// waits.
struct Sources {
  hub::imp::EventReceiver* hub = nullptr;
  rt::mpsc::Receiver<Stamped>* controller = nullptr;
  Interval* pace = nullptr;
  Interval* rate = nullptr;
  Interval* stats = nullptr;
  rt::mpsc::Receiver<bool>* answers = nullptr;
  rt::watch::Receiver<ViewSwitch>* view = nullptr;  // null or closed: silent
  Pumps* pumps = nullptr;
  std::shared_ptr<EndSignal> end;
};

// One wait: the first ready source from a random start. The pacing tick takes
// part only when `pace_wanted`.
rt::awaitable<SessionEvent> next_event(Sources& s, bool pace_wanted);

// --------------------------------------------------------- beside the loop

// Builds the offers of one copied-files list (the files component's
// clipboard_stage and clipboard_items); empty when nothing can be offered.
using CopiedItems = std::function<std::vector<mavu_proto::RemoteEntry>(const CopiedFiles& paths)>;

// Offers the controller each list of files copied on this computer while
// clipboard and browsing are allowed and the session is not view-only.
rt::awaitable<void> offer_copied_files(rt::broadcast::Receiver<CopiedFiles> rx, std::shared_ptr<HostEnv> env,
                                       std::shared_ptr<std::atomic<bool>> view_only, Out out,
                                       std::uint32_t peer_version, CopiedItems items);

inline constexpr std::chrono::seconds kControlWait{35};
// Asks the local user for control and sends the answer (false after the
// wait); an answer after the session ended is dropped.
rt::awaitable<void> request_control(mavu_core::auth::ApprovalRequest request, std::shared_ptr<HostEnv> env,
                                    rt::mpsc::UnboundedSender<bool> answers,
                                    std::shared_ptr<Clock> clock = nullptr);

// ------------------------------------------------------------- start-up

// The session's bitrate ceiling: the configured maximum, at least 300 kbit/s.
std::uint32_t session_cap(std::uint32_t max_bitrate);

// A remembered estimate of the path (pathmem).
struct PriorEstimate {
  std::uint64_t carried = 0;  // bit/s
  bool limited = false;
};
// The first bitrate of a session with cap `cap` on a path of round trip
// `rtt`, with an optional remembered estimate.
std::uint32_t start_bitrate(std::uint32_t cap, std::chrono::microseconds rtt, std::optional<PriorEstimate> prior);

// The Text a failed picture start is reported with.
Text start_failure(const mavu_base::Error& e);

// Where the privileged helper is installed (below the root prefix).
inline constexpr const char* kHelperPath = "/Library/PrivilegedHelperTools/com.mavuremote.usbd";
// The helper's state for the controller: 3 missing, else 0 without the
// Wi-Fi hold, 1 hold asked, 2 hold confirmed by the helper.
std::uint8_t enhancements(bool holding, const mavu_base::Root& root = mavu_base::Root());

// Whether MAVU_HOST_VIEW_ONLY forces view-only ("1" exactly).
bool forced_view_only(const mavu_base::Env& env);

// The opening messages for a controller of `peer_version`, in order (the
// virtual-display state last). `enhancement_state` is sent from 11 on.
struct Opening {
  std::uint8_t enhancement_state = 0;
  std::optional<std::string> device_name;
  bool vd_supported = false;
  std::uint8_t vd_count = 0;
};
std::vector<OutItem> opening_messages(std::uint32_t peer_version, const Opening& o);

// The four classes virtual displays need; all must exist.
bool virtual_supported();

// ----------------------------------------------------------------- guards

// Aborts the task it holds when dropped (unless it finished).
using AbortOnDrop = rt::TaskGuard;

// Holds a child process: when dropped before the child was reaped it kills
// it, closes its pipe and waits for it.
class KillOnDrop {
 public:
  KillOnDrop() = default;
  KillOnDrop(int pid, int pipe_fd) : pid_(pid), fd_(pipe_fd) {}
  KillOnDrop(KillOnDrop&& o) noexcept;
  KillOnDrop& operator=(KillOnDrop&& o) noexcept;
  ~KillOnDrop();
  int pid() const { return pid_; }
  // The exit status once reaped (waitpid form).
  std::optional<int> status() const { return status_; }
  // Reaps the child if it has ended; true when reaped (now or before).
  bool try_reap();

 private:
  void kill_and_wait();
  int pid_ = -1;
  int fd_ = -1;
  std::optional<int> status_;
};

// One virtual display a session made.
struct VirtualEntry {
  std::uint64_t session = 0;
  mavu_media::macos::virtual_display::VirtualDisplay display;
  std::string key;  // "display-<id>"
  std::uint32_t index = 0;  // the display's number among the virtual ones
};
struct VirtualList {
  std::mutex mu;
  std::list<VirtualEntry> list;  // guarded by mu
};
extern VirtualList VIRTUALS;
std::size_t virtual_count();
std::unique_lock<std::mutex> virtuals();

// One session's claim on VIRTUALS: dropping it destroys that session's displays.
class MacVirtual {
 public:
  explicit MacVirtual(std::uint64_t session) : session_(session) {}
  ~MacVirtual();
  MacVirtual(const MacVirtual&) = delete;
  MacVirtual& operator=(const MacVirtual&) = delete;

 private:
  std::uint64_t session_;
};

// -------------------------------------------------------------- the session

// The session's handle on its hub viewer.
class Viewing {
 public:
  virtual ~Viewing() = default;
  virtual std::uint64_t id() const = 0;
  virtual std::size_t others() = 0;
  virtual hub::imp::EventReceiver& events() = 0;
  virtual void keyframe() = 0;
  virtual void set_bitrate(std::uint32_t bps) { (void)bps; }
  // Holds new pictures back for `d`; none lifts the hold.
  virtual void gate(std::optional<Duration> d) { (void)d; }
  virtual void on_displays() {}
  // The picture settings in force for this viewer.
  virtual mavu_proto::quality::Quality quality() { return {}; }
  // Holds the encoder back for `d`.
  virtual void hold(Duration d) { (void)d; }
  // Datagram bytes per picture byte, for the hub's rate split.
  virtual void set_overhead(float overhead) { (void)overhead; }
  // The controller's wishes.
  virtual void set_quality(mavu_proto::quality::Quality q) { (void)q; }
  virtual void set_codec(bool hevc) { (void)hevc; }
  virtual void set_pointer_in_picture(bool on) { (void)on; }
  virtual void set_full_chroma(bool on) { (void)on; }
  // Input that will change the picture: the encoder should not wait for
  // its usual interval.
  virtual void expect_change() {}
  // Moves to the hub of display `key` (starting one when needed).
  virtual void select_display(const std::string& key) { (void)key; }
  // The display list changed outside the pipeline's sight.
  virtual void refresh_displays() {}
  // Whether the viewer's hub shows display `key`.
  virtual bool shows(const std::string& key) {
    (void)key;
    return false;
  }
};
// The real viewer on the process's hubs.
std::unique_ptr<Viewing> join_hub(std::uint32_t fps, std::uint32_t bitrate, bool asks_codec, bool asks_colour);

// The input thread's handle: joined after its channel's sender is dropped.
// The join stops the thread (events still queued are dropped, what is held
// is released) and waits for it a bounded time; a thread that has not ended
// by then is left to end by itself.
class InputThread {
 public:
  virtual ~InputThread() = default;
  virtual void join() = 0;
};
// What the session hands the input thread.
struct InputMsg {
  // The rectangle absolute pointer positions map onto changed.
  struct Target {
    mavu_input::InputGeometry geometry;
  };
  // One event to post; the two wall-clock times (µs) count only when timed.
  struct Event {
    bool timed = false;
    std::uint64_t read_us = 0;
    std::uint64_t handed_us = 0;
    mavu_proto::InputEvent event;
  };
  std::variant<Target, Event> value;
  // Held while the message is queued or posted: the feed's count of it.
  std::shared_ptr<void> counted{};
};

// The session's end of the input channel. The controller's events it holds
// there are bounded (kInputQueued bytes, a text counted by its length, cut
// first to what the injector types at most): an input thread held up by a
// long text must not let a flood pile up. Beyond that events are dropped and
// counted; the first one let through after a drop comes after a release of
// everything, so no key a dropped release would have let go stays held.
// Targets always pass. Used on the session's task only.
inline constexpr std::size_t kInputQueued = std::size_t{1} << 20;
class InputFeed {
 public:
  explicit InputFeed(rt::mpsc::UnboundedSender<InputMsg> tx) : tx_(std::move(tx)) {}
  void send(InputMsg m);
  // Drops the sender: the thread ends once it has taken what is queued.
  void close() { tx_ = {}; }
  std::uint64_t dropped() const { return dropped_; }
  std::size_t queued() const { return queued_->load(); }

 private:
  void push(InputMsg m, std::size_t weight);
  rt::mpsc::UnboundedSender<InputMsg> tx_;
  std::shared_ptr<std::atomic<std::size_t>> queued_ = std::make_shared<std::atomic<std::size_t>>(0);
  bool overflowed_ = false;
  std::uint64_t dropped_ = 0;
};

// Whether this computer lets the agent post input, asked of a fresh process
// (a running one keeps its first answer). Set once at start-up; empty counts
// as no.
extern std::function<bool()> MAC_INPUT_CHECK;

// What the input thread reaches; tests replace each.
struct InputParts {
  // The posting backend, with the thread's stop flag; throws when none can
  // be opened (then input is dropped and the permission check says why).
  std::function<std::unique_ptr<mavu_input::InjectBackend>(mavu_input::Stop)> backend;
  // The in-process permission probe (XTEST present on the display).
  std::function<bool()> probe;
  // Where "systemd-inhibit" is looked up.
  std::optional<mavu_base::tool::Runner> runner;
  std::shared_ptr<Clock> clock;  // null: the system clock
  std::chrono::seconds check_every{30};
  // How long the join waits for the thread after stopping it: above the
  // backend's own limit for its close.
  Duration join_limit = std::chrono::seconds(1);
};
// Starts the "mavu-input" thread: posts every event through the injector,
// keeps the computer awake while it runs, checks now and then whether input
// can be posted. Throws the system's error when the thread cannot start.
std::unique_ptr<InputThread> start_input_thread(rt::mpsc::Receiver<InputMsg> rx, Out out, InputParts parts = {});

// Starts `files::handle_stream` on the stream pair, on a task of its own.
void serve_files(StreamPair pair, std::shared_ptr<HostEnv> env, std::uint64_t session, bool view_only);

// The local paths of the staged files a controller's clipboard list names.
using StagedPaths = std::function<std::vector<std::filesystem::path>(const std::vector<std::string>& names)>;
// The files component's staging rules below this user's staging folder.
std::vector<std::filesystem::path> staged_clipboard_paths(const std::vector<std::string>& names);
std::vector<mavu_proto::RemoteEntry> clipboard_offers(const CopiedFiles& paths);

// The enhancement suggestions made in a session, each with its time.
class Suggestions {
 public:
  // Whether a suggestion for `item` should reach the local user now (and
  // then remembers it): never before protocol 11 (no helper state), while
  // view-only, for USB or gamepads, for Boost only while the helper is
  // ready or missing, and once per item within 55 s.
  bool allow(std::optional<std::uint8_t> helper_state, bool view_only, mavu_proto::Enhancement item,
             Clock::Instant now);
  std::vector<std::pair<mavu_proto::Enhancement, Clock::Instant>> list;
};

// What run reaches beyond the connection and the environment; tests replace
// each, the agent fills them with the real components.
struct RunParts {
  // Joins the hub of the main display; throws when no capture can start.
  std::function<std::unique_ptr<Viewing>(std::uint32_t fps, std::uint32_t bitrate, bool asks_codec,
                                         bool asks_colour)>
      join = join_hub;
  // Starts the input thread on the input channel, with the queue for its
  // notices; throws when it cannot start. Empty: input is dropped.
  std::function<std::unique_ptr<InputThread>(rt::mpsc::Receiver<InputMsg>, Out)> start_input =
      [](rt::mpsc::Receiver<InputMsg> rx, Out out) { return start_input_thread(std::move(rx), std::move(out)); };
  // The remembered estimate of this path, if any.
  std::function<std::optional<PriorEstimate>()> prior;
  // Serves one stream the controller opened, with the view-only state at
  // that moment; by default the files component on a task of its own.
  // Empty: the stream is dropped.
  std::function<void(StreamPair, std::shared_ptr<HostEnv>, std::uint64_t session, bool view_only)> serve_stream =
      serve_files;
  CopiedItems copied_items = clipboard_offers;
  // Starts the clipboard synchronisation with the callback for local copies;
  // by default on this computer's clipboard. Empty: no clipboard at all.
  std::function<mavu_core::clipboard::ClipboardSync(mavu_core::clipboard::ClipboardSync::OnChange)> clipboard =
      [](mavu_core::clipboard::ClipboardSync::OnChange f) {
        return mavu_core::clipboard::ClipboardSync::start(std::move(f));
      };
  // The staged files a controller's clipboard list names; by default the
  // files component's staging rules.
  StagedPaths staged_paths = staged_clipboard_paths;
  // The process's sound capture unless set.
  hub::imp::Audio* audio = nullptr;
  // The process's Wi-Fi hold unless set.
  mavu_core::wifi::Hold* wifi = nullptr;
  // Where the helper program is looked for.
  mavu_base::Root root;
  // The remembered path estimates; the process's unless set.
  pathmem::Memory* paths = nullptr;
  // The counter of sends that found the socket full; the process's unless set.
  std::shared_ptr<mavu_net::mux::SendBlockedCounter> send_blocked;
  mavu_base::Env env = mavu_base::Env::process();
  std::shared_ptr<Clock> clock;  // null: the runtime's
};

// The body of one viewing or controlling session: returns whether it ended
// by an interruption; throws only when it could not start (after telling the
// controller why).
rt::awaitable<bool> run(std::shared_ptr<Link> link, std::unique_ptr<FrameIn> in, std::unique_ptr<FrameOut> out,
                        std::shared_ptr<HostEnv> env, SessionOptions options, std::uint32_t peer_version,
                        RunParts parts = {});

}  // namespace mavu_host::session

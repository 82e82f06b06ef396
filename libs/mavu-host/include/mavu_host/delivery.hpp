#pragma once
// Picture delivery of one session: what the capture hub sends becomes video
// datagrams (cut with erasure recovery, kept for resends, queued for paced
// sending) and control messages; the controller's resend requests put kept
// datagrams back in front of the queue under a byte budget; the 2 ms pacing
// tick drains the queue and drives the out-gate.
//
//   Delivery d(conn, out, viewer, rc, cap, fps, clock->now());
//   if (!d.picture(*frame, now, wall_micros())) end("connection lost");
//   if (!d.resend(datagram, now)) end("connection lost");
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "mavu_core/ratectl.hpp"
#include "mavu_host/pace.hpp"
#include "mavu_host/session.hpp"
#include "mavu_media/encoded_frame.hpp"
#include "mavu_media/host.hpp"
#include "mavu_net/mux.hpp"
#include "mavu_net/video.hpp"
#include "mavu_proto/quality.hpp"

namespace mavu_host::session {

using Quality = mavu_proto::quality::Quality;

// The connection as delivery needs it beyond pacing.
class DeliveryConn : public DatagramConn {
 public:
  // The largest datagram the transport takes now; none when it says nothing.
  virtual std::optional<std::size_t> max_datagram_size() const = 0;
  // The transport's counters; all zero where there are none.
  virtual mavu_net::quic::ConnStats stats() const { return {}; }
};
std::shared_ptr<DeliveryConn> delivery_conn(mavu_net::quic::Connection conn);

// The largest datagram a picture is cut for: the transport's, at most 1400;
// 1200 without a report.
std::size_t datagram_limit(std::optional<std::size_t> reported);

// The picture size a quality limit gives for a `width` x `height` picture:
// scaled down to `max_height` (0: no limit) and kept even.
std::pair<std::uint32_t, std::uint32_t> scaled_size(std::uint32_t width, std::uint32_t height,
                                                    std::uint32_t max_height);
// The bitrate ceiling for a picture size: the request's kbit/s when set,
// else the default for the size and fps; at most `session_cap`.
std::uint32_t picture_cap(const Quality& request, std::uint32_t width, std::uint32_t height,
                          std::uint32_t session_cap);

// The resend request "N": picture, count n, n shard indexes; nullopt for
// anything else, including a count its length does not hold.
struct Nack {
  std::uint32_t picture = 0;
  std::vector<std::uint16_t> indices;
};
std::optional<Nack> parse_nack(std::span<const std::uint8_t> d);

class Delivery {
 public:
  Delivery(std::shared_ptr<DeliveryConn> conn, Out out, Viewing& viewer, mavu_core::ratectl::RateController& rc,
           std::uint32_t session_cap, std::uint32_t fps, std::uint32_t peer_version, Instant now);

  // One picture from the hub; false when the connection is lost.
  bool picture(const mavu_media::EncodedFrame& f, Instant now, std::uint64_t wall_us);
  // A datagram from the controller; false when the connection is lost.
  bool datagram(std::span<const std::uint8_t> d, Instant now);
  // The 2 ms tick; false when the connection is lost.
  bool pace_tick(Instant now);
  // Pointer shapes, flags, video formats and display lists.
  void media(const mavu_media::HostEvent& e);
  // The picture settings the hub just applied.
  void settings(const Quality& q);
  // The controller's quality wish, sanitized by the caller.
  void set_request(const Quality& q) { request = q; }
  // Applies a sanitized quality wish: the cap it gives, the viewer's
  // bitrate and quality, and the stream format the controller then sees.
  void apply_quality(const Quality& q);
  // The 100 ms rate tick: measures what left, cuts on backlogs and held
  // pictures, feeds the rate controller and tells the viewer its rate.
  void rate_tick(Instant now);
  // The 1 s statistics tick; false when no picture came in the first 12 s
  // (the controller has then been told "host-no-video").
  bool stats_tick(Instant now);
  // Whether the pacing tick has anything to do.
  bool wants_pace() const { return !queue.empty() || gate.held_since.has_value(); }

  // State (read by the rate and statistics ticks and the end-of-session log).
  SendQueue queue;
  outgate::OutGate gate;
  mavu_net::video::SentFrames sent;
  double tokens = 0;
  Instant last_refill;
  std::size_t full_space = 0;
  std::uint32_t frame_number = 0;
  std::uint32_t pictures_this_second = 0;
  std::size_t last_limit = 0;
  Instant last_flush;
  Instant last_keyframe;
  bool keyframe_wanted = false;
  Instant last_marked;
  bool hevc = false;
  std::optional<std::array<std::uint32_t, 3>> stream_format;  // width, height, fps
  std::optional<std::pair<std::uint32_t, std::uint32_t>> picture_size;
  Quality request;
  Quality in_force;
  std::uint64_t payload_this_second = 0;
  std::uint64_t queued_this_second = 0;
  std::uint64_t resent_this_second = 0;
  std::uint64_t queued_this_slot = 0;
  std::uint64_t queued_total = 0;
  std::uint64_t n_flushes = 0, n_nacks = 0, n_resent = 0, n_bunched = 0;
  Duration pace_gap{0};
  std::vector<std::uint32_t> pace_us;
  std::vector<std::uint32_t> late_us;
  std::uint64_t qp_sum = 0, qp_count = 0;
  std::uint8_t shown_qp = 0;
  std::uint64_t wait_us_sum = 0, encode_us_sum = 0;
  std::optional<Instant> last_sent_at;
  std::size_t last_sent_len = 0;
  Instant last_pace_run;
  double budget = 0;
  Instant budget_at;
  bool held = false;  // read and cleared by the rate tick
  std::optional<Instant> last_hold_log;
  bool stage_log = false;
  // With the stage log: pictures whose data shards have not all been handed
  // to the transport yet, each logged ("picture sent") once they have, for
  // a split of the time from capture to the controller.
  struct Leaving {
    std::uint32_t frame = 0;
    std::uint64_t capture_us = 0, ready_us = 0, handed_us = 0;
    std::uint64_t through = 0;  // gate.total_queued once its last data shard is out
  };
  std::deque<Leaving> leaving;
  // The sends that found the socket full, counted from the session's start.
  std::shared_ptr<mavu_net::mux::SendBlockedCounter> send_blocked = mavu_net::mux::SendBlockedCounter::process();
  std::uint64_t blocked_at_start = send_blocked->count();
  std::uint64_t blocked() const {
    const auto n = send_blocked->count();
    return n > blocked_at_start ? n - blocked_at_start : 0;
  }
  // Rate tick state: the four older 100 ms slots (the newest is
  // queued_this_slot), the wire window of (time, UDP bytes sent).
  std::array<std::uint64_t, 4> older_slots{};
  std::deque<std::pair<Instant, std::uint64_t>> wire;
  std::uint32_t sent_rate = 0;
  std::uint32_t delivered = 0;
  std::uint64_t backlog_bits = 0;
  std::optional<Instant> other_at;
  std::uint64_t other_udp = 0, other_handed = 0;
  mavu_core::ratectl::Verdict last_verdict = mavu_core::ratectl::Verdict::Hold;
  std::uint64_t n_cuts = 0;
  Instant started;
  // Statistics tick state.
  std::uint32_t idle_ticks = 0;
  std::uint64_t last_received = 0;
  // Where the picture's geometry goes for absolute pointer positions.
  std::function<void(InputMsg)> to_input;
  // What the ticks do beside delivery, at their place in the tick's order.
  struct Hooks {
    std::function<void()> released;             // statistics: keys released for a silent controller
    std::function<void()> beside_stats;         // statistics: other sessions' displays, sound permission
    std::function<void()> helper_state;         // rate: the helper state the controller sees
    std::function<void(std::uint32_t sent)> bulk;  // rate: the bulk gate's share of the path
  };
  Hooks hooks;

  const std::shared_ptr<DeliveryConn>& conn() const { return conn_; }
  // Drops its sender of the session's queue (at the session's end).
  void release_out() { out_.release(); }
  std::uint32_t session_cap() const { return cap_; }

 private:
  bool run_pacer(Instant now);
  void log_left();
  void queue_stream_format(std::uint32_t w, std::uint32_t h, std::uint32_t fps);
  void resize(std::uint32_t fps);

  std::shared_ptr<DeliveryConn> conn_;
  Out out_;
  Viewing& viewer_;
  mavu_core::ratectl::RateController& rc_;
  std::uint32_t cap_;
  std::uint32_t peer_version_;
};

// ------------------------------------------------------ controller messages

// How a session ended: the logged reason and whether it was interrupted.
struct Ending {
  std::string reason;
  bool interrupted = false;
};

// A controller's quality wish within what the host serves: a height limit
// 0 (none) or 240..4320, kbit/s 0 (automatic) or 500..300000, 5..240 fps.
Quality sanitize_quality(Quality q);

// The error-correction ratio after a reception report with the controller's
// counts r3, r4 and r5; a rise is taken at once, a fall smoothed.
float fec_after_report(float ratio, std::uint32_t r3, std::uint32_t r4, std::uint32_t r5);

// What the session does with each controller message, the local user's
// answers to control requests and local view switches, and the parts of the
// ticks that concern them. Owned by the session task.
class Dispatch {
 public:
  Dispatch(Out out, Delivery& delivery, Viewing& viewer, mavu_core::ratectl::RateController& rc,
           std::shared_ptr<HostEnv> env, std::shared_ptr<Clock> clock);

  // One controller message read at `read_us`; an ending when it ends the session.
  std::optional<Ending> message(std::uint64_t read_us, SessionMsg& msg);
  // The local user's answer to a control request.
  void answer(bool allow);
  // A local view switch (0 addresses every session).
  void local_switch(ViewSwitch v);
  // Rate tick: a changed helper state goes to the controller.
  void helper_tick();
  // Statistics tick: displays other sessions made or removed, and sound
  // that is no longer allowed.
  void stats_tick();
  // Keys released for a silent controller.
  void released() { pressed.clear(); }

  // Drops its sender of the session's queue (at the session's end).
  void release_out() { out_.release(); }

  // Whether this host has the privileged helper installed.
  bool helper_present() const;

  // Settings of the session.
  std::uint64_t session_id = 0;
  std::string peer_name;
  std::uint64_t peer_device_id = 0;
  bool same_account = false;
  std::uint32_t peer_version = 0;
  bool forced = false;
  bool stage_log = false;
  mavu_base::Root root;

  // Control mode.
  bool view_only = false;
  std::shared_ptr<std::atomic<bool>> shared_view = std::make_shared<std::atomic<bool>>(false);
  bool asking = false;
  rt::mpsc::UnboundedSender<bool> answers;  // the approval answers' channel
  // Asks the local user; by default request_control on a task of its own.
  std::function<void(mavu_core::auth::ApprovalRequest)> ask;

  // Input.
  std::set<std::pair<std::uint16_t, bool>> pressed;
  std::uint64_t dropped_input = 0;
  std::function<void(InputMsg)> to_input;

  // Sound: the capture the listener joins (null: the process's) and where
  // its datagrams go.
  hub::imp::Audio* audio = nullptr;
  std::shared_ptr<DatagramConn> audio_conn;
  std::unique_ptr<hub::imp::AudioListener> listener;

  // Clipboard: null while the session has none.
  const mavu_core::clipboard::ClipboardSync* clipboard = nullptr;
  StagedPaths staged_paths;

  // Enhancements.
  mavu_core::wifi::Steady wifi;
  std::optional<std::uint8_t> helper_sent;  // none before protocol 11
  Suggestions suggestions;

  // Virtual displays.
  bool vd_supported = false;
  std::uint8_t vd_count = 0;

 private:
  void input(std::uint64_t read_us, const mavu_proto::InputEvent& e);
  void control_mode(bool wanted);
  void virtual_displays(const mavu_proto::session::VirtualDisplays& m);
  void enhancement(mavu_proto::Enhancement item);
  void set_view(bool v);

  Out out_;
  Delivery& del_;
  Viewing& viewer_;
  mavu_core::ratectl::RateController& rc_;
  std::shared_ptr<HostEnv> env_;
  std::shared_ptr<Clock> clock_;
};

}  // namespace mavu_host::session

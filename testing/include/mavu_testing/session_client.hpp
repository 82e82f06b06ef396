#pragma once
// The controller's side of a running host session, for tests of the host:
// control messages both ways, video shard datagrams put back together per
// picture (erasure-code recovery, then "N" resend requests for what it cannot
// rebuild), H.264/HEVC decoded to RGB, input events, and the 0xA1 audio
// datagrams decoded with Opus.
//
//   auto ctl = co_await TestController::connect(host, {});
//   ... authenticate ...
//   auto s = SessionClient::start(*ctl);
//   s->send(session::Codecs{false});
//   co_await s->wait_pictures(3);
//   auto pic = s->last_picture();            // RGB24
//   s->mouse_move(0.5, 0.5);
//   s->close("done");
//
// The pieces underneath (PictureAssembler, VideoDecoder, AudioReceiver) work
// without a connection, so they can be tested against the host's packetizer
// and encoders directly. The codec libraries stay inside the .cpp files.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mavu_base/clock.hpp"
#include "mavu_rt/common.hpp"
#include "mavu_rt/notify.hpp"
#include "mavu_rt/task.hpp"
#include "mavu_net/quic.hpp"
#include "mavu_proto/session.hpp"
#include "mavu_proto/text.hpp"

namespace mavu_testing {

class TestController;

// ---- video datagrams

// The shard header as a controller reads it: 24 bytes little-endian in front
// of every shard (read here on its own, not through the host's packetizer).
struct ShardInfo {
  static constexpr size_t kHeader = 24;
  uint8_t version = 0;
  uint8_t flags = 0;
  uint16_t index = 0;
  uint32_t picture = 0;
  uint64_t timestamp = 0;
  uint32_t picture_len = 0;
  uint16_t data_count = 0;
  uint16_t recovery_count = 0;
  size_t shard_size = 0;  // datagram length minus the header

  // nullopt for anything that is not a well-formed shard datagram.
  static std::optional<ShardInfo> read(std::span<const uint8_t> datagram);
};

// The resend request datagram: "N", picture u32, count u16, indices u16
// (all little-endian); no indices asks for every data shard.
std::vector<uint8_t> resend_request(uint32_t picture, std::span<const uint16_t> indices);

// One picture put back together, in the order pictures are handed on.
struct AssembledPicture {
  uint32_t picture = 0;
  uint64_t timestamp = 0;  // capture time, wall-clock microseconds
  bool keyframe = false;
  bool recovered = false;  // some data shards were rebuilt from recovery shards
  std::vector<uint8_t> bytes;
  // When its first shard came, and the one that made it complete (the
  // assembler's caller's clock).
  mavu_base::Clock::Instant first_shard{};
  mavu_base::Clock::Instant complete{};
};

struct AssemblerOptions {
  // A picture with missing shards is asked for again after this long...
  std::chrono::milliseconds nack_delay{20};
  // ...and again after this long, at most `nack_tries` times.
  std::chrono::milliseconds nack_interval{40};
  int nack_tries = 3;
  // A picture still missing after this long is given up: the pictures after
  // it wait for the next keyframe.
  std::chrono::milliseconds give_up{400};
  // Pictures in progress at most (the oldest is given up beyond it).
  size_t max_pending = 64;
  // Largest picture accepted (k × shard size).
  size_t max_picture = 64u << 20;
};

struct AssemblerCounts {
  uint64_t datagrams = 0;       // well-formed shard datagrams taken
  uint64_t malformed = 0;       // not a shard, or at odds with its picture's other shards
  uint64_t duplicates = 0;      // a shard already held
  uint64_t late = 0;            // a shard of a picture already finished or given up
  uint64_t pictures = 0;        // pictures complete
  uint64_t recovered = 0;       // of them, with data shards rebuilt
  uint64_t shards_rebuilt = 0;  // data shards rebuilt in all
  uint64_t fec_failures = 0;    // the erasure code refused the shards
  uint64_t abandoned = 0;       // pictures given up
  uint64_t skipped = 0;         // complete pictures dropped while waiting for a keyframe
  uint64_t resend_requests = 0; // "N" datagrams made
  uint64_t shards_asked = 0;    // indices named in them (a whole-picture request counts 1)
  uint64_t after_request = 0;   // pictures complete only after a resend request named them
};

// Puts pictures together from shard datagrams and hands them on in picture
// order, starting at a keyframe. Not thread-safe; time comes from the caller.
class PictureAssembler {
 public:
  using Instant = mavu_base::Clock::Instant;
  explicit PictureAssembler(AssemblerOptions options = {});

  // One datagram; the pictures it makes ready, in order.
  std::vector<AssembledPicture> add(std::span<const uint8_t> datagram, Instant now);

  struct Due {
    std::vector<std::vector<uint8_t>> requests;  // "N" datagrams to send now
    std::vector<AssembledPicture> ready;         // released by giving a picture up
    bool keyframe_wanted = false;                // a picture was given up
  };
  Due poll(Instant now);

  const AssemblerCounts& counts() const { return counts_; }
  // Pictures still incomplete.
  size_t pending() const { return pending_.size(); }

 private:
  struct Pending {
    bool known = false;  // a shard has arrived (else only its number is known)
    ShardInfo info;
    Instant first_shard{};
    std::vector<std::vector<uint8_t>> shards;  // k + m, empty = missing
    size_t have = 0;
    Instant first{};
    Instant last_nack{};
    int nacks = 0;
  };
  bool before(uint32_t a, uint32_t b) const { return static_cast<int32_t>(a - b) < 0; }
  void finish(uint32_t picture, Pending& p, Instant now);
  void mark_done(uint32_t picture);
  bool is_done(uint32_t picture) const;
  void release(std::vector<AssembledPicture>& out);

  AssemblerOptions opts_;
  AssemblerCounts counts_;
  std::map<uint32_t, Pending> pending_;         // by picture number
  std::map<uint32_t, AssembledPicture> ready_;  // complete, waiting for their turn
  std::deque<uint32_t> done_order_;
  std::map<uint32_t, bool> done_;
  std::optional<uint32_t> next_;     // the next picture to hand on; none: waiting for a keyframe
  std::optional<uint32_t> highest_;  // highest picture number seen
  bool started_ = false;             // a picture has been handed on
  bool want_keyframe_ = false;       // the run stopped at a lost picture
  std::optional<Instant> waiting_since_;  // complete pictures wait for a keyframe
};

// ---- decoding

// A decoded picture as RGB24, rows packed.
struct RgbPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;
  uint32_t picture = 0;
  uint64_t timestamp = 0;    // capture time from the shard header
  // Wall-clock microseconds: its first shard came, it was complete, its
  // decoding began and ended (RGB conversion included).
  uint64_t first_shard_us = 0;
  uint64_t complete_us = 0;
  uint64_t decode_start_us = 0;
  uint64_t decoded_us = 0;
  bool keyframe = false;

  std::array<uint8_t, 3> at(uint32_t x, uint32_t y) const {
    const uint8_t* p = rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
    return {p[0], p[1], p[2]};
  }
};

// H.264 or HEVC (Annex-B access units) to RGB with libavcodec and libswscale.
class VideoDecoder {
 public:
  VideoDecoder();
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  // Decodes one picture; the decoder follows `codec` (a change starts a new
  // decoder). Throws mavu_base::Error when the bytes do not decode.
  std::optional<RgbPicture> decode(std::span<const uint8_t> annexb, mavu_proto::VideoCodec codec);
  // The codec a keyframe's first unit names (a parameter set), if it names one.
  static std::optional<mavu_proto::VideoCodec> sniff(std::span<const uint8_t> annexb);

 private:
  struct State;
  std::unique_ptr<State> st_;
};

struct AudioCounts {
  uint64_t packets = 0;        // decoded
  uint64_t malformed = 0;      // too short or not an audio datagram
  uint64_t decode_errors = 0;  // Opus refused the packet
  uint64_t missing = 0;        // sequence numbers skipped
  uint64_t reordered = 0;      // a sequence number at or before the last one
  uint64_t samples = 0;        // per channel, decoded
  std::optional<uint32_t> first_sequence;
  std::optional<uint32_t> last_sequence;
  uint64_t last_sent_us = 0;
};

// The 0xA1 datagrams: u32 sequence, u64 wall-clock µs, one Opus packet of
// 48 kHz stereo; decoded with libopus.
class AudioReceiver {
 public:
  static constexpr uint8_t kType = 0xA1;
  static constexpr size_t kHeader = 13;
  AudioReceiver();
  ~AudioReceiver();
  AudioReceiver(const AudioReceiver&) = delete;
  AudioReceiver& operator=(const AudioReceiver&) = delete;

  // False when the datagram was not taken (malformed or undecodable).
  bool add(std::span<const uint8_t> datagram);
  const AudioCounts& counts() const { return counts_; }
  // The last second of sound at most, interleaved stereo floats.
  std::vector<float> recent() const { return {recent_.begin(), recent_.end()}; }

 private:
  struct State;
  std::unique_ptr<State> st_;
  AudioCounts counts_;
  std::deque<float> recent_;
};

// ---- the session

// A reproducible loss of incoming shard datagrams, for `SessionClientOptions::drop`.
// It decides on each shard's first arrival only; the host's resends of a
// dropped shard are let through, so what it drops can still be asked for.
// Shards are counted in the order they first arrive.
struct ShardLoss {
  // Every `every`-th shard (the `every`-th, the 2·`every`-th, ...); 0: none.
  uint32_t every = 0;
  // The pictures p >= `burst_from` with (p - burst_from) a multiple of
  // `burst_every` lose their first `burst_data` data shards (every one when
  // 0) and every recovery shard: more than the erasure code can make up for,
  // so only a resend brings them back. 0: none.
  uint32_t burst_every = 0;
  uint32_t burst_from = 0;
  uint32_t burst_data = 0;
  // Each further shard with this chance, drawn from a generator seeded with `seed`.
  double chance = 0;
  uint64_t seed = 1;

  // The decision, as the option takes it (keeps its own count and generator).
  std::function<bool(const ShardInfo&)> make() const;
};

struct SessionClientOptions {
  AssemblerOptions assembler;
  // Decode pictures (on a thread of the client's own).
  bool decode = true;
  // Ask for a keyframe when a picture is given up or does not decode.
  bool request_keyframes = true;
  // The bound of every wait.
  std::chrono::milliseconds limit{20000};
  std::shared_ptr<mavu_base::Clock> clock = mavu_base::Clock::system();
  // Called on the decoding thread with every decoded picture (for latency
  // measurements: sees a picture without waiting for a poll).
  std::function<void(const RgbPicture&)> on_picture;
  // Incoming video datagrams lost on purpose before the assembler: asked
  // once per shard (picture and index), on its first arrival; true drops it.
  // A later copy of a dropped shard (the host's resend) is let through.
  // Empty: nothing is dropped. Called on the client's reading task.
  std::function<bool(const ShardInfo&)> drop;
};

// A control message from the host with its Text tail.
struct HostMessage {
  mavu_proto::SessionMsg msg;
  std::optional<mavu_proto::text::Text> text;
};

struct VideoCounts {
  AssemblerCounts assembly;
  uint64_t decoded = 0;        // pictures decoded to RGB
  uint64_t decode_errors = 0;  // pictures the decoder refused
  uint64_t keyframe_requests = 0;
  uint64_t other_datagrams = 0;  // neither video nor audio
  uint64_t dropped = 0;          // shard datagrams dropped by `drop`
  uint64_t redelivered = 0;      // later copies of dropped shards that arrived: the host's resends
};

class SessionClient {
 public:
  template <class T>
  using awaitable = mavu_rt::awaitable<T>;

  // Takes the control stream of an authenticated controller and starts
  // reading; the controller must outlive the client. Call on a runtime's thread
  // or from outside (the tasks go to the current or global runtime).
  static std::unique_ptr<SessionClient> start(TestController& ctl, SessionClientOptions options = {});
  // Over a connection and its control stream directly.
  static std::unique_ptr<SessionClient> start(mavu_net::quic::Connection conn, mavu_net::quic::SendStream tx,
                                              mavu_net::quic::RecvStream rx, SessionClientOptions options = {});
  ~SessionClient();
  SessionClient(const SessionClient&) = delete;
  SessionClient& operator=(const SessionClient&) = delete;

  // ---- to the host (queued in order; never waits)
  void send(mavu_proto::SessionMsg msg);
  void input(mavu_proto::InputEvent event) { send(mavu_proto::session::Input{std::move(event)}); }
  // Pointer position as a fraction of the shown picture (0..1 each).
  void mouse_move(double x, double y);
  void mouse_button(mavu_proto::PointerButton button, bool down);
  void click(mavu_proto::PointerButton button = mavu_proto::PointerButton::Left);
  // A PC set-1 scan code; `extended` for the E0-prefixed ones.
  void key(uint16_t scan_code, bool down, bool extended = false);
  void tap(uint16_t scan_code, bool extended = false);
  void type_text(std::string text) { input(mavu_proto::input::Text{std::move(text)}); }
  void keyframe_request();
  // The controller's usual opening: codecs, quality, audio.
  void options(bool hevc, mavu_proto::quality::Quality quality, bool audio);
  void close(std::string reason = "bye");

  // ---- from the host
  std::vector<HostMessage> messages() const;
  // The first message from position `from` on that `match` accepts; bounded.
  awaitable<HostMessage> wait_message(std::function<bool(const HostMessage&)> match, size_t from = 0);
  template <class T>
  awaitable<T> wait_for(size_t from = 0) {
    auto w = wait_message([](const HostMessage& m) { return std::holds_alternative<T>(m.msg); }, from);
    HostMessage m = co_await std::move(w);
    co_return std::get<T>(std::move(m.msg));
  }
  // Until `n` pictures in all were decoded (assembled when not decoding).
  awaitable<void> wait_pictures(uint64_t n);
  awaitable<void> wait_audio(uint64_t packets);
  // Until the host ended the control stream (or it broke).
  awaitable<void> wait_control_end();

  // The last picture decoded (RGB24).
  std::optional<RgbPicture> last_picture() const;
  VideoCounts video() const;
  AudioCounts audio() const;
  std::vector<float> recent_audio() const;
  bool control_ended() const;
  // Control frames that did not decode as a session message (skipped).
  uint64_t undecodable_messages() const;
  // The codec of the last StreamFormat (H.264 before one arrives).
  mavu_proto::VideoCodec codec() const;

  // The state the client's tasks and decoding thread share (internal).
  struct Shared;

 private:
  explicit SessionClient(std::shared_ptr<Shared> s);
  awaitable<void> wait_until(std::function<bool()> pred);
  std::shared_ptr<Shared> s_;
  std::vector<mavu_rt::TaskGuard> tasks_;
};

}  // namespace mavu_testing

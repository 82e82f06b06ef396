/*
 * Receives a remote session for tests over one QUIC connection: four coroutines read control
 * messages, write queued ones, read datagrams and run a periodic tick, and an optional thread
 * decodes pictures. They meet in one `Shared` object, where `mu` guards the received state and
 * `dmu` the decoder queue; where both are held, `mu` is taken first. A video datagram goes through
 * the drop decision and the assembler to the decoder queue, and ends up as the last picture and
 * its counters. The wait methods sleep on `changed` and test their condition again after each
 * wake-up.
 */
#include "mavu_testing/session_client.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <random>
#include <thread>
#include <unordered_map>

#include "mavu_base/gcc_warnings.hpp"
#include "mavu_rt/mpsc.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_net/framing.hpp"
#include "mavu_testing/test_controller.hpp"

namespace mavu_testing {

namespace rt = mavu_rt;
namespace quic = mavu_net::quic;
using mavu_proto::SessionMsg;
namespace session = mavu_proto::session;

// g++ 12 pairs the coroutine frames' operator delete with the wrong
// allocation function (a false positive of its coroutine lowering).
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")

namespace {
constexpr auto kTick = std::chrono::milliseconds(5);
// Shards remembered for the drop decision (picture and index); the oldest
// are forgotten beyond it.
constexpr size_t kShardMemory = size_t{1} << 16;
}

// Each call gives a fresh decision with its own shard count and a generator seeded from the plan,
// so the same shards in the same order are lost again in a second run. Copies of the returned
// function share that state through the pointer. The state has no lock of its own; here the
// decision runs with `mu` held.
std::function<bool(const ShardInfo&)> ShardLoss::make() const {
  struct Run {
    ShardLoss plan;
    uint64_t count = 0;
    std::mt19937_64 gen;
    std::uniform_real_distribution<double> unit{0.0, 1.0};
  };
  auto run = std::make_shared<Run>(Run{*this, 0, std::mt19937_64(seed), {}});
  return [run](const ShardInfo& s) {
    const ShardLoss& p = run->plan;
    ++run->count;
    // The signed difference keeps pictures before `burst_from` out. With burst_from 10 and
    // burst_every 30, pictures 10, 40 and 70 are hit, while picture 9 gives -1 and passes. With
    // burst_data 3 such a picture loses indexes 0 to 2 and those from data_count up; burst_data 0
    // loses all of it.
    if (p.burst_every != 0 && static_cast<int32_t>(s.picture - p.burst_from) >= 0 &&
        (s.picture - p.burst_from) % p.burst_every == 0 &&
        (s.index >= s.data_count || p.burst_data == 0 || s.index < p.burst_data))
      return true;
    // The count includes shards a burst already took: with `every` at 4, the 4th, 8th and 12th
    // shards seen are lost whichever rule hit the ones between.
    if (p.every != 0 && run->count % p.every == 0) return true;
    // A random number is drawn only when no earlier rule fired and chance is above 0. Draws lie in
    // [0, 1), so a chance of 1 loses every shard that gets here.
    return p.chance > 0 && run->unit(run->gen) < p.chance;
  };
}

// The client and its coroutines own this jointly, so it outlives an aborted task that is still
// unwinding. The decoder thread only borrows it and has to be joined before the last owner lets
// go.
struct SessionClient::Shared {
  SessionClientOptions opts;
  quic::Connection conn;
  quic::SendStream tx;
  quic::RecvStream rx;
  rt::mpsc::UnboundedSender<SessionMsg> out;

  // Guards the received state from `messages` to `last`. It isn't recursive: code that holds it
  // must not call a method that locks it again.
  mutable std::mutex mu;
  std::vector<HostMessage> messages;
  uint64_t undecodable = 0;
  bool control_ended = false;
  mavu_proto::VideoCodec codec = mavu_proto::VideoCodec::H264;
  PictureAssembler assembler;
  AudioReceiver audio;
  VideoCounts video;
  uint64_t handed = 0;  // assembled pictures handed on
  // Shards seen by the drop decision: true when their first copy was dropped.
  std::unordered_map<uint64_t, bool> shard_fate;
  // Keys of `shard_fate` in order of arrival, so the oldest can be erased first; the two always
  // change together.
  std::deque<uint64_t> shard_order;
  std::optional<RgbPicture> last;
  rt::Notify changed;

  // The decoding thread and its queue.
  std::mutex dmu;
  std::condition_variable dcv;
  std::deque<AssembledPicture> dq;
  bool dstop = false;
  std::thread decoder;

  // `opts` is declared before `assembler` and so is initialised first; the assembler's settings
  // are read from the moved-in options, not from the emptied parameter.
  explicit Shared(SessionClientOptions o) : opts(std::move(o)), assembler(opts.assembler) {}

  // Locks `mu` itself, so call it without the lock. Only requests the channel accepted are
  // counted.
  void keyframe_request() {
    if (out.send(session::KeyframeRequest{}).ok()) {
      std::lock_guard lk(mu);
      ++video.keyframe_requests;
    }
  }

  // With `mu` held: pictures ready in order go to the decoder.
  void hand_on(std::vector<AssembledPicture>& ready) {
    if (ready.empty()) return;
    // Counted even with decoding off, when `wait_pictures` has no decoded count to go by.
    handed += ready.size();
    if (!opts.decode) return;
    {
      std::lock_guard lk(dmu);
      for (auto& p : ready) dq.push_back(std::move(p));
    }
    // Waking one thread is enough: the decoder is the only waiter and takes further pictures
    // without sleeping while the queue has some.
    dcv.notify_one();
  }

  // With `mu` held: whether `drop` loses this shard datagram.
  bool dropped_on_purpose(const std::vector<uint8_t>& d) {
    if (!opts.drop) return false;
    auto info = ShardInfo::read(d);
    if (!info) return false;  // the assembler counts it as malformed
    // The index fills the low 16 bits and the picture sits above it: picture 2, index 5 gives 2 *
    // 65536 + 5 = 131077.
    const uint64_t key = (static_cast<uint64_t>(info->picture) << 16) | info->index;
    // Only the first copy of a shard faces the drop decision. Later copies pass, and count as
    // redelivered if the first was lost, so a resend can repair a planned loss.
    auto [it, first] = shard_fate.try_emplace(key, false);
    if (!first) {
      if (it->second) ++video.redelivered;
      return false;
    }
    shard_order.push_back(key);
    // Keeps the memory bounded on long runs. A copy of a forgotten shard is treated as a first
    // copy again.
    while (shard_order.size() > kShardMemory) {
      shard_fate.erase(shard_order.front());
      shard_order.pop_front();
    }
    it = shard_fate.find(key);
    if (!opts.drop(*info)) return false;
    it->second = true;
    ++video.dropped;
    return true;
  }

  // The first byte picks the path: audio, video, or the count of other datagrams, where empty ones
  // land too. Waiters are woken after the lock is released, because their conditions take it.
  void take_datagram(const std::vector<uint8_t>& d) {
    std::vector<AssembledPicture> ready;
    {
      std::lock_guard lk(mu);
      if (!d.empty() && d[0] == AudioReceiver::kType) {
        audio.add(d);
      } else if (!d.empty() && d[0] == 1) {
        if (!dropped_on_purpose(d)) {
          ready = assembler.add(d, opts.clock->now());
          // Handing on happens under the same lock as assembling. The tick also releases pictures,
          // and without this the two could queue them out of order.
          hand_on(ready);
        }
      } else {
        ++video.other_datagrams;
      }
    }
    changed.notify_all();
  }

  // Takes one picture at a time, decodes it with neither lock held so that datagrams keep flowing
  // meanwhile, then publishes the result under `mu`.
  void decode_loop() {
    VideoDecoder dec;
    std::optional<mavu_proto::VideoCodec> running;
    for (;;) {
      AssembledPicture p;
      {
        std::unique_lock lk(dmu);
        dcv.wait(lk, [&] { return dstop || !dq.empty(); });
        // Stopping wins over waiting work: pictures still queued are discarded.
        if (dstop) return;
        p = std::move(dq.front());
        dq.pop_front();
      }
      mavu_proto::VideoCodec codec;
      {
        std::lock_guard lk(mu);
        codec = this->codec;
      }
      // A keyframe names its codec by its first parameter set; the pictures
      // after it keep that codec even when the stream format comes late.
      if (p.keyframe) {
        if (auto sniffed = VideoDecoder::sniff(p.bytes)) running = *sniffed;
      }
      // Once a keyframe has revealed a codec it overrides the one from the stream format, until a
      // later keyframe reveals another.
      if (running) codec = *running;
      // The assembler's times on the wall clock, which the host's capture
      // time is on.
      const auto started = opts.clock->now();
      const uint64_t started_us = mavu_proto::unix_us(opts.clock->wall_now());
      // Turns an instant of the steady clock into wall time by its distance from the decode start.
      // With a start of 1000000 us, a shard that came 2500 us earlier gets 997500. An instant that
      // isn't earlier, or lies further back than the wall clock's zero, gets the start itself.
      auto wall_of = [&](mavu_base::Clock::Instant at) {
        const auto ago = std::chrono::duration_cast<std::chrono::microseconds>(started - at).count();
        return ago > 0 && static_cast<uint64_t>(ago) < started_us ? started_us - static_cast<uint64_t>(ago) : started_us;
      };
      bool failed = false;
      std::optional<RgbPicture> pic;
      // A picture that fails to decode is counted and the loop goes on. A call that yields neither
      // a picture nor an error changes no counter.
      try {
        pic = dec.decode(p.bytes, codec);
      } catch (const mavu_base::Error&) {
        failed = true;
      }
      if (pic) {
        pic->picture = p.picture;
        pic->timestamp = p.timestamp;
        pic->keyframe = p.keyframe;
        pic->first_shard_us = wall_of(p.first_shard);
        pic->complete_us = wall_of(p.complete);
        pic->decode_start_us = started_us;
        pic->decoded_us = mavu_proto::unix_us(opts.clock->wall_now());
        // Runs on the decoder thread with no lock held, so it may call the client's getters. It
        // must not throw, as nothing on this thread would catch it. It finishes before the picture
        // is counted, so a test woken by `wait_pictures` finds its effects in place.
        if (opts.on_picture) opts.on_picture(*pic);
      }
      {
        std::lock_guard lk(mu);
        if (failed) {
          ++video.decode_errors;
        } else if (pic) {
          last = std::move(pic);
          ++video.decoded;
        }
      }
      // Comes after the block above because the request takes `mu` again.
      if (failed && opts.request_keyframes) keyframe_request();
      changed.notify_all();
    }
  }
};

namespace {

// A clean end of the stream and an error both finish the loop and set `control_ended`, so waiters
// needn't tell them apart. A frame that doesn't decode is only counted, and reading goes on with
// the next one.
awaitable<void> read_control(std::shared_ptr<SessionClient::Shared> s) {
  try {
    for (;;) {
      auto read = mavu_net::framing::recv_frame(s->rx);
      auto body = co_await std::move(read);
      if (!body) break;
      std::optional<HostMessage> m;
      try {
        auto d = mavu_proto::decode_tail<SessionMsg>(*body);
        m = HostMessage{std::move(d.msg), d.tail.get<mavu_proto::text::Text>()};
      } catch (const mavu_proto::DecodeError&) {
      }
      {
        std::lock_guard lk(s->mu);
        if (!m) {
          ++s->undecodable;
        } else {
          // The codec changes under the same lock that publishes the message, so whoever sees the
          // stream format in `messages` also sees its codec.
          if (auto* f = std::get_if<session::StreamFormat>(&m->msg)) s->codec = f->codec;
          s->messages.push_back(std::move(*m));
        }
      }
      s->changed.notify_all();
    }
  } catch (const mavu_base::Error&) {
  }
  {
    std::lock_guard lk(s->mu);
    s->control_ended = true;
  }
  s->changed.notify_all();
}

// Sends messages in the order they were queued, one finished write at a time. It ends when the
// channel closes or a write fails.
awaitable<void> write_control(std::shared_ptr<SessionClient::Shared> s, rt::mpsc::Receiver<SessionMsg> rx) {
  try {
    for (;;) {
      auto next = rx.recv();
      auto m = co_await std::move(next);
      if (!m) break;
      auto write = mavu_net::framing::send_msg(s->tx, *m);
      co_await std::move(write);
    }
  } catch (const mavu_base::Error&) {
  }
}

// Has no end condition of its own: it runs until the read throws or the task is aborted.
awaitable<void> read_datagrams(std::shared_ptr<SessionClient::Shared> s) {
  try {
    for (;;) {
      auto read = s->conn.read_datagram();
      auto d = co_await std::move(read);
      s->take_datagram(d);
    }
  } catch (const mavu_base::Error&) {
  }
}

// Resend requests and given-up pictures, every few milliseconds.
awaitable<void> tick(std::shared_ptr<SessionClient::Shared> s) {
  // Loops until the destructor aborts the task, even after the connection is gone.
  for (;;) {
    auto nap = rt::sleep(s->opts.clock, kTick);
    co_await std::move(nap);
    PictureAssembler::Due due;
    {
      std::lock_guard lk(s->mu);
      // Requests are collected under the lock but sent after it is released, so sending never
      // holds up the datagram reader.
      due = s->assembler.poll(s->opts.clock->now());
      s->hand_on(due.ready);
    }
    try {
      // A failed send skips the rest of this round's requests; the next tick polls the assembler
      // afresh.
      for (auto& r : due.requests) s->conn.send_datagram(r);
    } catch (const mavu_base::Error&) {
    }
    if (due.keyframe_wanted && s->opts.request_keyframes) s->keyframe_request();
    if (!due.requests.empty() || due.keyframe_wanted) s->changed.notify_all();
  }
}

}  // namespace

SessionClient::SessionClient(std::shared_ptr<Shared> s) : s_(std::move(s)) {}

// Moves the control streams out of the controller, which must have opened them before; from then
// on this client reads and writes them.
std::unique_ptr<SessionClient> SessionClient::start(TestController& ctl, SessionClientOptions options) {
  auto [tx, rx] = ctl.take_control();
  return start(ctl.connection(), std::move(tx), std::move(rx), std::move(options));
}

// The connection, streams and channel are put in place before the thread and tasks start, since
// those use them at once.
std::unique_ptr<SessionClient> SessionClient::start(quic::Connection conn, quic::SendStream tx, quic::RecvStream rx,
                                                    SessionClientOptions options) {
  auto s = std::make_shared<Shared>(std::move(options));
  s->conn = std::move(conn);
  s->tx = std::move(tx);
  s->rx = std::move(rx);
  auto [out, out_rx] = rt::mpsc::unbounded_channel<SessionMsg>();
  s->out = std::move(out);
  std::unique_ptr<SessionClient> c(new SessionClient(s));
  if (s->opts.decode) {
    // A raw pointer is enough because the destructor joins the thread while the client still owns
    // the shared state.
    Shared* raw = s.get();
    s->decoder = std::thread([raw] { raw->decode_loop(); });
  }
  c->tasks_.emplace_back(rt::spawn(read_control(s)));
  c->tasks_.emplace_back(rt::spawn(write_control(s, std::move(out_rx))));
  c->tasks_.emplace_back(rt::spawn(read_datagrams(s)));
  c->tasks_.emplace_back(rt::spawn(tick(s)));
  return c;
}

// Tasks are dropped before the decoder is stopped. `dstop` is set under `dmu`: otherwise the
// decoder could test it, miss the wake-up and sleep on, and the join would hang.
SessionClient::~SessionClient() {
  tasks_.clear();  // aborts them; they hold the shared state until they end
  if (s_->decoder.joinable()) {
    {
      std::lock_guard lk(s_->dmu);
      s_->dstop = true;
    }
    s_->dcv.notify_one();
    s_->decoder.join();
  }
}

// Only queues the message, and a failed send is ignored, so a test learns of a broken control
// stream from `wait_control_end`, not from here.
void SessionClient::send(SessionMsg msg) { (void)s_->out.send(std::move(msg)); }

void SessionClient::mouse_move(double x, double y) {
  auto to_wire = [](double v) {
    // Maps 0 to 1 onto the full 16-bit range, rounding halves up: 0.5 becomes 32768. Values
    // outside are clamped, so 1.2 becomes 65535.
    return static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, 1.0) * 65535.0));
  };
  input(mavu_proto::input::MoveAbsolute{to_wire(x), to_wire(y)});
}

void SessionClient::mouse_button(mavu_proto::PointerButton button, bool down) {
  input(mavu_proto::input::Button{button, down});
}

void SessionClient::click(mavu_proto::PointerButton button) {
  mouse_button(button, true);
  mouse_button(button, false);
}

void SessionClient::key(uint16_t scan_code, bool down, bool extended) {
  input(mavu_proto::input::Key{scan_code, extended, down});
}

void SessionClient::tap(uint16_t scan_code, bool extended) {
  key(scan_code, true, extended);
  key(scan_code, false, extended);
}

void SessionClient::keyframe_request() { s_->keyframe_request(); }

void SessionClient::options(bool hevc, mavu_proto::quality::Quality quality, bool audio) {
  send(session::Codecs{hevc});
  send(session::Quality{quality});
  send(session::Audio{audio});
}

void SessionClient::close(std::string reason) { send(session::Close{std::move(reason)}); }

std::vector<HostMessage> SessionClient::messages() const {
  std::lock_guard lk(s_->mu);
  return s_->messages;
}

// The predicate is called without `mu` held, since the ones here lock it themselves.
awaitable<void> SessionClient::wait_until(std::function<bool()> pred) {
  // The deadline is fixed once, so frequent wake-ups can't stretch the limit. It runs on the real
  // steady clock, even when the options carry a different clock.
  auto deadline = std::chrono::steady_clock::now() + s_->opts.limit;
  for (;;) {
    // Tested before the time left, so a condition that comes true right at the deadline still
    // counts.
    if (pred()) co_return;
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) throw rt::TimedOut();
    // A change between the check and this wait keeps its wake-up (notify_all).
    auto wait = rt::timeout(left, rt::on::notified(s_->changed));
    // A timeout here only ends the nap; the loop tests the condition a last time before it throws.
    try {
      co_await std::move(wait);
    } catch (const rt::TimedOut&) {
    }
  }
}

// Searches the stored messages from index `from`, so one that came before the call is found too;
// pass the current count to accept only new ones. `match` runs with `mu` held and must not call
// the client's getters.
awaitable<HostMessage> SessionClient::wait_message(std::function<bool(const HostMessage&)> match, size_t from) {
  std::optional<HostMessage> found;
  auto look = [&] {
    std::lock_guard lk(s_->mu);
    for (size_t i = from; i < s_->messages.size(); ++i)
      if (match(s_->messages[i])) {
        found = s_->messages[i];
        return true;
      }
    return false;
  };
  auto wait = wait_until(look);
  co_await std::move(wait);
  co_return std::move(*found);
}

awaitable<void> SessionClient::wait_pictures(uint64_t n) {
  auto enough = [this, n] {
    std::lock_guard lk(s_->mu);
    // Without decoding no picture is ever counted as decoded, so assembled ones are counted
    // instead. Both are totals since the start, not since this call.
    return (s_->opts.decode ? s_->video.decoded : s_->handed) >= n;
  };
  auto wait = wait_until(enough);
  co_await std::move(wait);
}

awaitable<void> SessionClient::wait_audio(uint64_t packets) {
  auto enough = [this, packets] {
    std::lock_guard lk(s_->mu);
    return s_->audio.counts().packets >= packets;
  };
  auto wait = wait_until(enough);
  co_await std::move(wait);
}

awaitable<void> SessionClient::wait_control_end() {
  auto ended = [this] {
    std::lock_guard lk(s_->mu);
    return s_->control_ended;
  };
  auto wait = wait_until(ended);
  co_await std::move(wait);
}

std::optional<RgbPicture> SessionClient::last_picture() const {
  std::lock_guard lk(s_->mu);
  return s_->last;
}

VideoCounts SessionClient::video() const {
  std::lock_guard lk(s_->mu);
  VideoCounts v = s_->video;
  // The assembler keeps its own counts; joining them under one lock gives a snapshot in which the
  // numbers belong together.
  v.assembly = s_->assembler.counts();
  return v;
}

AudioCounts SessionClient::audio() const {
  std::lock_guard lk(s_->mu);
  return s_->audio.counts();
}

std::vector<float> SessionClient::recent_audio() const {
  std::lock_guard lk(s_->mu);
  return s_->audio.recent();
}

bool SessionClient::control_ended() const {
  std::lock_guard lk(s_->mu);
  return s_->control_ended;
}

uint64_t SessionClient::undecodable_messages() const {
  std::lock_guard lk(s_->mu);
  return s_->undecodable;
}

mavu_proto::VideoCodec SessionClient::codec() const {
  std::lock_guard lk(s_->mu);
  return s_->codec;
}

MAVU_GCC_IGNORE_END

}  // namespace mavu_testing

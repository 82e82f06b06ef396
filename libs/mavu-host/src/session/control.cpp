// The session's outgoing queue and the tasks between it, the session loop and
// the control stream.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "mavu_host/session.hpp"
#include "mavu_net/framing.hpp"
#include "mavu_proto/codec.hpp"

namespace mavu_host::session {

namespace quic = mavu_net::quic;
namespace txt = mavu_proto::text;
namespace ps = mavu_proto::session;

namespace {
// Moves control messages between the session loop and the control stream. Outgoing messages enter
// an unbounded queue through Out, with an optional Text as a tail, and write_control encodes them
// in order and writes them as frames. Incoming frames are decoded by read_control, stamped with
// the wall clock and passed to the loop. FrameIn and FrameOut keep the QUIC streams out of both
// tasks, and forward_notices feeds one queue into another. The tasks end when either of their
// sides is gone.
std::optional<std::string> english(const std::optional<Text>& t) {
  if (!t) return std::nullopt;
  return txt::render(*t, txt::Lang::English);
}
}  // namespace

// ------------------------------------------------------------------- Out

std::pair<Out, rt::mpsc::Receiver<OutItem>> Out::channel() {
  // With no bound on the queue, a sender does not wait for the stream; a slow peer shows as a
  // longer queue.
  auto [tx, rx] = rt::mpsc::unbounded_channel<OutItem>();
  return {Out(std::move(tx)), std::move(rx)};
}

bool Out::send(SessionMsg msg) const { return send_tail(std::move(msg), std::nullopt); }

bool Out::send_tail(SessionMsg msg, std::optional<Text> tail) const {
  // True means queued, not written. False means the receiving side is gone, as after write_control
  // has ended.
  return tx_.send(OutItem{std::move(msg), std::move(tail)}).ok();
}

bool Out::close(std::optional<Text> reason) const {
  // The reason travels twice, in English inside the message and as a Text in the tail, so it must
  // be rendered before it is moved. This queues a message and closes neither queue nor stream.
  ps::Close c{english(reason).value_or(std::string())};
  return send_tail(SessionMsg{std::move(c)}, std::move(reason));
}

bool Out::virtual_display_state(bool supported, std::uint8_t count, std::optional<Text> reason) const {
  ps::VirtualDisplayState m{supported, count, kMaxVirtual, english(reason)};
  return send_tail(SessionMsg{std::move(m)}, std::move(reason));
}

bool Out::view_only_state(bool view_only, std::optional<Text> reason) const {
  ps::ViewOnlyState m{view_only, english(reason)};
  return send_tail(SessionMsg{std::move(m)}, std::move(reason));
}

bool Out::privacy_off(std::optional<Text> reason) const {
  // The state is fixed to false: this reports the screen going off, not on.
  ps::PrivacyScreenState m{false, english(reason)};
  return send_tail(SessionMsg{std::move(m)}, std::move(reason));
}

// ------------------------------------------------------ stream adapters

namespace {
class QuicIn final : public FrameIn {
 public:
  explicit QuicIn(quic::RecvStream rx) : rx_(std::move(rx)) {}
  rt::awaitable<std::optional<Bytes>> next() override { co_return co_await mavu_net::framing::recv_frame(rx_); }

 private:
  quic::RecvStream rx_;
};

class QuicOut final : public FrameOut {
 public:
  explicit QuicOut(quic::SendStream tx) : tx_(std::move(tx)) {}
  // Errors are left to escape, because write_control learns from them that the stream has failed.
  rt::awaitable<void> write(std::span<const std::uint8_t> frame) override {
    co_await mavu_net::framing::send_frame(tx_, frame);
  }
  void finish() override {
    // write_control also calls this after a failed write, when the stream may refuse to finish.
    try {
      tx_.finish();
    } catch (const std::exception&) {
    }
  }
  // Drops both the result of stopped and a mavu_base::Error, so a normal return does not say which
  // of the two ended the wait.
  rt::awaitable<void> acknowledged() override {
    try {
      (void)co_await tx_.stopped();
    } catch (const mavu_base::Error&) {
    }
  }

 private:
  quic::SendStream tx_;
};
}  // namespace

std::unique_ptr<FrameIn> frames_in(quic::RecvStream rx) { return std::make_unique<QuicIn>(std::move(rx)); }
std::unique_ptr<FrameOut> frames_out(quic::SendStream tx) { return std::make_unique<QuicOut>(std::move(tx)); }

std::uint64_t wall_micros() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
  // time.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

// ------------------------------------------------------------ the tasks

rt::awaitable<void> read_control(std::unique_ptr<FrameIn> in, rt::mpsc::UnboundedSender<Stamped> tx) {
  for (;;) {
    std::optional<SessionMsg> msg;
    try {
      auto body = co_await in->next();
      if (!body) break;
      // The tail (a Text behind a close, for one) is not the loop's business.
      msg = mavu_proto::decode_tail<SessionMsg>(*body).msg;
    } catch (const std::exception&) {
      break;  // a broken or hostile frame ends the control flow, silently
    }
    // The stamp is this computer's time after decoding, not a time sent by the peer.
    if (!tx.send(Stamped{wall_micros(), std::move(*msg)}).ok()) break;
  }
}

// Returns true when the queue came to its end with its items written, false when encoding or
// writing failed.
rt::awaitable<bool> write_control(std::unique_ptr<FrameOut> out, rt::mpsc::Receiver<OutItem> rx) {
  bool drained = false;
  for (;;) {
    auto item = co_await rx.recv();
    if (!item) {
      drained = true;
      break;
    }
    bool failed = false;
    try {
      Bytes frame = item->second ? mavu_proto::encode_with(item->first, *item->second)
                                 : mavu_proto::encode(item->first);
      co_await out->write(frame);
    } catch (const std::exception&) {
      failed = true;
    }
    if (failed) break;
  }
  out->finish();
  // A coroutine's parameters live as long as its frame, so the receiver is closed and destroyed
  // here instead of at some later point.
  rx.close();
  { auto gone = std::move(rx); }  // later sends fail
  co_return drained;
}

rt::awaitable<void> forward_notices(rt::mpsc::Receiver<OutItem> rx, Out out) {
  for (;;) {
    auto item = co_await rx.recv();
    if (!item) break;
    // The tail moves along with its message, so write_control at the far end can still encode
    // both.
    if (!out.send_tail(std::move(item->first), std::move(item->second))) break;
  }
}

// --------------------------------------------------------------- spread

std::string spread_ms(std::vector<std::uint32_t>& samples) {
  // Sorts the caller's vector in place; its original order is lost.
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  const std::size_t m = n ? n - 1 : 0;
  auto at = [&](double q) -> std::uint32_t {
    if (n == 0) return 0;
    // Picks the nearest existing sample and does not interpolate. With 1000, 2000, 3000 and 4000
    // us, the median index 1.5 rounds to 2, and the result is "3.0/4.0/4.0". No samples give
    // zeros.
    auto i = static_cast<std::size_t>(std::round(static_cast<double>(m) * q));  // halves away from zero
    return samples[std::min(i, m)];
  };
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.1f/%.1f/%.1f", static_cast<double>(static_cast<float>(at(0.5)) / 1000.0f),
                static_cast<double>(static_cast<float>(at(0.95)) / 1000.0f),
                static_cast<double>(static_cast<float>(n ? samples[m] : 0) / 1000.0f));
  return buf;
}

}  // namespace mavu_host::session

// Sign-in: connect, challenge, signed hello, welcome.
#include "mavu_base/gcc_warnings.hpp"
// g++ 12 pairs the operator delete of Asio's coroutine frames with the
// aligned_alloc it inlines from their operator new, a false positive; the
// region starts before the includes, whose coroutines it covers too.
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")

#include <fmt/format.h>

#include "mavu_rt/select.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_proto/device_id.hpp"
#include "signal_impl.hpp"
#include "ws.hpp"

namespace mavu_net::signal {

namespace rt = mavu_rt;
using mavu_base::Error;
using rt::awaitable;

// Signs a device in over a fresh WebSocket: connect, take the server's challenge, sign its nonce
// together with the public key, send the hello, and read the welcome or the refusal. The
// connection is split into a writing and a reading half that share one WsCore, and a successful
// sign_in hands both on inside SignedIn. The order is fixed, since the signature needs the nonce.
// Each step that waits on the network has its own time limit, and a failure leaves as an
// exception.
awaitable<void> WsSink::write_text(std::string text) {
  auto core = core_;
  auto work = core->write_text(std::move(text));
  co_await std::move(work);
}

awaitable<void> WsSink::close() {
  // The copy in the coroutine frame keeps the core alive should this object be destroyed during
  // the wait; write_text() and next() do the same with what they use.
  auto core = core_;
  auto work = core->close();
  co_await std::move(work);
}

// frames_ reads core_, not the moved-from parameter, so core_ has to be declared first.
WsStream::WsStream(std::shared_ptr<WsCore> core)
    : core_(std::move(core)),
      frames_(std::make_shared<rt::mpsc::Receiver<WsFrame>>(core_->start_reading())) {}

awaitable<WsFrame> WsStream::next() {
  auto frames = frames_;
  std::optional<WsFrame> f = co_await frames->recv();
  // A closed queue shows as an end frame without data, so the caller need not handle a missing
  // frame.
  co_return f ? std::move(*f) : WsFrame{WsFrame::Kind::end, {}, std::nullopt};
}

std::string debug_close(const std::optional<CloseFrame>& f) {
  if (!f) return "None";
  return fmt::format("Some(CloseFrame {{ code: {}, reason: {:?} }})", f->code, f->reason);
}

std::string debug_server_msg(const mavu_proto::ServerMsg& m) {
  return fmt::format("{}({})", mavu_proto::variant_name(m), mavu_proto::write_server_msg(m));
}

awaitable<mavu_proto::ServerMsg> wait_message(WsStream& stream, std::string word, Duration limit) {
  // Fixed once before the loop, so skipped frames do not stretch the wait: with a 10 s limit, a
  // ping frame after 6 s leaves 4 s.
  const Instant deadline = rt::current_clock()->now() + limit;
  for (;;) {
    auto selecting = rt::select_biased(rt::on::recv(stream.frames()), rt::on::sleep_until(deadline));
    auto r = co_await std::move(selecting);
    if (r.index() == 1) throw Error(fmt::format("server sent no {} in {}", word, debug_duration(limit)));
    std::optional<WsFrame> f = std::move(std::get<0>(r));
    if (!f) throw Error("server closed");
    switch (f->kind) {
      case WsFrame::Kind::text:
        co_return mavu_proto::read_server_msg(f->data);
      case WsFrame::Kind::close:
        throw Error(fmt::format("server closed: {}", debug_close(f->close)));
      case WsFrame::Kind::end:
        if (f->data.rfind(kReadErrorMark, 0) == 0) throw Error(f->data.substr(kReadErrorMark.size()));
        throw Error("server closed");
      default:
        break;  // binary, ping, pong: read and ignored
    }
  }
}

// The longest wait is about the sum of the limits: with 10 s to connect, 15 s for each of the two
// server messages and 5 s to send, 45 s.
awaitable<SignedIn> sign_in(std::string url, mavu_crypto::Identity id, Hello hello, SignalTimings timings,
                            uint64_t hedge, std::optional<Way> avoid, SignalSettings settings) {
  WsConnected conn;
  try {
    auto connecting = connect_ws(url, std::move(avoid), settings);
    auto limited = rt::timeout(settings.connect_limit, std::move(connecting));
    conn = co_await std::move(limited);
  } catch (const rt::TimedOut&) {
    throw Error("signalling connect timeout");
  } catch (Error& e) {
    // Adds the url to the error in flight, and the bare throw passes that same object on.
    e.context(fmt::format("connect {}", url));
    throw;
  }
  auto sink = std::make_shared<WsSink>(conn.conn);
  auto stream = std::make_shared<WsStream>(conn.conn);
  // Leaves the two halves as the only owners held here; conn itself is still needed for way, via
  // and ipv6.
  conn.conn.reset();

  auto waiting = wait_message(*stream, "challenge", timings.replacement_wait);
  mavu_proto::ServerMsg first = co_await std::move(waiting);
  const auto* challenge = std::get_if<mavu_proto::server_msg::Challenge>(&first);
  if (!challenge) throw Error("expected challenge");
  std::vector<uint8_t> nonce;
  try {
    nonce = decode_hex(challenge->nonce);
  } catch (Error& e) {
    e.context("bad nonce");
    throw;
  }

  mavu_proto::client_msg::Hello msg;
  msg.version = 2;
  msg.name = std::move(hello.name);
  msg.platform = hello.platform;
  msg.candidates = std::move(hello.candidates);
  msg.pubkey = id.public_key();
  // The signature covers this nonce and the same key that goes out as pubkey, which binds it to
  // this challenge.
  const auto transcript = mavu_proto::hello_transcript(nonce, id.public_key());
  const auto sig = id.sign(mavu_crypto::ByteView(transcript.data(), transcript.size()));
  msg.sig.assign(sig.begin(), sig.end());
  msg.hedge = hedge;
  msg.app_version = app_version();
  std::string text = mavu_proto::write_client_msg(mavu_proto::ClientMsg(std::move(msg)));
  try {
    auto writing = sink->write_text(std::move(text));
    auto limited = rt::timeout(timings.send_limit, std::move(writing));
    co_await std::move(limited);
  } catch (const rt::TimedOut&) {
    throw Error(fmt::format("hello not sent in {}", debug_duration(timings.send_limit)));
  }

  auto answering = wait_message(*stream, "welcome", timings.replacement_wait);
  mavu_proto::ServerMsg answer = co_await std::move(answering);
  if (auto* w = std::get_if<mavu_proto::server_msg::Welcome>(&answer)) {
    SignedIn s;
    s.sink = std::move(sink);
    s.stream = std::move(stream);
    s.way = std::move(conn.way);
    s.path.route = conn.via.proxy() ? "proxy" : conn.via.direct() ? "direct" : "system";
    s.path.ipv6 = conn.via.proxy() ? false : conn.ipv6;
    s.device_id = w->device_id;
    s.observed_ip = w->observed_ip;
    s.stun = w->stun;
    s.trickle = w->trickle;
    s.hedge = w->hedge;
    s.presence = w->presence;
    co_return s;
  }
  // A refusal passes on its code, message, minimum version and update link; any other answer is
  // named in the error below.
  if (auto* e = std::get_if<mavu_proto::server_msg::Error>(&answer))
    throw Refused::with_update(e->code, e->message, e->min_version, e->update_url).error();
  throw Error(fmt::format("unexpected server message: {}", debug_server_msg(answer)));
}

}  // namespace mavu_net::signal

MAVU_GCC_IGNORE_END

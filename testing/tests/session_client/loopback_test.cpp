// The session client over real QUIC on loopback, against a bare stand-in for
// the host: control messages both ways, pictures withheld in part so that
// only resend requests complete them, keyframes on request, sound.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "mavu_base/log_setup.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_crypto/identity.hpp"
#include "mavu_host/audio.hpp"
#include "mavu_media/audio.hpp"
#include "mavu_net/framing.hpp"
#include "mavu_net/node.hpp"
#include "mavu_net/video.hpp"
#include "mavu_testing/session_client.hpp"
#include "mavu_testing/test_controller.hpp"
#include "pictures.hpp"

namespace mavu_testing {
namespace {

namespace rt = mavu_rt;
namespace quic = mavu_net::quic;
namespace session = mavu_proto::session;
namespace video = mavu_net::video;
using mavu_proto::SessionMsg;

struct FakeHost {
  quic::Connection conn;
  quic::SendStream tx;
  quic::RecvStream rx;
  std::mutex mu;
  video::SentFrames store;
  uint32_t next_picture = 0;
  std::vector<SessionMsg> received;
  uint64_t resend_requests = 0;

  // Sends a picture with some of its data shards held back: only a resend
  // request brings them.
  void send_picture(const std::vector<uint8_t>& bytes, bool keyframe) {
    std::vector<video::SharedBytes> d;
    uint32_t n;
    {
      std::lock_guard lk(mu);
      n = next_picture++;
      video::Packetizer p{keyframe ? 0.2f : 0.05f};
      d = p.packetize(n, 1000 + n, keyframe ? video::kFlagKeyframe : 0, bytes, 300);
      store.push(n, d);
    }
    // One data shard more than there are recovery shards: a picture of
    // more shards than that always lacks one.
    auto info = ShardInfo::read(*d[0]);
    size_t held = std::min<size_t>(info->data_count, info->recovery_count + 1u);
    for (size_t i = held; i < d.size(); ++i) conn.send_datagram(*d[i]);
  }
  size_t count_of(size_t variant) {
    std::lock_guard lk(mu);
    return static_cast<size_t>(std::count_if(received.begin(), received.end(), [&](auto& m) { return m.index() == variant; }));
  }
};

rt::awaitable<void> answer_resends(std::shared_ptr<FakeHost> h) {
  try {
    for (;;) {
      auto read = h->conn.read_datagram();
      auto d = co_await std::move(read);
      auto r = video::ResendRequest::parse(d);
      if (!r) continue;
      std::vector<video::SharedBytes> again;
      {
        std::lock_guard lk(h->mu);
        ++h->resend_requests;
        again = h->store.answer(r->picture, r->indices);
      }
      for (auto& x : again) h->conn.send_datagram(*x);
    }
  } catch (const mavu_base::Error&) {
  }
}

rt::awaitable<void> read_control(std::shared_ptr<FakeHost> h) {
  try {
    for (;;) {
      auto read = mavu_net::framing::recv_msg<SessionMsg>(h->rx);
      auto m = co_await std::move(read);
      if (!m) break;
      std::lock_guard lk(h->mu);
      h->received.push_back(std::move(*m));
    }
  } catch (const mavu_base::Error&) {
  }
}

rt::awaitable<std::optional<quic::Connection>> accept_one(std::shared_ptr<mavu_net::node::Node> node) {
  auto a = node->endpoint()->accept();
  auto c = co_await std::move(a);
  // As the agent does once the controller has authenticated.
  if (c) c->mark_authenticated();
  co_return c;
}

TEST(SessionClientLoopback, MessagesPicturesResendsKeyframesInputAndSound) {
  mavu_base::log::Capture logs{"info"};
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 3, .max_blocking_threads = 4, .name = "client-test"}};
  const int kPictures = 6;
  auto stream = encode(false, kPictures);
  auto late_keyframe = encode(false, 1, kPictures - 1);  // the last pattern again, as a keyframe
  ASSERT_EQ(stream.size(), static_cast<size_t>(kPictures));
  auto h = std::make_shared<FakeHost>();
  std::unique_ptr<TestController> ctl;
  std::unique_ptr<SessionClient> client;
  std::shared_ptr<mavu_net::node::Node> node;
  std::vector<rt::TaskGuard> tasks;
  std::atomic<uint64_t> seen_by_callback{0};

  // Lists are built out here: g++ 12 cannot hold their arrays in a coroutine.
  const std::string proto = "mavu-p2p/15";
  const std::vector<mavu_crypto::Bytes> alpn = {mavu_crypto::Bytes(proto.begin(), proto.end())};
  const std::vector<uint8_t> opening = {7};
  const std::vector<SessionMsg> want = {
      session::Input{mavu_proto::input::MoveAbsolute{32768, 16384}},
      session::Input{mavu_proto::input::Key{0x1E, false, true}},
      session::Input{mavu_proto::input::Text{"hi"}},
      session::Codecs{true},
      session::Quality{{720, 30, 0}},
      session::Audio{true},
      session::Close{"done"},
  };

  auto body = [&]() -> rt::awaitable<void> {
    auto id = std::make_shared<mavu_crypto::Identity>(mavu_crypto::Identity::generate());
    node = mavu_net::node::Node::create(id, 0, alpn, mavu_base::Env::table({}));
    auto accepting = rt::spawn(accept_one(node));
    ControllerOptions opts;
    opts.limit = 20s;
    auto connecting = TestController::connect(mavu_net::SocketAddr::v4({127, 0, 0, 1}, node->port()), opts);
    ctl = co_await std::move(connecting);
    auto accepted = accepting.join();
    auto conn = co_await std::move(accepted);
    EXPECT_TRUE(conn);
    if (!conn) co_return;
    h->conn = *conn;
    co_await ctl->open_control();
    co_await ctl->send_frame(opening);  // a stream shows at the peer with its first bytes
    auto incoming = h->conn.accept_bi();
    auto pair = co_await std::move(incoming);
    h->tx = std::move(pair.first);
    h->rx = std::move(pair.second);
    auto first = mavu_net::framing::recv_frame(h->rx, std::chrono::steady_clock::duration(5s));
    auto got = co_await std::move(first);
    EXPECT_EQ(got, std::optional<mavu_proto::Bytes>(opening));

    SessionClientOptions copts;
    copts.on_picture = [&](const RgbPicture&) { ++seen_by_callback; };
    client = SessionClient::start(*ctl, copts);
    tasks.emplace_back(rt::spawn(answer_resends(h)));
    tasks.emplace_back(rt::spawn(read_control(h)));

    // Host to controller, a Text tail included.
    // The messages outlive the sends, which read them when awaited.
    const SessionMsg format = session::StreamFormat{mavu_proto::VideoCodec::H264, W, H, 30};
    const SessionMsg view_state = session::ViewOnlyState{true, "View only"};
    const mavu_proto::text::Text forced("host-view-only-forced");
    auto send_format = mavu_net::framing::send_msg(h->tx, format);
    co_await std::move(send_format);
    auto send_state = mavu_net::framing::send_text(h->tx, view_state, forced);
    co_await std::move(send_state);
    auto fmt_wait = client->wait_for<session::StreamFormat>();
    auto fmt = co_await std::move(fmt_wait);
    EXPECT_EQ(fmt.width, W);
    auto state_wait = client->wait_message([](const HostMessage& m) { return m.msg.index() == 33; });
    auto state = co_await std::move(state_wait);
    EXPECT_EQ(state.text.value_or(mavu_proto::text::Text()).key, std::string("host-view-only-forced"));

    // Pictures: every one lacks shards the recovery shards cannot make up.
    for (int n = 0; n < kPictures; ++n) h->send_picture(stream[n], n == 0);
    // Until the last pattern is on screen; a picture lost beyond asking is
    // made good by a keyframe, as the host does on request.
    size_t keyframes_answered = 0;
    for (int i = 0; i < 1000; ++i) {
      auto pic = client->last_picture();
      if (pic && pic->picture + 1 >= static_cast<uint32_t>(kPictures) && client->video().decoded >= 1) break;
      if (h->count_of(6) > keyframes_answered) {
        ++keyframes_answered;
        h->send_picture(late_keyframe[0], true);
      }
      auto nap = rt::sleep(10ms);
      co_await std::move(nap);
    }
    auto pic = client->last_picture();
    {
      auto c = client->video();
      EXPECT_TRUE(pic) << "datagrams " << c.assembly.datagrams << " malformed " << c.assembly.malformed << " pictures "
                       << c.assembly.pictures << " abandoned " << c.assembly.abandoned << " skipped " << c.assembly.skipped
                       << " asked " << c.assembly.resend_requests << " decoded " << c.decoded << " errors "
                       << c.decode_errors << " other " << c.other_datagrams << " host answered " << h->resend_requests << " dropped " << h->conn.stats().datagrams_dropped
                       << " max " << h->conn.max_datagram_size().value_or(0) << " sent " << h->next_picture;
    }
    if (!pic) co_return;
    expect_painted(*pic, kPictures - 1, "last picture");
    auto v = client->video();
    EXPECT_GT(v.assembly.resend_requests, 0u);
    EXPECT_GT(h->resend_requests, 0u);
    EXPECT_EQ(v.decode_errors, 0u);
    EXPECT_GE(pic->decoded_us, pic->timestamp);
    EXPECT_GE(seen_by_callback.load(), v.decoded);  // the callback runs before the count

    // Sound: packets 10 and 11 never sent; more go out until enough arrived.
    {
      mavu_media::audio::Encoder enc(96'000);
      std::vector<float> silence(mavu_media::audio::kFrameValues, 0.0f);
      for (uint32_t seq = 0; seq < 2000 && client->audio().packets < 30; ++seq) {
        if (seq == 10 || seq == 11) continue;
        auto packet = enc.encode(silence);
        h->conn.send_datagram(mavu_host::hub::imp::audio_datagram(seq, 1, packet));
        if (seq % 20 == 19) {
          auto nap = rt::sleep(10ms);
          co_await std::move(nap);
        }
      }
      auto wait_sound = client->wait_audio(30);
      co_await std::move(wait_sound);
      EXPECT_GE(client->audio().missing, 2u);
      EXPECT_EQ(client->audio().decode_errors, 0u);
    }

    // Controller to host, in order.
    client->mouse_move(0.5, 0.25);
    client->key(0x1E, true);
    client->type_text("hi");
    client->options(true, mavu_proto::quality::Quality{720, 30, 0}, true);
    client->close("done");
    for (int i = 0; i < 500 && h->count_of(9) == 0; ++i) {
      auto nap = rt::sleep(10ms);
      co_await std::move(nap);
    }
    std::vector<SessionMsg> seen;
    {
      std::lock_guard lk(h->mu);
      for (auto& m : h->received)
        if (m.index() != 6) seen.push_back(m);  // keyframe requests come whenever a picture is lost
    }
    EXPECT_EQ(seen, want);

    // The host ends the control stream: the client sees it.
    h->tx.finish();
    auto ended = client->wait_control_end();
    co_await std::move(ended);
    EXPECT_TRUE(client->control_ended());
  };
  runtime.block_on(rt::timeout(90s, body()));
  runtime.block_on([&]() -> rt::awaitable<void> {
    client.reset();
    tasks.clear();
    if (ctl) ctl->close();
    if (node) {
      auto down = node->shutdown();
      co_await std::move(down);
    }
  }());
}

}  // namespace
}  // namespace mavu_testing

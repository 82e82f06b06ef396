// Audio listeners on a fake capture that numbers its packets from 0.
#include <gtest/gtest.h>

#include <mutex>

#include "mavu_base/log_setup.hpp"
#include "mavu_host/audio.hpp"

namespace {

namespace imp = mavu_host::hub::imp;
namespace quic = mavu_net::quic;
using Bytes = std::vector<std::uint8_t>;

class FakeConn final : public mavu_host::session::DatagramConn {
 public:
  // Reports 1 MiB free no matter how much was sent, so a full send buffer plays no part in these
  // tests.
  std::size_t datagram_send_buffer_space() const override { return 1 << 20; }
  void send_datagram(std::span<const std::uint8_t> d) override {
    if (closed) throw quic::DatagramError(quic::DatagramError::Kind::ConnectionLost, "connection lost");
    // The span only borrows its bytes, so they are copied to stay readable after the call.
    got.emplace_back(d.begin(), d.end());
  }
  bool closed = false;
  std::vector<Bytes> got;
};

// The capture: packets are pushed by the test through `emit`.
struct Captures {
  // The sequence lives with the running capture, so each start begins again at 0.
  struct Live {
    imp::AudioPackets packets;
    std::uint32_t sequence = 0;
  };
  std::mutex mu;
  std::shared_ptr<Live> live;
  int started = 0, stopped = 0;
  int bitrate = 0;

  imp::AudioStart starter() {
    // The lambda and its handles keep a raw pointer to this object, so it must outlive every Audio
    // that uses them.
    return [this](std::int32_t br, imp::AudioPackets p) -> std::unique_ptr<imp::AudioCapture> {
      struct Handle : imp::AudioCapture {
        Captures* c;
        // Destroying the handle is what stops the capture; after that emit() fails its assertion
        // until the next start.
        ~Handle() override {
          std::lock_guard lk(c->mu);
          c->live.reset();
          ++c->stopped;
        }
      };
      std::lock_guard lk(mu);
      live = std::make_shared<Live>();
      live->packets = std::move(p);
      ++started;
      bitrate = br;
      auto h = std::make_unique<Handle>();
      h->c = this;
      return h;
    };
  }
  // The lock covers only the copy of `live`. If the callback ended up destroying the handle, whose
  // destructor takes the same mutex, holding it here would deadlock; the copy also keeps the
  // callback alive during the call.
  void emit(Bytes opus) {
    std::shared_ptr<Live> l;
    {
      std::lock_guard lk(mu);
      l = live;
    }
    ASSERT_TRUE(l);
    l->packets(opus, l->sequence++);
  }
};

// Reads bytes 1 to 4, lowest first: 4, 3, 2, 1 gives 0x01020304. The top byte is widened to
// unsigned before the shift because a byte promotes to signed int, where bit 31 is the sign.
std::uint32_t sequence_of(const Bytes& d) {
  return d[1] | d[2] << 8 | d[3] << 16 | static_cast<std::uint32_t>(d[4]) << 24;
}

class AudioTest : public ::testing::Test {
 protected:
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  Captures captures;
  // Declared last so that it is destroyed first, while the Captures that its handle points to
  // still exists.
  imp::Audio audio{captures.starter(), clock};
};

TEST(AudioDatagram, Layout) {
  const Bytes opus = {9, 8, 7};
  const auto d = imp::audio_datagram(0x01020304, 0x1122334455667788ull, opus);
  // One leading byte, four of sequence and eight of time, both lowest byte first, then the payload
  // unchanged: 16 bytes here.
  EXPECT_EQ(d, (Bytes{0xA1, 4, 3, 2, 1, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 9, 8, 7}));
}

TEST_F(AudioTest, ListenersShareOneCaptureAndItsSequence) {
  mavu_base::log::Capture logs("info");
  // The extra 5 microseconds would vanish if the timestamp were cut to milliseconds anywhere on
  // the way.
  clock->set_wall(mavu_base::Clock::WallTime(std::chrono::seconds(1'700'000'000) + std::chrono::microseconds(5)));
  auto c1 = std::make_shared<FakeConn>();
  auto c2 = std::make_shared<FakeConn>();
  auto l1 = imp::AudioListener::start(audio, c1);
  EXPECT_EQ(captures.started, 1);
  EXPECT_EQ(captures.bitrate, 96'000);
  EXPECT_TRUE(audio.capturing());
  captures.emit({1});
  auto l2 = imp::AudioListener::start(audio, c2);
  EXPECT_EQ(captures.started, 1) << "no second capture";
  EXPECT_NE(l1->id(), l2->id());
  captures.emit({2, 2});
  ASSERT_EQ(c1->got.size(), 2u);
  ASSERT_EQ(c2->got.size(), 1u);
  EXPECT_EQ(c2->got[0], c1->got[1]) << "the same bytes to every listener";
  EXPECT_EQ(sequence_of(c1->got[0]), 0u);
  EXPECT_EQ(sequence_of(c2->got[0]), 1u);
  const Bytes wall(c1->got[0].begin() + 5, c1->got[0].begin() + 13);
  std::uint64_t us = 0;
  // Starts at the highest byte, index 7, because the time is stored lowest byte first.
  for (int i = 7; i >= 0; --i) us = us << 8 | wall[i];
  EXPECT_EQ(us, 1'700'000'000'000'005ull);

  l1.reset();
  EXPECT_TRUE(audio.capturing()) << "one listener is left";
  captures.emit({3});
  EXPECT_EQ(c1->got.size(), 2u);
  EXPECT_EQ(c2->got.size(), 2u);
  l2.reset();
  EXPECT_FALSE(audio.capturing());
  EXPECT_EQ(captures.stopped, 1);

  auto l3 = imp::AudioListener::start(audio, c1);
  EXPECT_EQ(captures.started, 2);
  captures.emit({4});
  EXPECT_EQ(sequence_of(c1->got.back()), 0u) << "a new capture counts from 0";

  int started = 0, stopped = 0;
  // l3 is still alive here, so its capture has logged a start but no stop: two against one.
  for (const auto& r : logs.records()) {
    started += r.message == "audio capture started";
    stopped += r.message == "audio capture stopped";
  }
  EXPECT_EQ(started, 2);
  EXPECT_EQ(stopped, 1);
}

TEST_F(AudioTest, AClosedConnectionDoesNotStopTheOthers) {
  auto c1 = std::make_shared<FakeConn>();
  auto c2 = std::make_shared<FakeConn>();
  auto l1 = imp::AudioListener::start(audio, c1);
  auto l2 = imp::AudioListener::start(audio, c2);
  c1->closed = true;
  captures.emit({1});
  // A second packet shows that the failed send to c1 did not end delivery to c2 for good.
  captures.emit({2});
  EXPECT_EQ(c2->got.size(), 2u);
  EXPECT_EQ(audio.listeners(), 2u) << "the closed one stays until its session drops it";
}

TEST_F(AudioTest, AFailedStartAddsNothing) {
  // Throws before any handle exists, so the listener must not stay registered.
  imp::Audio broken([](std::int32_t, imp::AudioPackets) -> std::unique_ptr<imp::AudioCapture> {
    throw mavu_base::Error("start audio capture: refused");
  });
  EXPECT_THROW(imp::AudioListener::start(broken, std::make_shared<FakeConn>()), mavu_base::Error);
  EXPECT_EQ(broken.listeners(), 0u);
  EXPECT_FALSE(broken.capturing());
}

}  // namespace

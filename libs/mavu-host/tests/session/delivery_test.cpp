// Picture delivery on fakes: stale queues, recovery ratios, size limits,
// resends under their budget, media events as messages.
#include <gtest/gtest.h>

#include "mavu_base/log_setup.hpp"
#include "mavu_host/delivery.hpp"

namespace {

namespace hs = mavu_host::session;
namespace video = mavu_net::video;
namespace ps = mavu_proto::session;
using namespace std::chrono_literals;
using Instant = hs::Instant;

// A transport whose free buffer space and datagram limit a test sets.
class FakeConn final : public hs::DeliveryConn {
 public:
  // Sending does not use this up: the transport stays as free or as full as the test last set it.
  std::size_t space = 16u << 20;
  std::optional<std::size_t> limit = 1452;
  // Copies, because the span passed to send_datagram is only borrowed for the call.
  std::vector<std::vector<std::uint8_t>> sent;
  std::size_t datagram_send_buffer_space() const override { return space; }
  void send_datagram(std::span<const std::uint8_t> d) override { sent.emplace_back(d.begin(), d.end()); }
  std::optional<std::size_t> max_datagram_size() const override { return limit; }
  mavu_net::quic::ConnStats st;
  mavu_net::quic::ConnStats stats() const override { return st; }
};

// Records what the delivery asks of the encoder, so tests can check the calls and their order. It
// holds both ends of its event channel but sends nothing on it; tests hand media events to the
// delivery directly.
class FakeViewing final : public hs::Viewing {
 public:
  FakeViewing() {
    auto [tx, rx] = mavu_rt::mpsc::unbounded_channel<mavu_host::hub::imp::Event>();
    tx_ = std::move(tx);
    rx_ = std::move(rx);
  }
  std::uint64_t id() const override { return 1; }
  std::size_t others() override { return others_n; }
  mavu_host::hub::imp::EventReceiver& events() override { return rx_; }
  void keyframe() override { ++keyframes; }
  void set_bitrate(std::uint32_t bps) override { bitrates.push_back(bps); }
  void gate(std::optional<hs::Duration> d) override { gates.push_back(d); }
  void hold(hs::Duration d) override { holds.push_back(d); }
  mavu_proto::quality::Quality quality() override { return {0, 30, 0}; }
  void set_overhead(float o) override { overheads.push_back(o); }
  std::vector<float> overheads;

  std::size_t others_n = 0;
  int keyframes = 0;
  std::vector<std::uint32_t> bitrates;
  std::vector<std::optional<hs::Duration>> gates;
  std::vector<hs::Duration> holds;

 private:
  mavu_host::hub::imp::EventSender tx_;
  mavu_host::hub::imp::EventReceiver rx_;
};

// The parts a delivery needs, with the delivery last because its initialiser uses all those above
// it. The start time lies 1,000 s after the clock's zero, so tests can step back from it without
// reaching a default Instant.
struct Rig {
  Instant t0 = Instant{} + 1000s;
  std::shared_ptr<FakeConn> conn = std::make_shared<FakeConn>();
  FakeViewing viewer;
  mavu_core::ratectl::RateController rc{2'500'000, 300'000, 50'000'000, t0};
  std::pair<hs::Out, mavu_rt::mpsc::Receiver<hs::OutItem>> out = hs::Out::channel();
  hs::Delivery d{conn, out.first, viewer, rc, 50'000'000, 30, 11, t0};

  // The transport takes nothing more: everything stays in the send queue.
  void block() { conn->space = 0; }
  // Takes what is waiting without blocking. Since it empties the channel, each call returns only
  // the messages sent since the one before.
  std::vector<hs::SessionMsg> messages() {
    std::vector<hs::SessionMsg> m;
    while (auto it = out.second.try_recv()) m.push_back(it->first);
    return m;
  }
};

// The content is filler, since the delivery only splits it up. The default 5,000 bytes need
// several datagrams.
std::shared_ptr<mavu_media::EncodedFrame> frame(bool keyframe, std::size_t len = 5000) {
  auto f = std::make_shared<mavu_media::EncodedFrame>();
  f->bytes.assign(len, 0x42);
  f->keyframe = keyframe;
  return f;
}

// A queue that has waited too long is flushed, unless the last flush was recent. A flush asks for
// a keyframe; a keyframe at hand is still sent, as it needs no earlier picture, while a delta
// would build on pictures the viewer never got.
TEST(Delivery, StaleQueueKeyframeGoesOnDeltaIsDropped) {
  struct Case {
    const char* name;
    bool keyframe;
    std::chrono::milliseconds since_flush;
    bool flushed;
    bool sent;
  };
  const Case cases[] = {
      {"keyframe after 3 s", true, 3000ms, true, true},
      {"delta after 3 s", false, 3000ms, true, false},
      {"delta 1 s after a flush", false, 1000ms, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    // With no space nothing leaves, so the queue shows exactly what the call did.
    r.block();
    const Instant now = r.t0 + 10s;
    // The queue is 600 ms old in all three cases; only the time since the last flush, 3 s or 1 s,
    // decides whether it is thrown away.
    r.d.queue.emplace_back(std::vector<std::uint8_t>(1000, 1), now - 600ms);
    r.d.last_flush = now - c.since_flush;
    ASSERT_TRUE(r.d.picture(*frame(c.keyframe), now, 0));
    EXPECT_EQ(r.d.n_flushes, c.flushed ? 1u : 0u);
    EXPECT_EQ(r.viewer.keyframes, c.flushed ? 1 : 0);
    // The number advances only for a picture that was queued, so a dropped delta leaves no gap in
    // the numbering.
    EXPECT_EQ(r.d.frame_number, c.sent ? 1u : 0u);
    if (!c.flushed) {
      ASSERT_GT(r.d.queue.size(), 1u);
      EXPECT_EQ(r.d.queue.front().second, now - 600ms);  // the new picture waits behind the old queue
    } else if (c.sent) {
      // The front carries the new picture's time, which shows that the old datagram is gone.
      EXPECT_EQ(r.d.queue.front().second, now);
    } else {
      EXPECT_TRUE(r.d.queue.empty());
    }
  }
}

TEST(Delivery, KeyframesCarryAtLeastAFifthInRecovery) {
  for (bool key : {true, false}) {
    SCOPED_TRACE(key ? "keyframe" : "delta");
    Rig r;
    r.block();
    r.rc.fec_ratio = 0.05f;
    // Large enough to tell the ratios apart: 60,000 bytes in datagrams of at most 1,400 make 43
    // data shards or more, so a fifth is about 9 and a twentieth about 2 or 3.
    ASSERT_TRUE(r.d.picture(*frame(key, 60'000), r.t0, 0));
    ASSERT_FALSE(r.d.queue.empty());
    auto h = video::ShardHeader::read(r.d.queue.front().first);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->recovery_count, video::recovery_count(key ? 0.2f : 0.05f, h->data_count));
    // Each shard, data or recovery, is one datagram in the queue.
    EXPECT_EQ(r.d.queue.size(), static_cast<std::size_t>(h->data_count + h->recovery_count));
    EXPECT_EQ(h->flags & video::kFlagKeyframe, key ? video::kFlagKeyframe : 0);
  }
}

// An unknown limit falls back to 1,200, a large one is cut to 1,400 and one between is used as it
// is.
TEST(Delivery, DatagramLimit) {
  struct Case {
    std::optional<std::size_t> reported;
    std::size_t limit;
  };
  for (const Case c : {Case{std::nullopt, 1200}, Case{1452, 1400}, Case{1300, 1300}}) {
    EXPECT_EQ(hs::datagram_limit(c.reported), c.limit);
    Rig r;
    r.block();
    r.conn->limit = c.reported;
    ASSERT_TRUE(r.d.picture(*frame(true), r.t0, 0));
    EXPECT_EQ(r.d.last_limit, c.limit);
    // The limit covers the whole datagram, shard header included.
    for (const auto& q : r.d.queue) EXPECT_LE(q.first.size(), c.limit);
  }
}

TEST(Delivery, PicturesLeaveAtOnceWhenTheTransportTakesThem) {
  Rig r;
  // Once the bucket has filled, a small picture leaves in one go.
  ASSERT_TRUE(r.d.picture(*frame(true, 3000), r.t0 + 50ms, 0));
  EXPECT_TRUE(r.d.queue.empty());
  EXPECT_FALSE(r.conn->sent.empty());
  // An empty queue does not end the tracking: the gate still holds the picture as pending, with
  // the running total of bytes queued up to it.
  EXPECT_EQ(r.d.gate.pending.size(), 1u);
  EXPECT_EQ(r.d.gate.total_queued, r.d.queued_total);
  // The keyframe's backlog is no reason to cut for a while.
  EXPECT_GE(r.rc.hold_until, r.t0 + 550ms);
  // The shards stay in the store after sending, so that a resend request can be answered.
  EXPECT_EQ(r.d.sent.entries(), 1u);
}

// Builds a resend request: the tag, the picture number in four bytes, the count in two, then two
// bytes per shard index, all lowest byte first. count_delta makes the count lie: nack(9, {0, 1},
// 1) claims three indices and carries two.
std::vector<std::uint8_t> nack(std::uint32_t picture, std::vector<std::uint16_t> idx, int count_delta = 0) {
  std::vector<std::uint8_t> d{'N'};
  for (int i = 0; i < 4; ++i) d.push_back(static_cast<std::uint8_t>(picture >> (8 * i)));
  const auto n = static_cast<std::uint16_t>(static_cast<int>(idx.size()) + count_delta);
  d.push_back(static_cast<std::uint8_t>(n));
  d.push_back(static_cast<std::uint8_t>(n >> 8));
  for (auto i : idx) {
    d.push_back(static_cast<std::uint8_t>(i));
    d.push_back(static_cast<std::uint8_t>(i >> 8));
  }
  return d;
}

// The fixed part is 7 bytes. The short case has 6, and the one with the other tag has the full 7,
// so only its tag is wrong.
TEST(Delivery, ResendNamesParsedOnlyWhenTheCountFits) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool ok;
  };
  const Case cases[] = {
      {"three shards", nack(9, {0, 1, 2}), true},
      {"no shards", nack(9, {}), true},
      {"count larger than the datagram", nack(9, {0, 1}, 1), false},
      {"too short", {'N', 1, 0, 0, 0, 0}, false},
      {"other tag", {'X', 1, 0, 0, 0, 0, 0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto n = hs::parse_nack(c.bytes);
    EXPECT_EQ(n.has_value(), c.ok);
    Rig r;
    // A malformed request is ignored and not counted, but the call still returns true: it does not
    // end the session.
    ASSERT_TRUE(r.d.datagram(c.bytes, r.t0));
    EXPECT_EQ(r.d.n_nacks, c.ok ? 1u : 0u);
  }
  // Four different bytes in the picture number show the byte order, and index 300 needs both of
  // its bytes.
  auto n = hs::parse_nack(nack(0x01020304, {7, 300}));
  ASSERT_TRUE(n);
  EXPECT_EQ(n->picture, 0x01020304u);
  EXPECT_EQ(n->indices, (std::vector<std::uint16_t>{7, 300}));
}

TEST(Delivery, ResendOfThreeShardsWithBudgetForTwoSendsTheLastTwo) {
  Rig r;
  r.block();
  r.rc.rate = 80'000;  // a quarter second's worth: 2,500 bytes
  std::vector<video::SharedBytes> shards;
  // Each shard is filled with its own index, so the first byte of a queued datagram tells which
  // one it is.
  for (std::uint8_t i = 0; i < 3; ++i)
    shards.push_back(std::make_shared<const std::vector<std::uint8_t>>(1200, i));
  r.d.sent.push(7, shards);
  r.d.queue.emplace_back(std::vector<std::uint8_t>(100, 9), r.t0);
  // Five seconds at 80,000 bit/s would earn 50,000 bytes, but the budget stops at a quarter
  // second's worth, 2,500. Two shards of 1,200 fit and a third does not.
  ASSERT_TRUE(r.d.datagram(nack(7, {0, 1, 2}), r.t0 + 5s));
  EXPECT_EQ(r.d.n_resent, 2u);
  ASSERT_EQ(r.d.queue.size(), 3u);
  EXPECT_EQ(r.d.queue[0].first[0], 1);  // in the store's order, ahead of what was queued
  EXPECT_EQ(r.d.queue[1].first[0], 2);
  EXPECT_EQ(r.d.queue[2].first[0], 9);
  EXPECT_EQ(r.d.resent_this_second, 2400u);
  // 2,500 less the 2,400 resent.
  EXPECT_NEAR(r.d.budget, 100.0, 1e-6);
  // The only viewer's encoder waits for the resends, at most 200 ms.
  ASSERT_EQ(r.viewer.holds.size(), 1u);
  // At 80,000 bit/s the 2,400 bytes would take 240 ms, which is past the 200 ms limit.
  EXPECT_EQ(r.viewer.holds[0], 200ms);

  // With another viewer the encoder goes on.
  Rig s;
  // A hold would stall the shared encoder for the other viewer too.
  s.viewer.others_n = 1;
  s.rc.rate = 80'000;
  s.d.sent.push(7, shards);
  ASSERT_TRUE(s.d.datagram(nack(7, {0}), s.t0 + 5s));
  EXPECT_EQ(s.d.n_resent, 1u);
  EXPECT_TRUE(s.viewer.holds.empty());
}

TEST(Delivery, ScaledSizeAndCap) {
  EXPECT_EQ(hs::scaled_size(1920, 1080, 0), (std::pair<std::uint32_t, std::uint32_t>{1920, 1080}));
  // Odd sizes are rounded down to even ones.
  EXPECT_EQ(hs::scaled_size(1921, 1081, 0), (std::pair<std::uint32_t, std::uint32_t>{1920, 1080}));
  // The third argument limits the height. 721 comes down to the even 720, and the width follows
  // the aspect ratio to 1,280.
  EXPECT_EQ(hs::scaled_size(1920, 1080, 721), (std::pair<std::uint32_t, std::uint32_t>{1280, 720}));
  // A limit above the source height does not enlarge the picture.
  EXPECT_EQ(hs::scaled_size(1920, 1080, 2000), (std::pair<std::uint32_t, std::uint32_t>{1920, 1080}));
  // The quality's 4,000 stands for 4,000,000 bit/s; the lower of it and the last argument wins, as
  // the next line shows from the other side.
  EXPECT_EQ(hs::picture_cap({0, 30, 4000}, 1920, 1080, 50'000'000), 4'000'000u);
  EXPECT_EQ(hs::picture_cap({0, 30, 4000}, 1920, 1080, 1'000'000), 1'000'000u);
}

TEST(Delivery, VideoFormatBecomesMessagesAndAStreamFormat) {
  Rig r;
  mavu_media::event::VideoFormat vf;
  vf.width = 1920;
  vf.height = 1080;
  // A screen left of the origin: the negative offset must reach the input side unchanged.
  vf.left = -1920;
  std::vector<hs::InputMsg> to_input;
  r.d.to_input = [&](hs::InputMsg m) { to_input.push_back(std::move(m)); };
  // Set before the format arrives, so the first stream format is already scaled. No message comes
  // of it while there is no format: the two counted below both belong to the media event.
  r.d.settings({720, 30, 0});
  r.d.media(mavu_media::HostEvent{vf});
  auto m = r.messages();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<ps::VideoFormat>(m[0]));
  auto* sf = std::get_if<ps::StreamFormat>(&m[1]);
  ASSERT_TRUE(sf);
  // The stream format has the scaled size, 1,280 by 720, whereas the input target further down
  // keeps the 1,920 of the screen.
  EXPECT_EQ(sf->width, 1280u);
  EXPECT_EQ(sf->height, 720u);
  EXPECT_EQ(sf->fps, 30u);
  EXPECT_FALSE(r.viewer.bitrates.empty());
  // The input thread maps pointer positions onto the picture as shown.
  ASSERT_EQ(to_input.size(), 1u);
  auto* target = std::get_if<hs::InputMsg::Target>(&to_input[0].value);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->geometry.left, -1920);
  EXPECT_EQ(target->geometry.width, 1920u);

  // A codec change repeats the stream format with the new codec.
  ASSERT_TRUE(r.d.picture(*[] {
    auto f = frame(true);
    f->hevc = true;
    return f;
  }(), r.t0, 0));
  m = r.messages();
  ASSERT_EQ(m.size(), 1u);
  sf = std::get_if<ps::StreamFormat>(&m[0]);
  ASSERT_TRUE(sf);
  EXPECT_EQ(sf->codec, mavu_proto::VideoCodec::Hevc);

  mavu_media::event::PointerShape p;
  p.width = 2;
  p.height = 1;
  // Two pixels of four bytes each.
  p.rgba.assign(8, 255);
  r.d.media(mavu_media::HostEvent{p});
  r.d.media(mavu_media::HostEvent{mavu_media::event::Flag{true}});
  m = r.messages();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<ps::PointerShape>(m[0]));
  EXPECT_EQ(std::get<ps::Flag>(m[1]).value, true);
}

// A picture that cannot leave stops the next one: the pacing tick finds the queue still full and
// gates the viewer's encoder for a while.
TEST(Delivery, PacingTickHoldsPicturesWhileTheTransportIsFull) {
  Rig r;
  r.block();
  ASSERT_TRUE(r.d.picture(*frame(false, 40'000), r.t0, 0));
  EXPECT_TRUE(r.d.wants_pace());
  ASSERT_TRUE(r.d.pace_tick(r.t0 + 100ms));
  // Checked first, as back() on an empty vector is undefined.
  ASSERT_FALSE(r.viewer.gates.empty());
  EXPECT_EQ(r.viewer.gates.back(), std::optional<hs::Duration>(100ms));
  EXPECT_EQ(r.d.pace_gap, 100ms);
}

// With the stage log, each picture is logged with its times once its data
// shards have been handed to the transport, not before and not twice.
TEST(Delivery, TheStageLogTellsWhenAPicturesDataShardsLeft) {
  mavu_base::log::Capture logs("info");
  Rig r;
  r.d.stage_log = true;
  r.rc.fec_ratio = 0.2f;  // recovery shards go out after the data shards
  // Reads the whole capture anew on each call, so the count is the total up to that moment.
  auto sent_logs = [&] {
    std::vector<mavu_base::log::Record> out;
    for (auto& rec : logs.records())
      if (rec.message == "picture sent") out.push_back(rec);
    return out;
  };
  // A first picture, gone before the next one.
  ASSERT_TRUE(r.d.picture(*frame(false), r.t0, 1'000));
  // The tick number runs on through the whole test, so the times given to the delivery never go
  // back. The limit keeps a queue that does not drain from looping for ever.
  int tick = 1;
  for (; !r.d.queue.empty() && tick < 1000; ++tick) ASSERT_TRUE(r.d.pace_tick(r.t0 + tick * 2ms));
  ASSERT_EQ(sent_logs().size(), 1u);
  // The fake keeps every datagram, so the first picture's are subtracted later.
  const std::size_t before = r.conn->sent.size();
  r.block();
  auto f = frame(false, 40'000);
  f->capture_us = 1'000'000;
  f->wait_us = 200;
  f->encode_us = 5'000;
  // The last argument is the time of the handover in microseconds, which comes back as handed_us
  // below.
  ASSERT_TRUE(r.d.picture(*f, r.t0 + tick * 2ms, 1'009'000));
  // Read while the picture is still whole in the queue; after that its headers are gone from
  // there.
  const std::size_t k = video::ShardHeader::read(r.d.queue.front().first)->data_count;
  // More datagrams than data shards means that recovery shards are waiting too. Otherwise the end
  // of the data and the end of the queue would be the same moment.
  ASSERT_GT(r.d.queue.size(), k);
  ASSERT_TRUE(r.d.pace_tick(r.t0 + ++tick * 2ms));
  EXPECT_EQ(sent_logs().size(), 1u) << "nothing of the second has left";
  // Gives back the space the delivery took as that of an empty transport, so pacing starts again.
  r.conn->space = r.d.full_space;
  for (++tick; !r.d.queue.empty() && tick < 2000; ++tick) {
    ASSERT_TRUE(r.d.pace_tick(r.t0 + tick * 2ms));
    const std::size_t out = r.conn->sent.size() - before;
    // Data shards leave first, so the line must appear on the tick at which the k-th datagram is
    // out and stay single while the recovery shards follow.
    EXPECT_EQ(sent_logs().size(), out >= k ? 2u : 1u) << out << " sent";
  }
  ASSERT_TRUE(r.d.queue.empty());
  auto logged = sent_logs();
  ASSERT_EQ(logged.size(), 2u);
  // Pictures are numbered from 0, so the second is 1.
  EXPECT_EQ(logged[1].field("frame"), "1");
  EXPECT_EQ(logged[1].field("capture_us"), "1000000");
  // Capture time plus waiting and encoding: 1,000,000 + 200 + 5,000.
  EXPECT_EQ(logged[1].field("ready_us"), "1005200");
  EXPECT_EQ(logged[1].field("handed_us"), "1009000");
}

// The stage logs carry the connection's figures, and the hold log the blocked
// sends of this session only.
TEST(Delivery, HoldAndResendLogsCarryTheConnectionsFigures) {
  mavu_base::log::Capture logs("info");
  Rig r;
  r.d.stage_log = true;
  r.conn->st.smoothed_rtt = 42ms;
  r.conn->st.cwnd = 64'000;
  // Set by hand; no rate tick runs in this test, so it stays until the log reads it.
  r.d.delivered = 1'500'000;
  auto counter = std::make_shared<mavu_net::mux::SendBlockedCounter>();
  for (int i = 0; i < 5; ++i) counter->add();  // before the session
  r.d.send_blocked = counter;
  // The counter stands at 5 here and at 7 when the hold is logged, and the log gives the
  // difference, 2.
  r.d.blocked_at_start = counter->count();
  counter->add();
  counter->add();
  r.block();
  ASSERT_TRUE(r.d.picture(*frame(false, 40'000), r.t0, 0));
  ASSERT_TRUE(r.d.pace_tick(r.t0 + 100ms));
  // Picture 0 is the one queued above, as numbering starts there.
  ASSERT_TRUE(r.d.datagram(nack(0, {0}), r.t0 + 150ms));
  auto find = [&](std::string_view message) -> std::optional<mavu_base::log::Record> {
    for (auto& rec : logs.records())
      if (rec.message == message) return rec;
    return std::nullopt;
  };
  auto hold = find("a picture has not left yet, the next one waits");
  ASSERT_TRUE(hold);
  EXPECT_EQ(hold->field("blocked"), "2");
  EXPECT_EQ(hold->field("delivered_kbps"), "1500");
  EXPECT_EQ(hold->field("cwnd"), "64000");
  EXPECT_EQ(hold->field("rtt_ms"), "42");
  auto resend = find("resend request");
  ASSERT_TRUE(resend);
  EXPECT_EQ(resend->field("rtt_ms"), "42");
}

}  // namespace

// ---- rate and statistics ticks ----

namespace {

// The time of the n-th rate tick, at ten ticks a second.
Instant tick_at(const Rig& r, int n) { return r.t0 + n * 100ms; }

}  // namespace

// The rate is taken over five slots, half a second: 250,000 bytes are 2,000,000 bits, so 4,000,000
// a second. That holds for five ticks and falls to 0 on the sixth, when the slot drops out. Then
// 1,000 bytes give 16,000, and 3,000 in two slots give 48,000.
TEST(RateTick, SentRateCoversTheLastFiveSlots) {
  Rig r;
  // Bytes queued per 100 ms slot, and the sent rate the tick after it reports.
  const std::vector<std::pair<std::uint64_t, std::uint32_t>> steps{
      {250'000, 4'000'000}, {0, 4'000'000}, {0, 4'000'000}, {0, 4'000'000}, {0, 4'000'000},
      {0, 0},               {1'000, 16'000}, {2'000, 48'000}};
  int n = 1;
  for (const auto& [bytes, want] : steps) {
    r.d.queued_this_slot = bytes;
    r.d.rate_tick(tick_at(r, n++));
    EXPECT_EQ(r.d.sent_rate, want) << "tick " << n - 1;
    // The tick moves the slot into its history and starts an empty one.
    EXPECT_EQ(r.d.queued_this_slot, 0u);
  }
}

// The tick at 200 ms must leave the start of the window where it is. Only then does the tick at
// 400 ms see 300 ms and all 50,000 bytes: 400,000 bits / 0.3 s = 1,333,333.
TEST(RateTick, DeliveredRateNeedsAWindowOfMoreThanTwoHundredMs) {
  Rig r;
  r.d.rate_tick(tick_at(r, 1));
  r.conn->st.udp_tx_bytes = 25'000;
  r.d.rate_tick(tick_at(r, 2));
  EXPECT_EQ(r.d.delivered, 0u);  // 100 ms of window: not yet
  r.conn->st.udp_tx_bytes = 50'000;
  r.d.rate_tick(tick_at(r, 4));
  EXPECT_EQ(r.d.delivered, 1'333'333u);  // 50,000 bytes in 300 ms
}

// One full tick may be a burst, so a cut needs two in a row, no cut in the recent past and no
// keyframe still on its way out.
TEST(RateTick, BacklogCutsOnlyOnTwoTicksInARow) {
  struct Case {
    const char* name;
    std::vector<bool> backlog;  // per tick
    std::optional<int> cut_before_ms;  // an earlier cut, before the last tick
    bool keyframe_hold = false;        // a keyframe's no-cut-before time still runs
    std::uint64_t cuts;
  };
  const std::vector<Case> cases{
      {"one tick", {true}, std::nullopt, false, 0},
      {"two ticks", {true, true}, std::nullopt, false, 1},
      {"interrupted", {true, false, true}, std::nullopt, false, 0},
      {"recent cut", {true, true}, 300, false, 0},
      {"cut long ago", {true, true}, 600, false, 1},
      {"keyframe leaving", {true, true}, std::nullopt, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    const std::uint32_t start = r.rc.rate;
    // The earlier cut and the keyframe hold are placed relative to the last tick, the one that
    // would cut.
    const Instant last = tick_at(r, static_cast<int>(c.backlog.size()));
    // A cut 300 ms back still blocks the next one; 600 ms back it no longer does.
    if (c.cut_before_ms) r.rc.cuts.emplace_back(1'000'000, last - std::chrono::milliseconds(*c.cut_before_ms));
    if (c.keyframe_hold) r.rc.hold_until = last + 1s;
    int n = 1;
    for (bool b : c.backlog) {
      // Each tick sets up its own state, so a backlog does not leak into a tick meant to be free
      // of one.
      r.d.queue.clear();
      if (b) {
        // The transport is full and more waits behind it.
        r.conn->space = 0;
        r.d.queue.emplace_back(std::vector<std::uint8_t>(1000, 1), tick_at(r, n));
      } else {
        r.conn->space = r.d.full_space;
      }
      r.d.rate_tick(tick_at(r, n++));
    }
    EXPECT_EQ(r.d.n_cuts, c.cuts);
    if (c.cuts != 0) {
      EXPECT_LT(r.rc.rate, start);
      ASSERT_FALSE(r.viewer.bitrates.empty());
      // The encoder must be told the new rate, or it would go on producing at the old one.
      EXPECT_EQ(r.viewer.bitrates.back(), r.rc.rate);
      // The count starts again after a cut, so the next cut needs two more ticks, while the flag
      // still says that there is a backlog.
      EXPECT_EQ(r.rc.backlog_count, 0u);
      EXPECT_TRUE(r.rc.backlog);
    } else {
      EXPECT_EQ(r.rc.rate, start);
    }
  }
}

// Held ticks are remembered for ten ticks and the fourth among them cuts. In "H.H.H...H." that is
// tick 9; in "HHH.......H" tick 11 no longer sees tick 1 and counts three. No cut comes while the
// connection delivers the full rate.
TEST(RateTick, HeldPicturesCutOnTheFourthHeldTickOfTen) {
  struct Case {
    const char* name;
    std::string held;      // one char per tick: H held, . not
    bool delivering_rate;  // delivered is the full rate, not below 0.85 of it
    std::uint64_t cuts;
    int cut_tick;          // 1-based tick of the cut, 0 for none
  };
  const std::vector<Case> cases{
      {"three of ten", "H..H..H...", false, 0, 0},
      {"fourth held", "H.H.H...H.", false, 1, 9},
      {"four in a row", "HHHH", false, 1, 4},
      {"delivering the rate", "HHHHHH", true, 0, 0},
      {"oldest bit fell out", "HHH.......H", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    int n = 1;
    int cut_tick = 0;
    for (char h : c.held) {
      // A tenth of a second at the current rate: 2,500,000 / 8 / 10 = 31,250 bytes. In the other
      // cases the byte count stays at 0.
      if (c.delivering_rate) r.conn->st.udp_tx_bytes += r.rc.rate / 8 / 10;
      // The flag is set afresh for each tick, because the tick takes it into the history and
      // clears it.
      r.d.held = h == 'H';
      r.d.rate_tick(tick_at(r, n));
      EXPECT_FALSE(r.d.held);
      if (r.d.n_cuts != 0 && cut_tick == 0) cut_tick = n;
      ++n;
    }
    EXPECT_EQ(r.d.n_cuts, c.cuts);
    EXPECT_EQ(cut_tick, c.cut_tick);
    if (c.cuts != 0) {
      EXPECT_EQ(r.rc.held_history & ((1u << (static_cast<int>(c.held.size()) - c.cut_tick)) - 1), 0u);
    }
  }
}

// A wish waits until 500 ms have passed since the last keyframe, so it is served at tick 5.
// Serving clears it, which is why ticks 6 and 7 ask for nothing more.
TEST(RateTick, KeyframeWishServedHalfASecondAfterTheLast) {
  Rig r;
  r.d.last_keyframe = r.t0;
  r.d.keyframe_wanted = true;  // asked at 300 ms
  for (int n = 3; n <= 7; ++n) {
    r.d.rate_tick(tick_at(r, n));
    EXPECT_EQ(r.viewer.keyframes, n >= 5 ? 1 : 0) << "tick " << n;
  }
  EXPECT_FALSE(r.d.keyframe_wanted);
  EXPECT_EQ(r.d.last_keyframe, tick_at(r, 5));
}

// Three seconds without a new datagram release the keys, so none stays pressed on the host when
// the controller falls silent. The count stands still from 0 s, which gives a release at 3 s and
// no second one; the datagram at 6 s ends that silence, and the next release comes at 9 s.
TEST(StatsTick, SilentControllerGetsKeysReleasedOncePerSilence) {
  Rig r;
  std::vector<hs::InputMsg> to_input;
  r.d.to_input = [&](hs::InputMsg m) { to_input.push_back(std::move(m)); };
  r.d.frame_number = 1;
  // Datagrams received by each second's tick.
  const std::vector<std::uint64_t> rx{5, 5, 5, 5, 5, 5, 6, 6, 6, 6};
  std::vector<std::size_t> released;  // releases so far, after each tick
  int s = 0;
  for (auto v : rx) {
    r.conn->st.udp_rx_datagrams = v;
    EXPECT_TRUE(r.d.stats_tick(r.t0 + std::chrono::seconds(s++)));
    released.push_back(to_input.size());
  }
  EXPECT_EQ(released, (std::vector<std::size_t>{0, 0, 0, 1, 1, 1, 1, 1, 1, 2}));
  for (const auto& m : to_input) {
    const auto* e = std::get_if<hs::InputMsg::Event>(&m.value);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(std::holds_alternative<mavu_proto::input::ReleaseAll>(e->event));
  }
}

// Without any picture the session still goes on at 12 s and ends on the tick at 13 s. One that has
// sent pictures is not ended.
TEST(StatsTick, NoPictureInTwelveSecondsEndsWithHostNoVideo) {
  for (bool pictures : {false, true}) {
    SCOPED_TRACE(pictures ? "pictures sent" : "no picture");
    Rig r;
    if (pictures) r.d.frame_number = 3;
    bool ended_at_13 = false;
    for (int s = 0; s <= 13; ++s) {
      const bool go_on = r.d.stats_tick(r.t0 + std::chrono::seconds(s));
      if (s < 13) {
        EXPECT_TRUE(go_on) << s;
      } else {
        // False from the tick tells the caller to stop; the close message with its reason has been
        // queued by then.
        ended_at_13 = !go_on;
      }
    }
    EXPECT_EQ(ended_at_13, !pictures);
    bool closed = false;
    for (const auto& m : r.messages()) {
      if (const auto* c = std::get_if<ps::Close>(&m)) {
        closed = true;
        EXPECT_FALSE(c->reason.empty());
      }
    }
    EXPECT_EQ(closed, !pictures);
  }
}

TEST(StatsTick, StatisticsAndOverheadOfTheSecond) {
  Rig r;
  r.d.frame_number = 2;
  r.d.pictures_this_second = 2;
  r.d.wait_us_sum = 4000;
  r.d.encode_us_sum = 6000;
  r.d.queued_this_second = 12'500;
  r.d.resent_this_second = 2'500;
  r.d.payload_this_second = 8'000;
  r.d.qp_sum = 61;
  r.d.qp_count = 2;
  r.d.shown_qp = 27;
  ASSERT_TRUE(r.d.stats_tick(r.t0));
  ASSERT_EQ(r.viewer.overheads.size(), 1u);
  // Resends are taken out first, since they come from loss and not from how pictures are packed.
  EXPECT_FLOAT_EQ(r.viewer.overheads[0], 1.25f);  // (12,500 - 2,500) / 8,000
  auto msgs = r.messages();
  ASSERT_EQ(msgs.size(), 1u);
  const auto* s = std::get_if<ps::Stats>(&msgs[0]);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(*s, (ps::Stats{2.0f, 3.0f, 100, 2.0f, 2'500, 30, 27}));
  // Everything counted per second starts again; an idle second says nothing.
  EXPECT_EQ(r.d.pictures_this_second, 0u);
  EXPECT_EQ(r.d.queued_this_second, 0u);
  EXPECT_EQ(r.d.resent_this_second, 0u);
  EXPECT_EQ(r.d.payload_this_second, 0u);
  EXPECT_EQ(r.d.qp_count, 0u);
  ASSERT_TRUE(r.d.stats_tick(r.t0 + 1s));
  EXPECT_TRUE(r.messages().empty());
  // With no payload there is nothing to divide by, so the idle second leaves the overhead as it
  // was.
  EXPECT_EQ(r.viewer.overheads.size(), 1u);
}

// (100 - 500) / 1,000 would be negative, and in unsigned arithmetic the difference would wrap to a
// huge number. The viewer must get 0 instead.
TEST(StatsTick, OverheadNeverNegativeWhenResendsExceedTheQueued) {
  Rig r;
  r.d.frame_number = 1;
  r.d.payload_this_second = 1000;
  r.d.queued_this_second = 100;
  r.d.resent_this_second = 500;
  ASSERT_TRUE(r.d.stats_tick(r.t0));
  ASSERT_EQ(r.viewer.overheads.size(), 1u);
  EXPECT_EQ(r.viewer.overheads[0], 0.0f);
}

// Pictures from the host to a test controller as QUIC datagrams between two
// nodes on loopback: the controller loses some shards, rebuilds what the
// recovery shards allow, asks for the rest with resend requests and ends up
// with every picture byte for byte.
#include <map>
#include <random>
#include <set>

#include "mavu_rt/mpsc.hpp"
#include "mavu_net/video.hpp"
#include "nodes.hpp"
#include "video/reassembler.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace video = mavu_net::video;

constexpr uint8_t kBurstEnd = 'E';  // test-only marker: "every picture has been sent"

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(g());
  return v;
}

// Copies the connection's datagrams onto a channel until it closes, so the
// controller can wait for them with a time limit without losing one.
rt::awaitable<void> pump(quic::Connection conn, rt::mpsc::UnboundedSender<quic::Bytes> tx) {
  try {
    for (;;) (void)tx.send(co_await conn.read_datagram());
  } catch (const quic::ConnectionError&) {
  }
}

// The host session's side: answers resend requests from the store.
rt::awaitable<void> answer_resends(quic::Connection conn, std::shared_ptr<video::SentFrames> frames,
                                   std::shared_ptr<std::atomic<int>> requests) {
  try {
    for (;;) {
      auto d = co_await conn.read_datagram();
      auto req = video::ResendRequest::parse(d);
      if (!req) continue;
      ++*requests;
      for (const auto& b : frames->answer(req->picture, req->indices)) conn.send_datagram(*b);
    }
  } catch (const quic::ConnectionError&) {
  }
}

struct Sent {
  uint32_t number;
  uint8_t flags;
  std::vector<uint8_t> bytes;
  uint16_t k = 0, m = 0;
};

class VideoE2e : public Nodes {};

TEST_F(VideoE2e, LostShardsComeBackFromRecoveryAndResends) {
  auto ctrl_node = controller_node();
  auto conns = connect(ctrl_node);
  quic::Connection ctrl = conns.first, host_conn = conns.second;

  // The host: packetize, keep, send; then a marker after the last datagram.
  std::vector<Sent> pictures = {
      {1, video::kFlagKeyframe, random_bytes(150'000, 1)},  // rebuilt from recovery shards
      {2, 0, random_bytes(60'000, 2)},                     // too many lost: recovery plus resends
      {3, 0, random_bytes(5000, 3)},                       // all lost: "every data shard" resend
  };
  auto frames = std::make_shared<video::SentFrames>();
  auto requests = std::make_shared<std::atomic<int>>(0);
  const uint64_t t0 = 1'700'000'000'000'000;
  size_t shard_datagram = 0;
  auto send_all = [&]() -> rt::awaitable<void> {
    const auto max = host_conn.max_datagram_size();
    EXPECT_TRUE(max.has_value());
    for (auto& p : pictures) {
      video::Packetizer pk{p.flags & video::kFlagKeyframe ? 0.2f : 0.1f};
      auto dgs = pk.packetize(p.number, t0 + p.number, p.flags, p.bytes, *max);
      auto h = video::ShardHeader::read(*dgs.front());
      p.k = h->data_count;
      p.m = h->recovery_count;
      shard_datagram = dgs.front()->size();
      frames->push(p.number, dgs);
      // Paced like a session sends, so that a burst does not overflow the
      // receiving socket.
      for (size_t i = 0; i < dgs.size(); ++i) {
        host_conn.send_datagram(*dgs[i]);
        if (i % 8 == 7) co_await rt::sleep(1ms);
      }
    }
    const uint8_t end = kBurstEnd;
    host_conn.send_datagram(std::span<const uint8_t>(&end, 1));
  };
  // Pictures must be complete in the store before requests can reach it.
  run(send_all());
  (void)runtime.spawn(answer_resends(host_conn, frames, requests));
  ASSERT_GT(pictures[0].k, 100u);
  ASSERT_GT(pictures[0].m, 3u);
  ASSERT_GT(pictures[1].m, 0u);
  EXPECT_LE(shard_datagram, *host_conn.max_datagram_size());

  // What the controller loses on the first pass.
  auto dropped = [&](uint32_t picture, uint16_t index) {
    const Sent& p = pictures[picture - 1];
    switch (picture) {
      case 1:  // as many data shards as there are recovery shards
        return index < p.k && index % 3 == 0 && index / 3 < p.m;
      case 2:  // two data shards more than recovery can make up for
        return index < p.m + 2;
      default:
        return true;
    }
  };

  auto chan = rt::mpsc::unbounded_channel<quic::Bytes>();
  rt::mpsc::Receiver<quic::Bytes>& rx = chan.second;
  (void)runtime.spawn(pump(ctrl, std::move(chan.first)));

  struct Outcome {
    std::map<uint32_t, video_test::Picture> got;
    std::vector<video::ResendRequest> asked;
  };
  auto controller = [&]() -> rt::awaitable<Outcome> {
    Outcome out;
    video_test::Reassembler ra;
    std::set<std::pair<uint32_t, uint16_t>> seen;
    while (out.got.size() < pictures.size()) {
      std::optional<std::optional<quic::Bytes>> d;
      try {
        d = co_await rt::timeout(500ms, rt::mpsc::recv_branch(rx));
      } catch (const rt::TimedOut&) {
      }
      if (d && !*d) break;  // connection gone
      const bool burst_over = !d || ((**d).size() == 1 && (**d)[0] == kBurstEnd);
      if (burst_over) {
        // Ask for what is missing; a real loss on the way is asked for again
        // after a quiet half second.
        for (const auto& p : pictures) {
          if (ra.complete(p.number)) continue;
          video::ResendRequest req{p.number, ra.missing_data(p.number)};
          if (req.indices.size() == p.k) req.indices.clear();  // nothing arrived: all data shards
          out.asked.push_back(req);
          ctrl.send_datagram(req.encode());
        }
        continue;
      }
      auto h = video::ShardHeader::read(**d);
      if (!h) continue;
      if (seen.insert({h->picture, h->index}).second && dropped(h->picture, h->index)) continue;
      if (auto pic = ra.add(**d)) out.got.emplace(pic->number, std::move(*pic));
    }
    co_return out;
  };
  Outcome out = run(controller());

  ASSERT_EQ(out.got.size(), pictures.size());
  for (const auto& p : pictures) {
    const auto& got = out.got.at(p.number);
    EXPECT_EQ(got.bytes, p.bytes) << "picture " << p.number;
    EXPECT_EQ(got.flags, p.flags);
    EXPECT_EQ(got.timestamp, t0 + p.number);
  }
  EXPECT_TRUE(out.got.at(1).used_recovery);
  EXPECT_TRUE(out.got.at(2).used_recovery);
  EXPECT_FALSE(out.got.at(3).used_recovery);

  // Picture 1 needed no resend; picture 2 asked for its lost data shards,
  // picture 3 for all of them with an empty list.
  ASSERT_GE(out.asked.size(), 2u);
  // (Unless the transport itself lost some of picture 1 on the way.)
  if (host_conn.stats().packets_lost == 0) {
    for (const auto& req : out.asked) EXPECT_NE(req.picture, 1u);
  }
  auto first_of = [&](uint32_t n) {
    for (const auto& r : out.asked)
      if (r.picture == n) return r;
    ADD_FAILURE() << "no request for picture " << n;
    return video::ResendRequest{};
  };
  const auto asked2 = first_of(2).indices;
  for (uint16_t i = 0; i < pictures[1].m + 2; ++i)
    EXPECT_NE(std::find(asked2.begin(), asked2.end(), i), asked2.end()) << "shard " << i << " not asked for";
  EXPECT_TRUE(first_of(3).indices.empty());
  EXPECT_GE(requests->load(), 2);
}

}  // namespace
}  // namespace e2e

// Pictures reach the controller although some of their datagrams do not:
// the erasure code rebuilds a picture short of a few shards, a resend request
// brings back one short of more than that, and what is decoded is still the
// screen. Loopback may lose datagrams of its own besides, so the checks are
// on what holds whatever else is lost.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sstream>

#include "fixture.hpp"
#include "mavu_testing/eventually.hpp"

namespace mavu_agent::session_e2e {
namespace {

// The bound of the wait for every way back: some 15 s of pictures.
constexpr std::uint64_t kMostPictures = 900;

TEST_F(SessionE2E, DroppedDatagramsAreRebuiltOrResentAndThePicturesStillDecode) {
  // Every third shard, so that pictures of a few shards lose one (and the
  // erasure code makes it up); and of every fifth picture from the first
  // keyframe on the first data shard and every recovery shard, which only a
  // resend brings back.
  mavu_testing::ShardLoss loss;
  loss.every = 3;
  loss.burst_every = 5;
  loss.burst_data = 1;
  std::atomic<std::uint64_t> checked{0}, wrong{0};
  std::mutex first_wrong_mu;
  std::string first_wrong;
  mavu_testing::SessionClientOptions o;
  o.drop = loss.make();
  o.on_picture = [&](const mavu_testing::RgbPicture& p) {
    ++checked;
    if (auto r = shows_pattern(p); !r) {
      std::lock_guard lk(first_wrong_mu);
      if (wrong++ == 0) first_wrong = r.message();
    }
  };
  struct Seen {
    bool admitted = false;
    mavu_testing::VideoCounts video;
    std::optional<mavu_testing::RgbPicture> last;
    bool control_ended = false;
  };
  auto body = [&]() -> awaitable<Seen> {
    Seen seen;
    auto admitting = admit(41, std::move(o));
    Admitted a = co_await std::move(admitting);
    if (!a.session) co_return seen;
    seen.admitted = true;
    auto& s = *a.session;
    s.options(false, mavu_proto::quality::Quality{}, false);
    // Until each way back has been seen at least once: a picture rebuilt by
    // the erasure code, a dropped shard sent again by the host, and a
    // picture completed after a resend request; bounded, and what was not
    // seen by then fails below.
    auto done = [&] {
      const auto v = s.video();
      return v.assembly.recovered > 0 && v.redelivered > 0 && v.assembly.after_request > 0 && v.decoded >= 10;
    };
    for (std::uint64_t n = 1; !done() && n <= kMostPictures; ++n) {
      auto more = s.wait_pictures(n);
      co_await std::move(more);
    }
    seen.video = s.video();
    seen.last = s.last_picture();
    s.close("done");
    auto ended = s.wait_control_end();
    co_await std::move(ended);
    seen.control_ended = s.control_ended();
    co_return seen;
  };
  auto seen = run(body());
  ASSERT_TRUE(seen.admitted);
  const auto& v = seen.video;
  const auto& a = v.assembly;
  std::ostringstream figures;
  figures << "dropped " << v.dropped << ", sent again " << v.redelivered << "; pictures " << a.pictures
          << ", rebuilt " << a.recovered << " (" << a.shards_rebuilt << " shards), resend requests "
          << a.resend_requests << ", completed after one " << a.after_request << ", given up " << a.abandoned
          << ", decoded " << v.decoded;
  SCOPED_TRACE(figures.str());
  // What was lost on purpose came back one way or the other.
  EXPECT_GT(v.dropped, 0u);
  EXPECT_GT(a.recovered, 0u);
  EXPECT_GT(a.shards_rebuilt, 0u);
  EXPECT_GT(a.resend_requests, 0u);
  EXPECT_GT(v.redelivered, 0u) << "the host answered no resend request";
  EXPECT_GT(a.after_request, 0u);
  // Nothing arrived corrupted: every rebuild the erasure code tried worked,
  // and every picture handed on decoded to the screen.
  EXPECT_EQ(a.malformed, 0u);
  EXPECT_EQ(a.fec_failures, 0u);
  EXPECT_EQ(v.decode_errors, 0u);
  EXPECT_GE(checked.load(), 10u);
  EXPECT_EQ(wrong.load(), 0u) << first_wrong;
  ASSERT_TRUE(seen.last);
  EXPECT_TRUE(shows_pattern(*seen.last));
  EXPECT_TRUE(seen.control_ended);
  EXPECT_TRUE(mavu_testing::eventually([&] { return st->status().sessions.empty(); }));
}

}  // namespace
}  // namespace mavu_agent::session_e2e

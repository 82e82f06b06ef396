// Eight controllers watch one host at once: the display is captured and
// encoded once (one hub with eight viewers, the same pictures to all), every
// controller decodes the screen, and all of them end cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "fixture.hpp"
#include "mavu_host/hub.hpp"
#include "mavu_testing/eventually.hpp"

namespace mavu_agent::session_e2e {
namespace {

// The bound of the wait for a picture all eight decoded: some 10 s of pictures.
constexpr std::uint64_t kMostPictures = 600;

namespace hub = mavu_host::hub::imp;

// Capture times of the pictures one controller decoded.
struct Stamps {
  std::mutex mu;
  std::set<std::uint64_t> seen;
  void add(std::uint64_t t) {
    std::lock_guard lk(mu);
    seen.insert(t);
  }
  std::set<std::uint64_t> get() {
    std::lock_guard lk(mu);
    return seen;
  }
};

std::size_t viewers_of_the_hub() {
  auto hubs = hub::Hubs::process().snapshot();
  if (hubs.size() != 1) return 0;
  auto lk = hubs[0]->lock();
  return hubs[0]->state().slots.size();
}

TEST_F(SessionE2E, EightControllersWatchOneHostThroughOnePipeline) {
  constexpr std::size_t kControllers = 8;
  std::vector<std::unique_ptr<Stamps>> stamps;
  for (std::size_t i = 0; i < kControllers; ++i) stamps.push_back(std::make_unique<Stamps>());
  struct Seen {
    std::size_t admitted = 0;
    std::size_t sessions = 0;
    std::size_t hubs = 0;
    std::size_t viewers = 0;
    bool shared_picture = false;
    std::vector<std::optional<mavu_testing::RgbPicture>> last;
    std::vector<mavu_testing::VideoCounts> video;
    std::size_t ended = 0;
    std::vector<mavu_net::quic::CloseReason> closed;
  };
  auto body = [&]() -> awaitable<Seen> {
    Seen seen;
    std::vector<Admitted> all;
    for (std::size_t i = 0; i < kControllers; ++i) {
      mavu_testing::SessionClientOptions o;
      Stamps* mine = stamps[i].get();
      o.on_picture = [mine](const mavu_testing::RgbPicture& p) { mine->add(p.timestamp); };
      // Controllers of their own devices: one device's second session would end its first.
      auto admitting = admit(200 + i, std::move(o), 5000 + i);
      Admitted a = co_await std::move(admitting);
      if (!a.session) co_return seen;
      a.session->options(false, mavu_proto::quality::Quality{}, false);
      all.push_back(std::move(a));
    }
    seen.admitted = all.size();
    for (auto& a : all) {
      auto pictures = a.session->wait_pictures(3);
      co_await std::move(pictures);
    }
    seen.sessions = st->status().sessions.size();
    seen.hubs = hub::Hubs::process().size();
    seen.viewers = viewers_of_the_hub();
    // One encoded picture reaches them all: a capture time every controller
    // decoded. A picture one of them lost does not count, so wait for one
    // that nobody lost (bounded).
    auto common = [&] {
      auto both = stamps[0]->get();
      for (std::size_t i = 1; i < kControllers && !both.empty(); ++i) {
        const auto other = stamps[i]->get();
        std::set<std::uint64_t> keep;
        std::set_intersection(both.begin(), both.end(), other.begin(), other.end(),
                              std::inserter(keep, keep.begin()));
        both = std::move(keep);
      }
      return !both.empty();
    };
    for (std::uint64_t n = 4; !common() && n <= kMostPictures; ++n) {
      for (auto& a : all) {
        auto more = a.session->wait_pictures(n);
        co_await std::move(more);
      }
    }
    seen.shared_picture = common();
    for (auto& a : all) {
      seen.last.push_back(a.session->last_picture());
      seen.video.push_back(a.session->video());
    }
    for (auto& a : all) a.session->close("done");
    for (auto& a : all) {
      auto ended = a.session->wait_control_end();
      co_await std::move(ended);
      seen.ended += a.session->control_ended() ? 1 : 0;
      auto gone = a.ctl->closed();
      seen.closed.push_back(co_await std::move(gone));
    }
    co_return seen;
  };
  auto seen = run(body());
  ASSERT_EQ(seen.admitted, kControllers);
  EXPECT_EQ(seen.sessions, kControllers);
  EXPECT_EQ(seen.hubs, 1u) << "one capture pipeline for the one display";
  EXPECT_EQ(seen.viewers, kControllers);
  EXPECT_TRUE(seen.shared_picture) << "no picture reached every controller";
  ASSERT_EQ(seen.last.size(), kControllers);
  for (std::size_t i = 0; i < kControllers; ++i) {
    SCOPED_TRACE("controller " + std::to_string(i));
    ASSERT_TRUE(seen.last[i]);
    EXPECT_TRUE(shows_pattern(*seen.last[i]));
    EXPECT_EQ(seen.video[i].decode_errors, 0u);
  }
  EXPECT_EQ(seen.ended, kControllers);
  ASSERT_EQ(seen.closed.size(), kControllers);
  for (const auto& c : seen.closed) {
    EXPECT_EQ(c.code, 0u);
    EXPECT_EQ(c.reason, "bye");
  }
  EXPECT_TRUE(mavu_testing::eventually([&] { return st->status().sessions.empty(); }));
  // The last viewer to go stops the pipeline.
  EXPECT_TRUE(mavu_testing::eventually([] { return hub::Hubs::process().size() == 0; }));
}

}  // namespace
}  // namespace mavu_agent::session_e2e

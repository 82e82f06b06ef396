// The input thread on a recording backend, a manual clock and a fake
// systemd-inhibit: events posted in order, permission notices at most every
// 30 s, the game-controller notice once, the lock released at the end.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "mavu_rt/all.hpp"
#include "mavu_host/session.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/fake_tools.hpp"

namespace {

namespace hs = mavu_host::session;
namespace rt = mavu_rt;
namespace in = mavu_proto::input;
using namespace std::chrono_literals;

struct Posted {
  std::mutex mu;
  std::vector<std::pair<std::uint16_t, bool>> keys;
  std::size_t count() {
    std::lock_guard lk(mu);
    return keys.size();
  }
};

class Recording final : public mavu_input::InjectBackend {
 public:
  explicit Recording(std::shared_ptr<Posted> p) : p_(std::move(p)) {}
  std::vector<mavu_input::Rect> active_displays(std::size_t) override { return {{0, 0, 1920, 1080}}; }
  void key(std::uint16_t code, bool down, std::uint64_t) override {
    std::lock_guard lk(p_->mu);
    p_->keys.emplace_back(code, down);
  }
  void mouse(const mavu_input::MouseEvent&) override {}
  void scroll_pixels(std::int32_t, std::int32_t, std::uint64_t) override {}
  void unicode(std::span<const char16_t>, bool) override {}

 private:
  std::shared_ptr<Posted> p_;
};

hs::InputMsg key(std::uint16_t scan, bool down) {
  return hs::InputMsg{hs::InputMsg::Event{false, 0, 0, in::Key{scan, false, down}}};
}

TEST(InputThread, PostsKeepsAwakeAndTellsWhatItCannotDo) {
  mavu_testing::FakeTools tools;
  // Waits for the end of its input, like the holder it would run.
  mavu_testing::Behaviour inhibit_tool;
  inhibit_tool.record_input = false;
  inhibit_tool.script = "cat >/dev/null";
  tools.add("systemd-inhibit", inhibit_tool);
  auto posted = std::make_shared<Posted>();
  auto clock = std::make_shared<mavu_base::ManualClock>();
  hs::InputParts parts;
  parts.backend = [posted](mavu_input::Stop) { return std::make_unique<Recording>(posted); };
  parts.probe = [] { return false; };
  parts.runner = tools.runner();
  parts.clock = clock;
  auto [tx, rx] = rt::mpsc::unbounded_channel<hs::InputMsg>();
  auto [out, out_rx] = hs::Out::channel();
  auto thread = hs::start_input_thread(std::move(rx), out, parts);
  // Whatever fails below, the thread must be able to end.
  using Tx = rt::mpsc::UnboundedSender<hs::InputMsg>;
  struct Ender {
    Tx& sender;
    ~Ender() { auto gone = std::move(sender); }
  } ender{tx};

  std::mutex notices_mu;
  std::vector<std::string> notices;
  auto take = [&] {
    std::lock_guard lk(notices_mu);
    while (auto it = out_rx.try_recv()) {
      ASSERT_TRUE(it->second);
      notices.push_back(it->second->key);
    }
  };
  auto count = [&](const std::string& k) {
    take();
    std::lock_guard lk(notices_mu);
    return static_cast<std::size_t>(std::count(notices.begin(), notices.end(), k));
  };

  ASSERT_TRUE(tx.send(key(0x1e, true)).ok());  // 'a' down
  ASSERT_TRUE(mavu_testing::eventually([&] { return count("host-mac-input-permission") == 1; }));
  ASSERT_TRUE(tx.send(key(0x1e, false)).ok());
  ASSERT_TRUE(mavu_testing::eventually([&] { return posted->count() == 2; }));
  clock->advance(30s);  // exactly 30 s is not yet time for another check
  ASSERT_TRUE(tx.send(key(0x1e, true)).ok());
  ASSERT_TRUE(mavu_testing::eventually([&] { return posted->count() == 3; }));
  clock->advance(1s);
  ASSERT_TRUE(tx.send(key(0x1e, false)).ok());
  ASSERT_TRUE(mavu_testing::eventually([&] { return count("host-mac-input-permission") == 2; }));

  // Game controllers are not posted here; the controller hears so once.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(tx.send(hs::InputMsg{hs::InputMsg::Event{false, 0, 0, in::Gamepad{}}}).ok());
  ASSERT_TRUE(tx.send(key(0x30, true)).ok());
  ASSERT_TRUE(mavu_testing::eventually([&] { return posted->count() == 5; }));
  EXPECT_EQ(count("host-mac-no-gamepad"), 1u);

  ASSERT_TRUE(mavu_testing::eventually([&] { return tools.calls("systemd-inhibit").size() == 1; }));
  auto calls = tools.calls("systemd-inhibit");
  EXPECT_EQ(calls[0].args.at(0), "--what=idle:sleep");
  const pid_t inhibit = calls[0].pid;

  { auto gone = std::move(tx); }
  thread->join();
  // The key still held is let go when the injector goes; the lock goes with the thread.
  {
    std::lock_guard lk(posted->mu);
    ASSERT_FALSE(posted->keys.empty());
    EXPECT_FALSE(posted->keys.back().second);
  }
  EXPECT_TRUE(mavu_testing::eventually([&] { return ::kill(inhibit, 0) != 0; }));
}

// What the controller's input may keep queued is bounded: a flood while the
// thread is busy is dropped and counted, a text is cut to what the injector
// types, targets always pass, and what follows a drop starts with a release
// of everything; once the thread has taken the queue, there is room again.
TEST(InputFeed, BoundsWhatWaitsAndReleasesAfterADrop) {
  auto [tx, rx] = rt::mpsc::unbounded_channel<hs::InputMsg>();
  hs::InputFeed feed(std::move(tx));
  auto text = [](std::size_t n) { return hs::InputMsg{hs::InputMsg::Event{false, 0, 0, in::Text{std::string(n, 'x')}}}; };
  feed.send(key(0x1e, true));
  feed.send(text(4 << 20));
  for (int i = 0; i < 1000; ++i) feed.send(text(64 << 10));
  EXPECT_LE(feed.queued(), hs::kInputQueued);
  EXPECT_GT(feed.dropped(), 900u);
  feed.send(hs::InputMsg{hs::InputMsg::Target{}});
  std::vector<hs::InputMsg> taken;
  while (auto m = rx.try_recv()) taken.push_back(std::move(*m));
  ASSERT_GE(taken.size(), 3u);
  const auto& long_text = std::get<in::Text>(std::get<hs::InputMsg::Event>(taken[1].value).event).text;
  EXPECT_EQ(long_text.size(), 4 * mavu_input::macos::kMaxTextCharacters);
  EXPECT_TRUE(std::holds_alternative<hs::InputMsg::Target>(taken.back().value));
  taken.clear();
  EXPECT_EQ(feed.queued(), 0u);
  const auto dropped = feed.dropped();
  feed.send(key(0x1e, false));
  EXPECT_EQ(feed.dropped(), dropped);
  auto first = rx.try_recv();
  auto second = rx.try_recv();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(std::holds_alternative<in::ReleaseAll>(std::get<hs::InputMsg::Event>(first->value).event));
  EXPECT_EQ(std::get<hs::InputMsg::Event>(second->value).event, (mavu_proto::InputEvent{in::Key{0x1e, false, false}}));
  EXPECT_FALSE(rx.try_recv());
}

// A backend whose key presses take as long as the platform keeps them:
// until the stop (when it heeds it) or until the test lets go.
class Holding final : public mavu_input::InjectBackend {
 public:
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool let_go = false;
    bool pressing = false;
    bool gone = false;
    std::vector<std::pair<std::uint16_t, bool>> keys;
  };
  Holding(std::shared_ptr<Shared> s, mavu_input::Stop stop, bool heeds_stop)
      : s_(std::move(s)), stop_(std::move(stop)), heeds_(heeds_stop) {}
  ~Holding() override {
    std::lock_guard lk(s_->mu);
    s_->gone = true;
    s_->cv.notify_all();
  }
  std::vector<mavu_input::Rect> active_displays(std::size_t) override { return {{0, 0, 1920, 1080}}; }
  void key(std::uint16_t code, bool down, std::uint64_t) override {
    std::unique_lock lk(s_->mu);
    s_->keys.emplace_back(code, down);
    if (!down) return;
    s_->pressing = true;
    s_->cv.notify_all();
    while (!s_->let_go && !(heeds_ && stop_->load())) s_->cv.wait_for(lk, 1ms);
    s_->pressing = false;
  }
  void mouse(const mavu_input::MouseEvent&) override {}
  void scroll_pixels(std::int32_t, std::int32_t, std::uint64_t) override {}
  void unicode(std::span<const char16_t>, bool) override {}

 private:
  std::shared_ptr<Shared> s_;
  mavu_input::Stop stop_;
  bool heeds_;
};

// The session's join stops the thread: what is still queued goes unposted,
// what is held is released, and a backend that heeds the stop ends its wait
// at once. One that does not is waited for as long as the join's limit on
// the clock, and then left to end by itself.
TEST(InputThread, TheJoinStopsTheThreadAndWaitsABoundedTime) {
  for (bool heeds : {true, false}) {
    SCOPED_TRACE(heeds ? "the backend heeds the stop" : "the backend ignores the stop");
    auto shared = std::make_shared<Holding::Shared>();
    auto clock = std::make_shared<mavu_base::ManualClock>();
    mavu_testing::FakeTools tools;  // no systemd-inhibit: nothing to hold awake
    hs::InputParts parts;
    parts.backend = [shared, heeds](mavu_input::Stop stop) {
      return std::make_unique<Holding>(shared, std::move(stop), heeds);
    };
    parts.probe = [] { return true; };
    parts.runner = tools.runner();
    parts.clock = clock;
    auto [tx, rx] = rt::mpsc::unbounded_channel<hs::InputMsg>();
    auto [out, out_rx] = hs::Out::channel();
    auto thread = hs::start_input_thread(std::move(rx), out, parts);
    for (std::uint16_t scan = 0x10; scan < 0x1A; ++scan) ASSERT_TRUE(tx.send(key(scan, true)).ok());
    {
      std::unique_lock lk(shared->mu);
      ASSERT_TRUE(shared->cv.wait_for(lk, 10s, [&] { return shared->pressing; }));
    }
    { auto gone = std::move(tx); }
    std::atomic<bool> joined{false};
    std::thread joiner([&] {
      thread->join();
      joined = true;
    });
    if (!heeds) {
      // Held up until the join's limit has passed on the clock.
      ASSERT_TRUE(mavu_testing::eventually([&] { return clock->watchers() > 0; }));
      EXPECT_FALSE(joined.load());
      clock->advance(parts.join_limit);
    }
    joiner.join();
    EXPECT_TRUE(joined.load());
    if (!heeds) {
      EXPECT_FALSE(shared->gone) << "not waited for beyond the limit";
      std::lock_guard lk(shared->mu);
      shared->let_go = true;
      shared->cv.notify_all();
    }
    std::unique_lock lk(shared->mu);
    ASSERT_TRUE(shared->cv.wait_for(lk, 10s, [&] { return shared->gone; })) << "the thread ends";
    // The first press, then its release; nothing of what was still queued.
    EXPECT_EQ(shared->keys, (std::vector<std::pair<std::uint16_t, bool>>{{12, true}, {12, false}}));
  }
}

}  // namespace

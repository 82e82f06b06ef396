// The input thread on a recording backend, a manual clock and a fake
// systemd-inhibit: events posted in order, permission notices at most every
// 30 s, the game-controller notice once, the lock released at the end.
#include <gtest/gtest.h>
#include <signal.h>

#include <mutex>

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
  parts.backend = [posted] { return std::make_unique<Recording>(posted); };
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

}  // namespace

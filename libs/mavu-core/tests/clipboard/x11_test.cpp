// The X11 backend under a real X server: another client copies and pastes
// text and files through CLIPBOARD, large contents go in INCR steps both
// ways, and the display may go away and come back.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "mavu_base/env.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_core/clipboard.hpp"
#include "mavu_core/clipboard_backend.hpp"
#include "mavu_testing/temp_dir.hpp"
#include "mavu_testing/x_grab.hpp"
#include "mavu_testing/xvfb.hpp"
#include "support.hpp"
#include "x_peer.hpp"

namespace {

using namespace std::chrono_literals;
using clipboard_test::eventually;
using clipboard_test::logged;
using clipboard_test::logged_prefix;
using clipboard_test::Reported;
using clipboard_test::XPeer;
using mavu_core::clipboard::Clip;
using mavu_core::clipboard::ClipboardSync;
using mavu_core::clipboard::kMaxText;
using mavu_core::clipboard::Timings;
using mavu_testing::Xvfb;

Clip text(std::string t) { return Clip::Text{std::move(t)}; }

class X11ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Xvfb::binary()) GTEST_SKIP() << "Xvfb is not installed";
    xvfb.emplace();
    peer.emplace(xvfb->name());
    sync.emplace(ClipboardSync::start(clipboard_test::recorder(reported), mavu_core::clipboard::create(xvfb->env()),
                                      Timings{10ms}));
    // Copies made before the thread's first poll are never reported: copy
    // until one is, then start from no reports.
    bool ready = false;
    for (int i = 0; i < 100 && !ready; ++i) {
      peer->copy_text("ready " + std::to_string(i));
      ready = reported->wait([&] { return !reported->clips.empty(); }, 100ms);
    }
    ASSERT_TRUE(ready);
    std::lock_guard lock(reported->mu);
    reported->clips.clear();
    reported->threads.clear();
  }
  void TearDown() override {
    sync.reset();
    EXPECT_TRUE(reported->wait([&] { return reported->released; }));
    peer.reset();
  }

  // What the peer pastes as UTF8_STRING, or "" when nothing.
  std::string pasted_text() {
    auto p = peer->paste("UTF8_STRING");
    return p ? p->data : "";
  }
  // Waits until the peer pastes `want`.
  bool peer_pastes(const std::string& want) {
    return eventually([&] { return !peer->owns() && pasted_text() == want; });
  }

  mavu_base::log::Capture cap;
  std::optional<Xvfb> xvfb;
  std::optional<XPeer> peer;
  std::shared_ptr<Reported> reported = std::make_shared<Reported>();
  std::optional<ClipboardSync> sync;
};

TEST_F(X11ClipboardTest, HostTextUpToOneMebibyteIsReportedOnce) {
  peer->copy_text("hello");
  ASSERT_TRUE(reported->wait_clips(1));

  std::string big(kMaxText, 'm');
  big.back() = 'e';
  peer->copy_text(big);  // served in INCR steps
  ASSERT_TRUE(reported->wait_clips(2));
  EXPECT_GE(peer->served_incr(), 1u);

  // One byte more: read, but not passed on.
  uint64_t served = peer->served();
  peer->copy_text(big + "!");
  ASSERT_TRUE(eventually([&] { return peer->served() > served; }));
  peer->copy_text("end");
  ASSERT_TRUE(reported->wait_clips(3));
  EXPECT_EQ(reported->snapshot(), (std::vector<Clip>{text("hello"), text(big), text("end")}));
}

TEST_F(X11ClipboardTest, ControllerTextIsServedToOtherClientsWithoutEcho) {
  sync->set("from the controller");
  ASSERT_TRUE(peer_pastes("from the controller"));
  EXPECT_EQ(peer->targets(), (std::vector<std::string>{"TARGETS", "UTF8_STRING"}));
  EXPECT_EQ(peer->paste("STRING"), std::nullopt);  // only what is offered
  EXPECT_EQ(peer->paste("text/uri-list"), std::nullopt);

  std::string big(kMaxText, 'c');
  big.front() = 'b';
  sync->set(big);
  ASSERT_TRUE(peer_pastes(big));
  auto p = peer->paste("UTF8_STRING");
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->incr);  // above the core request size
  EXPECT_EQ(p->type, "UTF8_STRING");

  sync->set(big + "x");  // one byte more: dropped
  sync->set("");         // empties the clipboard for other clients
  ASSERT_TRUE(peer_pastes(""));

  // Another client taking CLIPBOARD is a change; nothing the controller sent came back.
  peer->copy_text("taken over");
  ASSERT_TRUE(reported->wait_clips(1));
  EXPECT_EQ(reported->snapshot(), std::vector<Clip>{text("taken over")});
}

TEST_F(X11ClipboardTest, FilesBothWays) {
  peer->copy({{"text/uri-list", "# from a file manager\r\nfile:///srv/a%20b.txt\r\nhttps://example.org/c\r\n"
                                "file:///srv/d\r\n"},
              {"UTF8_STRING", "/srv/a b.txt"}});
  ASSERT_TRUE(reported->wait_clips(1));
  Clip files = Clip::Files{{"/srv/a b.txt", "/srv/d"}};
  EXPECT_EQ(reported->snapshot(), std::vector<Clip>{files});

  // Web links alone are not files: the text is taken instead.
  peer->copy({{"text/uri-list", "https://example.org/c\r\n"}, {"UTF8_STRING", "https://example.org/c"}});
  ASSERT_TRUE(reported->wait_clips(2));
  EXPECT_EQ(reported->snapshot()[1], text("https://example.org/c"));

  mavu_testing::TempDir dir;
  auto real = dir.write("report 100%.txt", "x");
  std::filesystem::create_symlink(real, dir / "link");
  sync->set_files({dir / "link", dir / "missing"});
  std::string want = mavu_core::clipboard::file_uri(std::filesystem::canonical(real)) + "\r\n";
  ASSERT_TRUE(eventually([&] {
    auto p = peer->owns() ? std::nullopt : peer->paste("text/uri-list");
    return p && p->data == want;
  }));
  EXPECT_EQ(peer->targets(), (std::vector<std::string>{"TARGETS", "text/uri-list"}));

  sync->set_files({dir / "missing"});
  ASSERT_TRUE(eventually([&] { return logged(cap, "clipboard set: none of the files can be put on the clipboard"); }));
  EXPECT_EQ(peer->owner(), 0u);  // left cleared

  peer->copy_text("after files");
  ASSERT_TRUE(reported->wait_clips(3));
  EXPECT_EQ(reported->snapshot()[2], text("after files"));
}

TEST_F(X11ClipboardTest, DisplayThatGoesAwayIsReopened) {
  sync->set("before");
  ASSERT_TRUE(peer_pastes("before"));
  int number = xvfb->number();
  peer.reset();
  xvfb->stop();
  ASSERT_TRUE(eventually([&] { return logged_prefix(cap, "clipboard open: cannot open display"); }));

  xvfb.emplace(number);
  peer.emplace(xvfb->name());
  peer->copy_text("after the restart");
  ASSERT_TRUE(reported->wait_clips(1));
  EXPECT_EQ(reported->snapshot(), std::vector<Clip>{text("after the restart")});
  sync->set("again");
  ASSERT_TRUE(peer_pastes("again"));
}

// Another client holding the server keeps every answer back, and new
// connections too. The thread waits for none of them without a limit: the
// session's clips meanwhile supersede each other instead of piling up, the
// newest reaches the clipboard once the grab ends, a display that cannot be
// opened meanwhile is reported and tried again, and dropping the sync ends
// the thread while the grab still holds.
TEST_F(X11ClipboardTest, ServerGrabbedByAnotherClient) {
  sync->set("before the grab");
  ASSERT_TRUE(peer_pastes("before the grab"));
  {
    mavu_testing::XGrab grab(xvfb->name(), std::chrono::seconds(60));
    for (int i = 0; i < 16; ++i) sync->set(std::string(kMaxText, static_cast<char>('a' + i)));
    sync->set("newest");
    ASSERT_TRUE(eventually([&] { return logged(cap, "clipboard set: the X server does not answer"); }));
  }
  ASSERT_TRUE(peer_pastes("newest"));

  // The write that meets the grab costs the handle; the opening of the next
  // one is held up, and the thread goes on without it.
  const std::string held_up = "clipboard open: the X server of \"" + xvfb->name() + "\" does not answer";
  mavu_testing::XGrab grab(xvfb->name(), std::chrono::seconds(60));
  sync->set("during the second grab");
  ASSERT_TRUE(eventually([&] { return logged(cap, held_up); }));
  sync->set("dropped with the sync");
  sync.reset();
  EXPECT_TRUE(reported->wait([&] { return reported->released; }, 3s));
}

TEST(X11ClipboardServe, RequestsAreAnsweredBetweenPolls) {
  if (!Xvfb::binary()) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb xvfb;
  XPeer peer(xvfb.name());
  auto reported = std::make_shared<Reported>();
  {
    // A poll period far beyond the test: only waiting on the X connection
    // beside the queue can answer the paste, in INCR steps too.
    auto sync = ClipboardSync::start(clipboard_test::recorder(reported), mavu_core::clipboard::create(xvfb.env()),
                                     Timings{std::chrono::hours(1)});
    std::string big(kMaxText, 'p');
    sync.set(big);
    ASSERT_TRUE(eventually([&] { return !peer.owns() && peer.owner() != 0; }));
    auto p = peer.paste("UTF8_STRING");
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->incr);
    EXPECT_EQ(p->data, big);
  }
  EXPECT_TRUE(reported->wait([&] { return reported->released; }));
}

TEST(X11ClipboardOpen, WithoutDisplayTheClipboardIsUnavailable) {
  mavu_base::log::Capture cap;
  auto reported = std::make_shared<Reported>();
  {
    auto sync = ClipboardSync::start(clipboard_test::recorder(reported),
                                     mavu_core::clipboard::create(mavu_base::Env::table({})), Timings{5ms});
    ASSERT_TRUE(eventually([&] { return logged(cap, "clipboard open: no display: DISPLAY is not set"); }));
  }
  EXPECT_TRUE(reported->wait([&] { return reported->released; }));
}

}  // namespace

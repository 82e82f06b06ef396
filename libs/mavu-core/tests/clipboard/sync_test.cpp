// The sync thread's cycle on the fake clipboard: limits, echo suppression,
// reporting once, files, failures and the end of the thread.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "mavu_base/log_setup.hpp"
#include "mavu_core/clipboard.hpp"
#include "mavu_testing/fake_pasteboard.hpp"
#include "mavu_testing/temp_dir.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;
using clipboard_test::eventually;
using clipboard_test::logged;
using clipboard_test::Reported;
using mavu_core::clipboard::Clip;
using mavu_core::clipboard::ClipboardSync;
using mavu_core::clipboard::kMaxText;
using mavu_core::clipboard::Timings;
using mavu_testing::FakePasteboard;
using Seen = FakePasteboard::Seen;

Clip text(std::string t) { return Clip::Text{std::move(t)}; }

class ClipboardSyncTest : public ::testing::Test {
 protected:
  // Starts the sync and waits for its first poll (which only takes the count).
  void start(std::chrono::nanoseconds period = 2ms, bool wait_first_poll = true) {
    sync.emplace(ClipboardSync::start(clipboard_test::recorder(reported), pb->backend(), Timings{period}));
    if (wait_first_poll) {
      ASSERT_TRUE(pb->wait_polls(1));
    }
  }
  // Waits until the thread has made a whole poll after this point.
  void settle() { ASSERT_TRUE(pb->wait_polls(2)); }
  void wait_writes(size_t n) {
    ASSERT_TRUE(pb->wait([n](const Seen& s) { return s.writes.size() >= n; }));
  }
  void TearDown() override {
    sync.reset();
    EXPECT_TRUE(reported->wait([&] { return reported->released; }));
  }

  mavu_base::log::Capture cap;
  std::shared_ptr<FakePasteboard> pb = FakePasteboard::make();
  std::shared_ptr<Reported> reported = std::make_shared<Reported>();
  std::optional<ClipboardSync> sync;
};

TEST_F(ClipboardSyncTest, ControllerTextUpToOneMebibyteIsWrittenAndNotEchoed) {
  start();
  std::string limit(kMaxText, 'a');
  // Each clip is let through before the next: a newer one would supersede it.
  sync->set(limit);
  wait_writes(1);
  sync->set(limit + "b");  // one byte more: dropped
  settle();
  sync->set("after");
  wait_writes(2);
  settle();
  EXPECT_EQ(pb->seen().writes, (std::vector<Clip>{text(limit), text("after")}));
  EXPECT_EQ(pb->content(), text("after"));
  EXPECT_TRUE(reported->snapshot().empty());  // the thread's own writes are not reported
}

TEST_F(ClipboardSyncTest, EmptyTexts) {
  pb->copy_text("before");
  start();
  pb->copy_text("");  // an empty host text is not reported
  settle();
  EXPECT_TRUE(reported->snapshot().empty());

  pb->copy_text("host");
  ASSERT_TRUE(reported->wait_clips(1));
  sync->set("");  // the controller's empty text empties the clipboard
  wait_writes(1);
  settle();
  EXPECT_EQ(pb->content(), text(""));
  EXPECT_EQ(reported->snapshot(), std::vector<Clip>{text("host")});
}

TEST_F(ClipboardSyncTest, HostTextIsReportedOnceOnTheClipboardThread) {
  pb->copy_text("present at start");  // never reported
  start();
  pb->copy_text("a");
  ASSERT_TRUE(reported->wait_clips(1));
  pb->copy_text("a");  // the count moves, the content does not
  settle();
  pb->copy_text("b");
  ASSERT_TRUE(reported->wait_clips(2));
  settle();
  EXPECT_EQ(reported->snapshot(), (std::vector<Clip>{text("a"), text("b")}));
  std::lock_guard lock(reported->mu);
  EXPECT_EQ(reported->threads, (std::vector<std::string>{"mavu-clipboard", "mavu-clipboard"}));
}

TEST_F(ClipboardSyncTest, HostTextLimitAndEmptyFileList) {
  start();
  pb->copy_text(std::string(kMaxText + 1, 'x'));
  settle();
  pb->copy_files({});
  settle();
  EXPECT_TRUE(reported->snapshot().empty());
  pb->copy_text(std::string(kMaxText, 'y'));
  ASSERT_TRUE(reported->wait_clips(1));
  EXPECT_EQ(reported->snapshot(), std::vector<Clip>{text(std::string(kMaxText, 'y'))});
}

TEST_F(ClipboardSyncTest, HostTextEqualToTheControllersIsNotSentBack) {
  start();
  sync->set("same");
  wait_writes(1);
  settle();
  pb->copy_text("same");  // another program copies what the controller sent
  settle();
  pb->copy_text("other");
  ASSERT_TRUE(reported->wait_clips(1));
  EXPECT_EQ(reported->snapshot(), std::vector<Clip>{text("other")});
}

TEST_F(ClipboardSyncTest, HostFilesAreReported) {
  start();
  pb->copy_files({"/srv/a.txt", "/srv/b c.txt"});
  ASSERT_TRUE(reported->wait_clips(1));
  Clip files = Clip::Files{{"/srv/a.txt", "/srv/b c.txt"}};
  EXPECT_EQ(reported->snapshot(), std::vector<Clip>{files});
}

TEST_F(ClipboardSyncTest, ControllerFilesAreResolvedAndMissingOnesFail) {
  mavu_testing::TempDir dir;
  auto real = dir.write("real.txt", "x");
  std::filesystem::create_symlink(real, dir / "link");
  auto canon = std::filesystem::canonical(real);
  start();

  sync->set_files({});  // dropped
  sync->set_files({dir / "link", dir / "missing", real});
  wait_writes(1);
  settle();
  EXPECT_EQ(pb->content(), Clip(Clip::Files{{canon, canon}}));
  EXPECT_TRUE(reported->snapshot().empty());

  sync->set_files({dir / "missing"});
  ASSERT_TRUE(eventually([&] { return logged(cap, "clipboard set: none of the files can be put on the clipboard"); }));
  EXPECT_EQ(pb->content(), std::nullopt);  // left cleared
  // The failed write cost the handle; the next poll opens a new one.
  ASSERT_TRUE(pb->wait([](const Seen& s) { return s.closes == 1 && s.opens == 2; }));
  EXPECT_EQ(pb->seen().writes.size(), 1u);
  settle();
  EXPECT_TRUE(reported->snapshot().empty());
}

TEST_F(ClipboardSyncTest, FailedWriteIsLoggedAndTheNextOneWorks) {
  start();
  pb->fail_writes("pasteboard refused");
  sync->set("lost");
  ASSERT_TRUE(eventually([&] { return logged(cap, "clipboard set: pasteboard refused"); }));
  pb->fail_writes(std::nullopt);
  sync->set("kept");
  wait_writes(1);
  EXPECT_EQ(pb->seen().writes, std::vector<Clip>{text("kept")});
  EXPECT_GE(pb->seen().opens, 2u);
}

TEST_F(ClipboardSyncTest, UnavailableClipboardIsRetriedEveryCycleAndDropsClips) {
  pb->fail_open("no clipboard here");
  start(2ms, false);
  ASSERT_TRUE(pb->wait([](const Seen& s) { return s.open_failures >= 2; }));
  EXPECT_TRUE(logged(cap, "clipboard open: no clipboard here"));
  uint64_t failures = pb->seen().open_failures;
  sync->set("undeliverable");
  // Taking the clip costs one failed open, the poll after it another.
  ASSERT_TRUE(pb->wait([&](const Seen& s) { return s.open_failures >= failures + 2; }));
  pb->fail_open(std::nullopt);
  ASSERT_TRUE(pb->wait([](const Seen& s) { return s.opens == 1; }));
  settle();
  EXPECT_TRUE(pb->seen().writes.empty());
  pb->copy_text("works now");
  ASSERT_TRUE(reported->wait_clips(1));
}

TEST_F(ClipboardSyncTest, DroppingTheSyncEndsTheThreadWithoutWaitingForTheNextPoll) {
  start(std::chrono::hours(1), false);
  sync->set("queued before the drop");
  sync->set("also queued");
  sync.reset();
  // The clip queued before the drop is still written (the first only when
  // the thread took it before the second superseded it); then the thread
  // lets go of the handle and the callback long before its poll period is over.
  ASSERT_TRUE(pb->wait([](const Seen& s) { return s.closes == 1; }, 10s));
  ASSERT_TRUE(reported->wait([&] { return reported->released; }, 10s));
  const auto writes = pb->seen().writes;
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back(), text("also queued"));
  if (writes.size() > 1) {
    EXPECT_EQ(writes, (std::vector<Clip>{text("queued before the drop"), text("also queued")}));
  }
  EXPECT_EQ(pb->seen().polls, 0u);
}

// While the clipboard keeps the thread waiting, the session's clips do not
// pile up: each one supersedes the one not written yet, and the newest is
// written once the clipboard answers again. A clip whose write was too late
// is tried again, not dropped.
TEST_F(ClipboardSyncTest, NewestClipWaitsOutAStalledClipboardAndSupersedesOlderOnes) {
  start();
  pb->stall_writes(true);
  sync->set("first");
  ASSERT_TRUE(pb->wait([](const Seen& s) { return s.stalled_writes >= 1; }));
  // Both come while the thread is held in the write of the first.
  sync->set("second");
  sync->set("newest");
  pb->stall_writes(false);
  wait_writes(1);
  settle();
  EXPECT_EQ(pb->seen().writes, std::vector<Clip>{text("newest")});
  EXPECT_EQ(pb->content(), text("newest"));

  const uint64_t stalled = pb->seen().stalled_writes;
  pb->stall_writes(true);
  sync->set("alone");
  ASSERT_TRUE(pb->wait([&](const Seen& s) { return s.stalled_writes > stalled; }));
  pb->stall_writes(false);
  wait_writes(2);
  settle();
  EXPECT_EQ(pb->seen().writes, (std::vector<Clip>{text("newest"), text("alone")}));
  EXPECT_TRUE(reported->snapshot().empty());  // nor is either echoed
}

// Ending the sync ends a write the clipboard keeps waiting.
TEST_F(ClipboardSyncTest, DroppingTheSyncEndsAStalledWrite) {
  start();
  pb->stall_writes(true);
  sync->set("held up");
  ASSERT_TRUE(pb->wait([](const Seen& s) { return s.stalled_writes >= 1; }));
  sync.reset();
  EXPECT_TRUE(reported->wait([&] { return reported->released; }, 3s));
  EXPECT_TRUE(pb->seen().writes.empty());
}

TEST(ClipboardSyncSessions, TwoSessionsKeepTheirOwnHash) {
  auto pb = FakePasteboard::make();
  auto r1 = std::make_shared<Reported>(), r2 = std::make_shared<Reported>();
  {
    auto s1 = ClipboardSync::start(clipboard_test::recorder(r1), pb->backend(), Timings{2ms});
    auto s2 = ClipboardSync::start(clipboard_test::recorder(r2), pb->backend(), Timings{2ms});
    // Both threads past their first poll: a host copy reaches both.
    pb->copy_text("host");
    ASSERT_TRUE(pb->wait_polls(4));
    for (int i = 0; i < 100 && !(r1->wait_clips(1, 0ms) && r2->wait_clips(1, 0ms)); ++i) {
      pb->copy_text("host " + std::to_string(i));
      ASSERT_TRUE(pb->wait_polls(4));
    }
    ASSERT_TRUE(r1->wait_clips(1, 0ms) && r2->wait_clips(1, 0ms));
    size_t before1 = r1->snapshot().size(), before2 = r2->snapshot().size();
    s1.set("from the first controller");
    // The second session did not write it: to that one it is a host copy.
    ASSERT_TRUE(r2->wait_clips(before2 + 1));
    EXPECT_EQ(r2->snapshot().back(), text("from the first controller"));
    ASSERT_TRUE(pb->wait_polls(4));
    EXPECT_EQ(r1->snapshot().size(), before1);
  }
  EXPECT_TRUE(r1->wait([&] { return r1->released; }));
  EXPECT_TRUE(r2->wait([&] { return r2->released; }));
}

TEST(ClipHash, KindAndBoundariesCount) {
  using mavu_core::clipboard::hash;
  EXPECT_EQ(hash(text("a")), hash(text("a")));
  EXPECT_NE(hash(text("a")), hash(text("b")));
  EXPECT_NE(hash(text("/a")), hash(Clip::Files{{"/a"}}));
  EXPECT_NE(hash(Clip::Files{{"/ab"}}), hash(Clip::Files{{"/a", "b"}}));
  EXPECT_NE(hash(text("")), hash(Clip::Files{{}}));
}

}  // namespace

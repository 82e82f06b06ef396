/*
 * Runs Keeper against an in-memory link and a hand-moved clock, so holds, failures and revivals
 * are checked without a real interface or real waiting. A test sets the fake's fields to play the
 * outside world, calls hold, release, start or check, then reads the link's flags and k.state().
 * Link and clock are shared with the Keeper through shared_ptr, so a write to link->up is what its
 * next look at the link returns.
 */
#include <gtest/gtest.h>

#include "mavu_base/log_setup.hpp"
#include "mavu_usbd/awdl.hpp"

namespace mavu_usbd::awdl {
namespace {

// set() throws before it touches sets or up, so a failed call leaves the link unchanged and
// uncounted. fail_read affects is_up() alone; marked() still answers.
struct FakeLink : Link {
  bool up = true;
  bool marker = false;
  bool fail_read = false;
  bool fail_set = false;
  int sets = 0;
  void set(bool u) override {
    if (fail_set) throw mavu_base::Error("Operation not permitted").context("set awdl0");
    ++sets;
    up = u;
  }
  void mark(bool down) override { marker = down; }
  bool is_up() override {
    if (fail_read) throw mavu_base::Error("No such device").context("awdl0");
    return up;
  }
  bool marked() override { return marker; }
  void wait() override {}
};

struct KeeperTest : ::testing::Test {
  std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  // Declared after link and clock: members are initialised in declaration order and both are
  // passed in here.
  Keeper k{link, clock, Timings{}};
};

TEST_F(KeeperTest, FourHoldsThenTooMany) {
  for (int i = 0; i < 4; ++i) k.hold();
  EXPECT_FALSE(link->up);
  EXPECT_TRUE(link->marker);
  EXPECT_TRUE(k.held());
  try {
    k.hold();
    ADD_FAILURE();
  } catch (const mavu_base::Error& e) {
    EXPECT_STREQ(e.what(), "too many holders");
  }
  // The refused fifth hold must not be counted: 4 - 1 + 1 = 4.
  k.release();
  k.hold();
  EXPECT_EQ(k.state().holders, 4u);
}

TEST_F(KeeperTest, TheLastReleaseBringsItUp) {
  mavu_base::log::Capture logs("info");
  k.hold();
  k.hold();
  k.release();
  EXPECT_FALSE(link->up);
  k.release();
  EXPECT_TRUE(link->up);
  EXPECT_FALSE(link->marker);
  EXPECT_EQ(logs.records().back().message, "awdl0 up again");
  EXPECT_EQ(logs.records().back().field("revived"), "0");
  k.release();  // below zero: nothing
  EXPECT_EQ(k.state().holders, 0u);
}

TEST_F(KeeperTest, AlreadyDownIsLeftAlone) {
  link->up = false;
  k.hold();
  EXPECT_FALSE(k.held());
  EXPECT_FALSE(link->marker);
  k.release();
  EXPECT_FALSE(link->up);
  // sets counts successful calls in either direction, so 0 shows that neither the hold nor the
  // release touched the link.
  EXPECT_EQ(link->sets, 0);
}

TEST_F(KeeperTest, WithoutTheInterfaceHoldsFailAndNothingIsWritten) {
  link->fail_read = true;
  try {
    k.hold();
    ADD_FAILURE();
  } catch (const mavu_base::Error& e) {
    EXPECT_EQ(e.to_string(), "awdl0: No such device");
  }
  EXPECT_FALSE(link->marker);
  EXPECT_EQ(k.state().holders, 0u);
}

TEST_F(KeeperTest, AFailedSetRestoresAndRetries) {
  link->fail_set = true;
  EXPECT_THROW(k.hold(), mavu_base::Error);
  EXPECT_EQ(k.state().holders, 0u);
  EXPECT_TRUE(k.state().down);  // the restore failed too: owed
  link->fail_set = false;
  k.check();
  EXPECT_FALSE(k.state().down);
  EXPECT_FALSE(link->marker);
}

TEST_F(KeeperTest, TheMarkerOfAnEarlierRunIsRepaired) {
  mavu_base::log::Capture logs("info");
  link->marker = true;
  link->up = false;
  k.start();
  EXPECT_EQ(logs.records().at(0).message, "awdl0 was left down by an earlier run: up");
  k.check();
  EXPECT_TRUE(link->up);
  EXPECT_FALSE(link->marker);
}

TEST_F(KeeperTest, RevivalsArePutDownUntilTheTwentyFirst) {
  mavu_base::log::Capture logs("warn");
  k.hold();
  for (int i = 0; i < 20; ++i) {
    link->up = true;
    clock->advance(std::chrono::milliseconds(100));
    k.check();
    EXPECT_FALSE(link->up) << i;
  }
  link->up = true;
  // The clock stands still here: the revivals lie at 0.1 s, 0.2 s and so on to 2.0 s, and this one
  // is at 2.0 s too.
  k.check();  // the 21st within 10 s
  EXPECT_TRUE(link->up);
  EXPECT_EQ(logs.records().back().message, "awdl0 keeps coming up: left alone for a minute");
  clock->advance(std::chrono::seconds(59));
  k.check();
  EXPECT_TRUE(link->up);
  clock->advance(std::chrono::seconds(2));
  k.check();
  EXPECT_FALSE(link->up);
  // 20 put down, 1 left alone and 1 after the pause: the one left alone counts as well.
  EXPECT_EQ(k.state().revived, 22u);
  // Revivals spread over more than the window never give up.
  for (int i = 0; i < 30; ++i) {
    // One revival a second puts about ten into a 10 s window, well short of 21.
    link->up = true;
    clock->advance(std::chrono::seconds(1));
    k.check();
    EXPECT_FALSE(link->up);
  }
}

TEST_F(KeeperTest, GiveBackDropsEveryHold) {
  k.hold();
  k.hold();
  k.give_back();
  EXPECT_TRUE(link->up);
  EXPECT_EQ(k.state().holders, 0u);
}

}  // namespace
}  // namespace mavu_usbd::awdl

/*
 * Drives the injector through a recording backend and a hand-moved clock, then compares the
 * recorded posts with the expected ones. The key table and the screen clamp are tested directly as
 * free functions. Most other tests set the displays first, since the injector reads them when it
 * is built, then feed events and filter the posts by kind. Setup posts are cleared where only
 * later ones matter.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>

#include "fake_backend.hpp"
#include "mavu_base/clock.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_input/injector.hpp"

namespace mavu_input {
namespace {

using namespace std::chrono_literals;
using macos::Injector;
using macos::mac_keycode;
using test::FakeBackend;
using test::KeyPost;
using test::Record;
using test::ScrollPost;
using test::TextPost;
namespace in = mavu_proto::input;

struct Fixture : ::testing::Test {
  std::shared_ptr<Record> rec = std::make_shared<Record>();
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  // The injector owns its backend, while the record and the clock stay shared with the test.
  // Displays must be in rec before this call.
  std::unique_ptr<Injector> make(const InputGeometry& g) {
    return std::make_unique<Injector>(g, std::make_unique<FakeBackend>(rec), clock);
  }
  // Picks out the posts of one kind in order. How they interleave with other kinds shows only in
  // rec->posts itself.
  template <class T>
  std::vector<T> posts() const {
    std::vector<T> out;
    for (auto& p : rec->posts)
      if (auto* v = std::get_if<T>(&p)) out.push_back(*v);
    return out;
  }
};

TEST(MacKeycode, Table) {
  struct Case {
    std::uint16_t scan;
    bool ext;
    std::optional<std::uint16_t> code;
  };
  // Covers the ends of the table's runs, where a shifted entry would show, and scan codes with
  // different plain and extended keys. The second half probes the gaps, the first index past the
  // table and extended codes that have no entry.
  const Case cases[] = {
      {0x01, false, 53},  {0x02, false, 18}, {0x0B, false, 29}, {0x10, false, 12}, {0x1B, false, 30},
      {0x1C, false, 36},  {0x1C, true, 76},  {0x1D, false, 59}, {0x1D, true, 62},  {0x1E, false, 0},
      {0x28, false, 39},  {0x2A, false, 56}, {0x34, false, 47}, {0x35, true, 75},  {0x36, false, 60},
      {0x37, false, 67},  {0x38, true, 61},  {0x39, false, 49}, {0x3A, false, 57}, {0x3B, false, 122},
      {0x44, false, 109}, {0x45, false, 71}, {0x47, false, 89}, {0x47, true, 115}, {0x48, true, 126},
      {0x4A, false, 78},  {0x4C, false, 87}, {0x4E, false, 69}, {0x52, true, 114}, {0x53, false, 65},
      {0x53, true, 117},  {0x56, false, 10}, {0x57, false, 103}, {0x58, false, 111}, {0x59, false, 81},
      {0x64, false, 105}, {0x6A, false, 80}, {0x71, false, 102}, {0x72, false, 104}, {0x73, false, 94},
      {0x7D, false, 93},  {0x5B, true, 55},  {0x5C, true, 54},
      // no key code
      {0x00, false, {}}, {0x46, false, {}}, {0x54, false, {}}, {0x55, false, {}}, {0x5A, false, {}},
      {0x5D, false, {}}, {0x63, false, {}}, {0x6B, false, {}}, {0x70, false, {}}, {0x74, false, {}},
      {0x7C, false, {}}, {0x7E, false, {}}, {0xFFFF, false, {}}, {0x5B, false, {}}, {0x1E, true, {}},
      {0x01, true, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(mac_keycode(c.scan, c.ext), c.code) << std::hex << c.scan << " ext " << c.ext;
}

TEST(ClampToScreens, NearestEdgeFirstWinsOnTies) {
  std::vector<Rect> screens{{0, 0, 100, 100}, {200, 0, 100, 100}};
  EXPECT_EQ(clamp_to_screens({}, -5, 7), std::make_pair(-5.0, 7.0));
  EXPECT_EQ(clamp_to_screens(screens, 50, 50), std::make_pair(50.0, 50.0));
  // 120 lies 21 from the first screen's last point, 99, and 80 from the second's first point, 200.
  EXPECT_EQ(clamp_to_screens(screens, 120, 50), std::make_pair(99.0, 50.0));
  EXPECT_EQ(clamp_to_screens(screens, 180, 50), std::make_pair(200.0, 50.0));
  // 149.5 is 50.5 from both edges (99 and 200): the first screen wins.
  EXPECT_EQ(clamp_to_screens(screens, 149.5, 50), std::make_pair(99.0, 50.0));
  // Each axis is clamped on its own: x is already inside the second screen and only y moves.
  EXPECT_EQ(clamp_to_screens(screens, 250, 500), std::make_pair(250.0, 99.0));
}

TEST_F(Fixture, AbsoluteCornersOfTheMatchingDisplay) {
  rec->displays = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  // The requested size is twice that of the display at (1920, 0). The target must take the
  // display's size, so only the origin decides the match.
  auto inj = make({std::nullopt, 1920, 0, 2560, 2048});
  EXPECT_EQ(inj->target(), (Rect{1920, 0, 1280, 1024}));
  EXPECT_EQ(rec->asked_max, 16u);
  EXPECT_TRUE(inj->screens().empty());
  inj->inject(in::MoveAbsolute{0, 0});
  inj->inject(in::MoveAbsolute{65535, 65535});
  auto m = posts<MouseEvent>();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].type, MouseType::Moved);
  EXPECT_EQ(std::make_pair(m[0].x, m[0].y), std::make_pair(1920.0, 0.0));
  EXPECT_EQ(std::make_pair(m[1].x, m[1].y), std::make_pair(1920.0 + 1279, 1023.0));
}

TEST_F(Fixture, NoMatchingDisplayUsesThePictureSize) {
  rec->displays = {{0, 0, 1920, 1080}};
  // No display starts at (5, 6), and the zero width and height are raised to 1.
  auto inj = make({std::nullopt, 5, 6, 0, 0});
  EXPECT_EQ(inj->target(), (Rect{5, 6, 1, 1}));
  // Relative moves stay on the single point.
  inj->inject(in::MoveRelative{100, -100});
  EXPECT_EQ(inj->pointer(), std::make_pair(5.0, 6.0));
}

TEST_F(Fixture, SpanClampsIntoDisplaysAndRelativeMovesCarryDeltas) {
  rec->displays = {{0, 0, 100, 100}, {200, 0, 100, 100}};
  auto inj = make({Rect{0, 0, 300, 100}, 0, 0, 300, 100});
  EXPECT_EQ(inj->screens().size(), 2u);
  // x = 140 on a 300-wide span sits in the gap, nearer the first display.
  inj->inject(in::MoveAbsolute{static_cast<std::uint16_t>(65535 * 140 / 299), 0});
  EXPECT_EQ(inj->pointer().first, 99.0);
  // Counted from the clamped 99, not from the 140 asked for. 160 is 61 from the first display and
  // 40 from the second, so the pointer jumps the gap.
  inj->inject(in::MoveRelative{61, 0});  // 160: nearer the second display
  EXPECT_EQ(inj->pointer(), std::make_pair(200.0, 0.0));
  auto m = posts<MouseEvent>().back();
  // The pointer went from 99 to 200, yet the event reports the 61 that was asked for.
  EXPECT_EQ(m.delta_x, 61);
  EXPECT_EQ(m.delta_y, 0);
}

TEST_F(Fixture, OneDisplayStopsRelativeMovesAtItsEdges) {
  rec->displays = {{0, 0, 100, 100}, {100, 0, 100, 100}};
  // Without a span only the matching display bounds the pointer, so the neighbour starting at 100
  // is out of reach.
  auto inj = make({std::nullopt, 0, 0, 100, 100});
  inj->inject(in::MoveRelative{500, 500});
  EXPECT_EQ(inj->pointer(), std::make_pair(99.0, 99.0));
  inj->inject(in::MoveRelative{-1000, -1000});
  EXPECT_EQ(inj->pointer(), std::make_pair(0.0, 0.0));
}

TEST_F(Fixture, ClickCountsAndReset) {
  rec->displays = {{0, 0, 1000, 1000}};
  auto inj = make({std::nullopt, 0, 0, 1000, 1000});
  auto click = [&] {
    inj->button(0, true);
    inj->button(0, false);
  };
  click();  // before any move: at (0, 0)
  // One millisecond inside the limit, so the next press counts as the second of a series.
  clock->advance(499ms);
  click();
  // 599 ms after the first press but only 100 ms after the second; the limit runs from the latest
  // press, so this one counts 3.
  clock->advance(100ms);
  click();
  // Exactly 500 ms is already outside, as the comparison is strict.
  clock->advance(500ms);  // too late
  click();
  // The slop applies to each axis separately: 3 and 3 pass, though the straight-line distance is
  // over 4.
  inj->inject(in::MoveRelative{3, 3});
  click();  // moved less than 4: still counts
  inj->inject(in::MoveRelative{4, 0});
  click();  // moved 4: a new click
  inj->button(1, true);  // other button: a new click
  auto m = posts<MouseEvent>();
  std::vector<std::int64_t> counts;
  // Moves carry no click state and are skipped. What remains is a press and a release for each of
  // the six clicks, then the lone press of button 1.
  for (auto& e : m)
    if (e.click_state) counts.push_back(*e.click_state);
  EXPECT_EQ(counts, (std::vector<std::int64_t>{1, 1, 2, 2, 3, 3, 1, 1, 2, 2, 1, 1, 1}));
  EXPECT_EQ(m[0].type, MouseType::LeftDown);
  EXPECT_EQ(std::make_pair(m[0].x, m[0].y), std::make_pair(0.0, 0.0));
  EXPECT_EQ(m[1].type, MouseType::LeftUp);
  EXPECT_EQ(m.back().type, MouseType::RightDown);
  EXPECT_EQ(m.back().button, 1u);
}

TEST_F(Fixture, DragTypesFollowHeldButtons) {
  rec->displays = {{0, 0, 1000, 1000}};
  auto inj = make({std::nullopt, 0, 0, 1000, 1000});
  struct Case {
    std::vector<std::uint32_t> held;
    MouseType type;
    std::uint32_t button;
  };
  const Case cases[] = {{{}, MouseType::Moved, 0},
                        {{0}, MouseType::LeftDragged, 0},
                        {{0, 1}, MouseType::LeftDragged, 0},
                        {{1}, MouseType::RightDragged, 1},
                        {{1, 3}, MouseType::RightDragged, 1},
                        {{2}, MouseType::OtherDragged, 2},
                        {{4}, MouseType::OtherDragged, 2}};
  for (const auto& c : cases) {
    // Clears the buttons held by the previous case, which would otherwise change the drag type.
    inj->release_all();
    for (auto b : c.held) inj->button(b, true);
    // Drops the posts of the releases and presses, so only the move is left to check.
    rec->posts.clear();
    inj->inject(in::MoveAbsolute{100, 100});
    auto m = posts<MouseEvent>();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].type, c.type);
    EXPECT_EQ(m[0].button, c.button);
    // Relative moves are plain moves whatever is held.
    rec->posts.clear();
    inj->inject(in::MoveRelative{1, 1});
    EXPECT_EQ(posts<MouseEvent>().at(0).type, MouseType::Moved);
  }
}

TEST_F(Fixture, OtherButtonsCarryTheirNumberAndReleasesNeedAPress) {
  // The record lists no displays here, so the target is the requested 10 by 10 rectangle.
  auto inj = make({std::nullopt, 0, 0, 10, 10});
  inj->button(3, false);  // not held: nothing
  EXPECT_TRUE(rec->posts.empty());
  inj->button(3, true);
  inj->button(3, false);
  auto m = posts<MouseEvent>();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].type, MouseType::OtherDown);
  EXPECT_EQ(m[0].button_number, 3);
  EXPECT_EQ(m[1].type, MouseType::OtherUp);
  EXPECT_EQ(m[1].click_state, 1);
}

TEST_F(Fixture, ScrollQuarters) {
  auto inj = make({std::nullopt, 0, 0, 10, 10});
  // Each step adds 0.25 to the remainder, which reaches a whole pixel on the fourth.
  for (int i = 0; i < 4; ++i) inj->inject(in::Scroll{0, 1});
  EXPECT_EQ(posts<ScrollPost>(), (std::vector<ScrollPost>{{1, 0}}));  // only the fourth posts
  rec->posts.clear();
  // Leaves -0.5, which the next event brings back to 0. Rounding instead of truncating could post
  // here.
  inj->inject(in::Scroll{0, -2});
  inj->inject(in::Scroll{0, 2});
  EXPECT_TRUE(rec->posts.empty());
  // Posts -2 across and keeps -0.25, which the last scroll of this test builds on.
  inj->inject(in::Scroll{-9, 8});  // -2.25 and 2
  EXPECT_EQ(posts<ScrollPost>(), (std::vector<ScrollPost>{{2, -2}}));
  rec->posts.clear();
  inj->inject(in::Scroll{-3, 0});  // -0.25 - 0.75 = -1
  EXPECT_EQ(posts<ScrollPost>(), (std::vector<ScrollPost>{{0, -1}}));
}

// One message asks of the platform no more than a real pointer or keyboard
// gives in one event: beyond that it is cut, and that is logged once.
TEST_F(Fixture, OneEventAsksNoMoreThanARealDeviceGives) {
  // Set up before the first event, so that the single warning is caught.
  mavu_base::log::Capture logs("warn");
  rec->displays = {{-100000, -100000, 200000, 200000}};
  auto inj = make({std::nullopt, -100000, -100000, 200000, 200000});
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  struct Case {
    const char* name;
    mavu_proto::InputEvent event;
    std::vector<test::Post> posts;
  };
  // Only the deltas are filled in, and the loop below compares only those for mouse events;
  // positions and types are not checked here.
  auto moved = [](std::int64_t dx, std::int64_t dy) {
    MouseEvent m;
    m.delta_x = dx;
    m.delta_y = dy;
    return m;
  };
  // Scroll values are quarters, so 8000 is exactly the 2000-pixel bound, while 8004 is 2001 and
  // gets cut. ScrollPost holds the vertical part first, so the pairs look swapped against the
  // input. Every case ends on whole pixels, so no remainder leaks into the next one.
  const Case cases[] = {
      {"scroll at the ends of the range", in::Scroll{kMin, kMax}, {ScrollPost{2000, -2000}}},
      {"scroll at the bound", in::Scroll{8000, -8000}, {ScrollPost{-2000, 2000}}},
      {"scroll just beyond", in::Scroll{8004, 0}, {ScrollPost{0, 2000}}},
      {"move at the ends of the range", in::MoveRelative{kMin, kMax}, {moved(-4000, 4000)}},
      {"move at the bound", in::MoveRelative{4000, -4000}, {moved(4000, -4000)}},
  };
  for (const auto& c : cases) {
    rec->posts.clear();
    inj->inject(c.event);
    ASSERT_EQ(rec->posts.size(), c.posts.size()) << c.name;
    for (std::size_t i = 0; i < c.posts.size(); ++i) {
      if (auto* want = std::get_if<MouseEvent>(&c.posts[i])) {
        auto* got = std::get_if<MouseEvent>(&rec->posts[i]);
        ASSERT_NE(got, nullptr) << c.name;
        EXPECT_EQ(got->delta_x, want->delta_x) << c.name;
        EXPECT_EQ(got->delta_y, want->delta_y) << c.name;
      } else {
        EXPECT_EQ(rec->posts[i], c.posts[i]) << c.name;
      }
    }
  }
  // Text: the first 4096 characters of a longer one, each a press and a release.
  rec->posts.clear();
  // 5001 characters, of which the first 4096 are kept. The final b lies beyond the cut, so the
  // last post must be the release of an a.
  inj->inject(in::Text{std::string(5000, 'a') + "b"});
  EXPECT_EQ(posts<TextPost>().size(), 2 * macos::kMaxTextCharacters);
  EXPECT_EQ(posts<TextPost>().back(), (TextPost{u"a", false}));
  std::size_t warned = 0;
  for (const auto& r : logs.records()) warned += r.message == "input beyond one event's bounds cut";
  // Two scrolls, one move and the text were cut, yet only the first cut is logged.
  EXPECT_EQ(warned, 1u);
}

TEST_F(Fixture, KeysRepeatsAndUnheldReleases) {
  auto inj = make({std::nullopt, 0, 0, 10, 10});
  inj->key(0x1E, false, false);  // never pressed
  EXPECT_TRUE(rec->posts.empty());
  // Repeats of a held key are all posted, but the key is held once: the first release ends it and
  // the second is dropped.
  for (int i = 0; i < 3; ++i) inj->key(0x1E, false, true);
  inj->key(0x1E, false, false);
  inj->key(0x1E, false, false);
  inj->key(0x5B, false, true);  // no key code without the extended flag
  // The leading 0 is the key code of scan code 0x1E, not a missing value.
  EXPECT_EQ(posts<KeyPost>(), (std::vector<KeyPost>{{0, true, 0}, {0, true, 0}, {0, true, 0}, {0, false, 0}}));
}

TEST_F(Fixture, ShiftPairAndModifierFlags) {
  auto inj = make({std::nullopt, 0, 0, 10, 10});
  inj->key(0x2A, false, true);   // left Shift
  inj->key(0x36, false, true);   // right Shift
  inj->key(0x36, false, false);  // release right Shift: Shift is cleared
  EXPECT_EQ(inj->flags(), 0u);
  inj->key(0x1D, true, true);  // right Control
  inj->key(0x5B, true, true);  // Command
  inj->key(0x38, false, true);  // Option
  inj->key(0x3A, false, true);  // Caps Lock: no flag
  EXPECT_EQ(inj->flags(), macos::kFlagControl | macos::kFlagCommand | macos::kFlagAlternate);
  auto k = posts<KeyPost>();
  // Seven posts: three for the Shift keys, then one press each for Control, Command, Option and
  // Caps Lock.
  ASSERT_EQ(k.size(), 7u);
  EXPECT_EQ(k[0], (KeyPost{56, true, macos::kFlagShift}));
  // The flag is already gone in the release event itself, because flags are updated before
  // posting.
  EXPECT_EQ(k[2], (KeyPost{60, false, 0}));
  EXPECT_EQ(k[3], (KeyPost{62, true, macos::kFlagControl}));
  EXPECT_EQ(k[6].flags, macos::kFlagControl | macos::kFlagCommand | macos::kFlagAlternate);
  // Mouse events carry the flags.
  inj->inject(in::MoveAbsolute{0, 0});
  EXPECT_EQ(posts<MouseEvent>().back().flags, inj->flags());
}

TEST_F(Fixture, TextAsUtf16UnitsWithoutTouchingFlags) {
  auto inj = make({std::nullopt, 0, 0, 10, 10});
  inj->key(0x2A, false, true);
  // Drops the Shift press, so the total count below shows that text causes no key posts.
  rec->posts.clear();
  inj->inject(in::Text{"a\xF0\x9F\x98\x80"});  // a, U+1F600
  inj->inject(in::Text{""});
  // A character beyond 16 bits goes out as both surrogates in one press and one release, not as
  // two keystrokes. The empty text adds nothing.
  EXPECT_EQ(posts<TextPost>(), (std::vector<TextPost>{{u"a", true}, {u"a", false}, {u"\U0001F600", true}, {u"\U0001F600", false}}));
  EXPECT_EQ(rec->posts.size(), 4u);
  EXPECT_EQ(inj->flags(), macos::kFlagShift);
}

TEST_F(Fixture, ReleaseAllTwiceAndOnDestruction) {
  auto inj = make({std::nullopt, 0, 0, 10, 10});
  inj->key(0x1D, false, true);
  inj->button(0, true);
  rec->posts.clear();
  inj->inject(in::ReleaseAll{});
  // Keys are released before buttons, and the order of the two posts is part of the check.
  ASSERT_EQ(rec->posts.size(), 2u);
  // Control's own release clears its flag before posting, hence the 0.
  EXPECT_EQ(std::get<KeyPost>(rec->posts[0]), (KeyPost{59, false, 0}));
  EXPECT_EQ(std::get<MouseEvent>(rec->posts[1]).type, MouseType::LeftUp);
  EXPECT_EQ(inj->flags(), 0u);
  inj->inject(in::ReleaseAll{});
  EXPECT_EQ(rec->posts.size(), 2u);
  // Whatever is held when the injector goes is released.
  inj->key(0x10, false, true);
  inj->button(2, true);
  rec->posts.clear();
  // Destroying the injector also destroys its backend; the posts survive because the fixture holds
  // the record too.
  inj.reset();
  ASSERT_EQ(rec->posts.size(), 2u);
  EXPECT_EQ(std::get<KeyPost>(rec->posts[0]), (KeyPost{12, false, 0}));
  EXPECT_EQ(std::get<MouseEvent>(rec->posts[1]).type, MouseType::OtherUp);
}

TEST_F(Fixture, IgnoredVariantsPostNothing) {
  // Nothing is pressed, so an empty record shows that these variants fall through inject() without
  // reaching the backend.
  auto inj = make({std::nullopt, 0, 0, 10, 10});
  inj->inject(in::Unnamed5{});
  inj->inject(in::Unnamed7{true, false});
  inj->inject(in::Gamepad{});
  inj->inject(in::Unnamed10{3});
  EXPECT_TRUE(rec->posts.empty());
}

}  // namespace
}  // namespace mavu_input

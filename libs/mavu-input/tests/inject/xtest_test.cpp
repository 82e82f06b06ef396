#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "mavu_input/injector.hpp"
#include "mavu_testing/xvfb.hpp"
#include "x_recorder.hpp"

namespace mavu_input {
namespace {

using macos::Injector;
using test::XEvent;
using test::XRecorder;
namespace in = mavu_proto::input;

class XTestInjection : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mavu_testing::Xvfb::binary()) << "Xvfb is not installed (package xvfb)";
    xvfb.emplace(std::nullopt, "1280x800x24");
    recorder.emplace(xvfb->name());
    injector = std::make_unique<Injector>(InputGeometry{std::nullopt, 0, 0, 1280, 800}, create_backend(xvfb->env()));
  }
  bool saw(XEvent::Kind kind, std::uint32_t keysym) {
    return recorder->wait([&](const std::vector<XEvent>& ev) {
      return std::any_of(ev.begin(), ev.end(), [&](const XEvent& e) { return e.kind == kind && e.keysym == keysym; });
    });
  }
  std::optional<mavu_testing::Xvfb> xvfb;
  std::optional<XRecorder> recorder;
  std::unique_ptr<Injector> injector;
};

TEST_F(XTestInjection, DisplaysComeFromRandR) {
  EXPECT_EQ(injector->target(), (Rect{0, 0, 1280, 800}));
  injector->set_target(InputGeometry{Rect{0, 0, 1280, 800}, 0, 0, 1280, 800});
  EXPECT_EQ(injector->screens(), (std::vector<Rect>{{0, 0, 1280, 800}}));
}

TEST_F(XTestInjection, KeysModifiersAndExtendedKeys) {
  struct Case {
    std::uint16_t scan;
    bool ext;
    std::uint32_t keysym;
  };
  const Case cases[] = {{0x1E, false, 'a'},      {0x2C, false, 'z'},      {0x02, false, '1'},
                        {0x2A, false, 0xFFE1},   {0x1D, true, 0xFFE4},    {0x38, false, 0xFFE9},
                        {0x48, true, 0xFF52},    {0x53, true, 0xFFFF},    {0x1C, true, 0xFF8D},
                        {0x3B, false, 0xFFBE},   {0x5B, true, 0xFFEB}};
  for (const auto& c : cases) {
    injector->key(c.scan, c.ext, true);
    injector->key(c.scan, c.ext, false);
    EXPECT_TRUE(saw(XEvent::KeyDown, c.keysym)) << std::hex << c.scan;
    EXPECT_TRUE(saw(XEvent::KeyUp, c.keysym)) << std::hex << c.scan;
  }
}

TEST_F(XTestInjection, MotionButtonsAndWheel) {
  injector->inject(in::MoveAbsolute{65535, 32768});  // x = 1279, y = 400
  EXPECT_TRUE(recorder->wait([](const std::vector<XEvent>& ev) {
    return std::any_of(ev.begin(), ev.end(), [](const XEvent& e) { return e.kind == XEvent::Motion && e.x == 1279 && e.y == 400; });
  }));
  const std::pair<mavu_proto::PointerButton, std::uint32_t> buttons[] = {
      {mavu_proto::PointerButton::Left, 1}, {mavu_proto::PointerButton::Right, 3}, {mavu_proto::PointerButton::Middle, 2},
      {mavu_proto::PointerButton::Fourth, 8}, {mavu_proto::PointerButton::Fifth, 9}};
  for (auto [b, x] : buttons) {
    injector->inject(in::Button{b, true});
    injector->inject(in::Button{b, false});
    EXPECT_TRUE(recorder->wait([x = x](const std::vector<XEvent>& ev) {
      return std::any_of(ev.begin(), ev.end(), [&](const XEvent& e) { return e.kind == XEvent::ButtonUp && e.detail == x; });
    })) << x;
  }
  recorder->clear();
  // 40 pixels up (two clicks of button 4), 20 pixels right (one of button 7).
  injector->inject(in::Scroll{-80, 160});
  EXPECT_TRUE(recorder->wait([](const std::vector<XEvent>& ev) {
    auto n = [&](std::uint32_t b) {
      return std::count_if(ev.begin(), ev.end(), [&](const XEvent& e) { return e.kind == XEvent::ButtonDown && e.detail == b; });
    };
    return n(4) == 2 && n(7) == 1;
  }));
}

TEST_F(XTestInjection, TextThroughASpareKeyCode) {
  injector->inject(in::Text{"\xC3\xA9"});  // é: Latin-1 keysym 0xE9
  EXPECT_TRUE(saw(XEvent::KeyDown, 0xE9));
  EXPECT_TRUE(saw(XEvent::KeyUp, 0xE9));
  injector->inject(in::Text{"\xF0\x9F\x98\x80"});  // U+1F600
  EXPECT_TRUE(saw(XEvent::KeyDown, 0x0101F600));
}

TEST_F(XTestInjection, EverythingHeldIsReleasedAtTheEnd) {
  injector->key(0x2A, false, true);   // Shift
  injector->key(0x1E, false, true);   // a
  injector->inject(in::Button{mavu_proto::PointerButton::Left, true});
  EXPECT_TRUE(saw(XEvent::KeyDown, 'a'));
  injector.reset();
  EXPECT_TRUE(saw(XEvent::KeyUp, 'a'));
  EXPECT_TRUE(saw(XEvent::KeyUp, 0xFFE1));
  EXPECT_TRUE(recorder->wait([](const std::vector<XEvent>& ev) {
    return std::any_of(ev.begin(), ev.end(), [](const XEvent& e) { return e.kind == XEvent::ButtonUp && e.detail == 1; });
  }));
}

}  // namespace
}  // namespace mavu_input

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>

#include "mavu_input/injector.hpp"
#include "mavu_testing/x_grab.hpp"
#include "mavu_testing/x_text_reader.hpp"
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

// An application translates a press with the keyboard table it fetches after
// the MappingNotify before it; when it is slow the table may already hold the
// mappings of later characters. The busy one here falls 40 ms behind over the
// text. Repeated letters, capitals, spaces, punctuation, Latin-1, other
// planes, a surrogate pair, and more distinct characters than spare codes.
TEST_F(XTestInjection, TypedTextReadsBackExactlyInOrdinaryAndBusyApplications) {
  using namespace std::chrono_literals;
  const std::string text = "Hello, Mavu! \xC3\x9F \xC3\xA9 \xC3\x89 \xCE\xA9 \xE5\xAD\x97 \xF0\x9F\x98\x80 hello again.";
  const auto characters = static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  for (auto lag : {0ms, 1ms}) {
    // A backend of its own each time, nothing mapped yet; the reader starts
    // after the last one gave its codes back.
    injector.reset();
    injector = std::make_unique<Injector>(InputGeometry{std::nullopt, 0, 0, 1280, 800}, create_backend(xvfb->env()));
    mavu_testing::XTextReader reader(xvfb->name(), lag);
    injector->inject(in::Text{"Hello"});
    injector->inject(in::Text{text.substr(5)});
    EXPECT_TRUE(reader.wait_presses(characters)) << lag.count() << " ms";
    EXPECT_EQ(reader.text(), text) << lag.count() << " ms";
  }
}

// One scroll of any size is a few wheel clicks, and the backend keeps a
// bound of its own whatever it is asked.
TEST_F(XTestInjection, AScrollOfAnyAmountIsAFewWheelClicks) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  auto clicks = [&](std::uint32_t b) {
    auto ev = recorder->events();
    return std::count_if(ev.begin(), ev.end(), [&](const XEvent& e) { return e.kind == XEvent::ButtonDown && e.detail == b; });
  };
  recorder->clear();
  // 2000 pixels up and 2000 left: 100 clicks each of buttons 4 and 7. The
  // key after them arrives after every click the scroll made.
  injector->inject(in::Scroll{kMin, kMax});
  injector->key(0x2C, false, true);
  injector->key(0x2C, false, false);
  ASSERT_TRUE(saw(XEvent::KeyUp, 'z'));
  EXPECT_EQ(clicks(4), 100);
  EXPECT_EQ(clicks(7), 100);
  recorder->clear();
  auto backend = create_backend(xvfb->env());
  backend->scroll_pixels(kMax, kMin, 0);
  backend->key(6, true, 0);  // z
  backend->key(6, false, 0);
  ASSERT_TRUE(saw(XEvent::KeyUp, 'z'));
  EXPECT_EQ(clicks(4), 128);
  EXPECT_EQ(clicks(7), 128);
}

// Another client's server grab holds up neither posting nor the close: what
// the server cannot take is dropped without waiting, and a key pressed
// before the grab is released once it ends.
TEST_F(XTestInjection, AServerGrabHoldsUpNeitherPostingNorTheClose) {
  using namespace std::chrono_literals;
  injector->key(0x1E, false, true);  // a
  ASSERT_TRUE(saw(XEvent::KeyDown, 'a'));
  mavu_testing::XGrab grab(xvfb->name(), 30s);
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) {
    injector->key(0x2C, false, true);  // z
    injector->key(0x2C, false, false);
  }
  injector->inject(in::Text{"hello \xC3\xA9"});
  injector->inject(in::Scroll{0, 400});
  injector->inject(in::MoveAbsolute{100, 100});
  injector->set_target(InputGeometry{std::nullopt, 0, 0, 1280, 800});
  injector.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s) << "waited for the grab";
  grab.release();
  EXPECT_TRUE(saw(XEvent::KeyUp, 'a'));
  // Every press that reached the server has its release.
  auto ev = recorder->events();
  auto n = [&](XEvent::Kind k) {
    return std::count_if(ev.begin(), ev.end(), [&](const XEvent& e) { return e.kind == k && e.keysym == 'z'; });
  };
  EXPECT_EQ(n(XEvent::KeyDown), n(XEvent::KeyUp));
}

// A server that holds up new clients (a grab) does not hold up the opening
// of a backend that is told to stop.
TEST(XTestOpening, AStopEndsTheWaitForTheServer) {
  using namespace std::chrono_literals;
  ASSERT_TRUE(mavu_testing::Xvfb::binary()) << "Xvfb is not installed (package xvfb)";
  mavu_testing::Xvfb xvfb;
  mavu_testing::XGrab grab(xvfb.name(), 30s);
  auto stop = std::make_shared<std::atomic<bool>>(true);
  const auto t0 = std::chrono::steady_clock::now();
  auto backend = create_backend(xvfb.env(), stop);
  backend->key(6, true, 0);
  backend.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s) << "waited for the grab";
}

// Per key code whether it holds any symbol, and the first code holding `sym`.
struct KeyMap {
  int min = 0;                // the code of empty[0]
  std::vector<bool> empty;
  int code_of = -1;
};
KeyMap read_keymap(const std::string& display, std::uint32_t sym) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  const xcb_setup_t* setup = xcb_get_setup(c);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  auto* r = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr);
  KeyMap m;
  m.min = setup->min_keycode;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
  for (int k = 0; k < count; ++k) {
    bool empty = true;
    for (int j = 0; j < r->keysyms_per_keycode; ++j) {
      empty = empty && syms[k * r->keysyms_per_keycode + j] == XCB_NO_SYMBOL;
      if (syms[k * r->keysyms_per_keycode + j] == sym && m.code_of < 0) m.code_of = setup->min_keycode + k;
    }
    m.empty.push_back(empty);
  }
  std::free(r);
  xcb_disconnect(c);
  return m;
}

// Another client maps `code` to `sym` in every column.
void map_code(const std::string& display, int code, std::uint32_t sym) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  auto* r = xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, static_cast<std::uint8_t>(code), 1), nullptr);
  std::vector<xcb_keysym_t> syms(r->keysyms_per_keycode, sym);
  xcb_change_keyboard_mapping(c, 1, static_cast<std::uint8_t>(code), r->keysyms_per_keycode, syms.data());
  std::free(r);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
}

TEST_F(XTestInjection, SpareCodesFollowOtherClientsAndAreGivenBack) {
  injector.reset();
  const KeyMap before = read_keymap(xvfb->name(), 0xE9);
  ASSERT_EQ(before.code_of, -1);
  mavu_testing::XTextReader reader(xvfb->name());
  injector = std::make_unique<Injector>(InputGeometry{std::nullopt, 0, 0, 1280, 800}, create_backend(xvfb->env()));
  injector->inject(in::Text{"\xC3\xA9"});
  ASSERT_TRUE(reader.wait_presses(1));
  // Another client (a new keyboard layout) takes the code back.
  const KeyMap typed = read_keymap(xvfb->name(), 0xE9);
  ASSERT_GE(typed.code_of, 0);
  map_code(xvfb->name(), typed.code_of, XCB_NO_SYMBOL);
  injector->inject(in::Text{"\xC3\xA9!"});
  ASSERT_TRUE(reader.wait_presses(3));
  EXPECT_EQ(read_keymap(xvfb->name(), 0xE9).code_of, typed.code_of);
  EXPECT_EQ(reader.text(), "\xC3\xA9\xC3\xA9!");
  // Taken again, and kept by the other client when the backend closes.
  map_code(xvfb->name(), typed.code_of, 0x0100263A);
  injector.reset();
  const KeyMap after = read_keymap(xvfb->name(), 0x0100263A);
  EXPECT_EQ(after.code_of, typed.code_of);
  std::vector<bool> expected = before.empty;
  expected[static_cast<std::size_t>(typed.code_of - before.min)] = false;
  EXPECT_EQ(after.empty, expected);
  EXPECT_EQ(read_keymap(xvfb->name(), 0xE9).code_of, -1);
}

// Control characters type as the keys that make them; others are left out.
TEST_F(XTestInjection, ControlCharactersTypeAsTheirKeys) {
  mavu_testing::XTextReader reader(xvfb->name());
  injector->inject(in::Text{"a\tb\nc\rd\x08\x1b\x7f\x01\xC2\x85!"});
  ASSERT_TRUE(reader.wait_presses(11));
  EXPECT_EQ(reader.text(), "a\tb\rc\rd\x08\x1b\x7f!");
  EXPECT_EQ(reader.presses(), 11u);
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

// The real program under Xvfb in the snapshot mode: geometric checks of the
// PNG it writes, never golden images.
#include <gtest/gtest.h>

#include "mavu_testing/temp_dir.hpp"
#include "mavu_testing/xvfb.hpp"
#include "panel_process.hpp"

namespace {

using mavu_ui_test::PanelProcess;
using mavu_ui_test::Rgba;
using namespace std::chrono_literals;

// Pixels must match these values exactly in all three channels. kPrimary serves both themes, while
// background and ink have a value for each.
constexpr std::array<int, 3> kPrimary{47, 123, 245};
constexpr std::array<int, 3> kWhite{255, 255, 255};
constexpr std::array<int, 3> kDarkBg{33, 35, 41};
constexpr std::array<int, 3> kInk{26, 28, 32};
constexpr std::array<int, 3> kDarkInk{236, 237, 239};

// One Xvfb serves the suite; each test has its own directory, which holds its images and is also
// the panel's HOME.
class Snapshot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (mavu_testing::Xvfb::binary()) xvfb = new mavu_testing::Xvfb();
  }
  static void TearDownTestSuite() {
    delete xvfb;
    xvfb = nullptr;
  }
  void SetUp() override {
    if (!xvfb) GTEST_SKIP() << "no Xvfb";
  }
  std::map<std::string, std::string> base() const {
    return {{"DISPLAY", mavu_ui_test::display_name(xvfb->number())}, {"HOME", dir.path().string()}, {"LANG", "en_US.UTF-8"}};
  }
  // Runs the panel with `env` until it exits; the image it wrote, if any.
  std::optional<Rgba> snap(std::map<std::string, std::string> env, const std::string& name = "card.png") {
    // The name also forms the error file's name, so a second snapshot in one test needs another
    // name to keep the first one's files.
    const auto out = dir / name;
    auto all = base();
    for (auto& [k, v] : env) all[k] = v;
    // Set after the caller's values, so the panel writes to the file that is read back below.
    all["MAVU_UI_SNAPSHOT"] = out.string();
    PanelProcess p(MAVU_UI_EXE, all, dir / (name + ".err"));
    auto rc = p.wait(60s);
    last_err = p.err();
    // Not an ASSERT, which cannot be used in a function that returns a value. A run past the limit
    // gives nullopt and fails here too; a missing file gives an empty result, which callers must
    // check before using the image.
    EXPECT_EQ(rc, 0) << last_err;
    return mavu_ui_test::read_png(out);
  }

  static mavu_testing::Xvfb* xvfb;
  mavu_testing::TempDir dir{"mavu-ui-snap"};
  std::string last_err;
};
mavu_testing::Xvfb* Snapshot::xvfb = nullptr;

// A card at scale s: background in the corner, the primary fill at the bottom
// right, strong ink in the title row.
void expect_card(const Rgba& img, float s, std::array<int, 3> bg, std::array<int, 3> ink, bool primary = true) {
  EXPECT_TRUE(img.opaque());
  EXPECT_EQ(img.at(2, 2), bg);
  EXPECT_EQ(img.at(img.width - 3, img.height - 3), bg);
  // The button is sought in a box 72 by 32 units, 20 units from the right and bottom edges. At
  // scale 2 and 720 pixels width it covers x from 536 up to 680, and y from height - 104 up to
  // height - 40.
  const int right = img.width - static_cast<int>(20 * s);
  // Compared with `primary` instead of just expected, so a card without the button must have no
  // such pixel in the box.
  EXPECT_EQ(img.has(kPrimary, right - static_cast<int>(72 * s), img.height - static_cast<int>(20 * s + 32 * s), right,
                    img.height - static_cast<int>(20 * s)),
            primary);
  EXPECT_FALSE(img.has(kPrimary, 0, 0, img.width / 2, img.height)) << "the left half holds no button";
  EXPECT_TRUE(img.has(ink, static_cast<int>(18 * s), static_cast<int>(20 * s), img.width / 2, static_cast<int>(44 * s)))
      << "title ink";
}

// The card is 360 units wide, so 720 pixels means a default scale of 2. The second request adds
// height but not width, and expect_card measures the button from the bottom, so it holds for both.
TEST_F(Snapshot, ApprovalCardAtTheDefaultScale) {
  auto img = snap({{"MAVU_UI_DEMO", "approval"}});
  ASSERT_TRUE(img) << last_err;
  EXPECT_EQ(img->width, 720);
  expect_card(*img, 2, kWhite, kInk);
  auto more = snap({{"MAVU_UI_DEMO", "approval more"}}, "more.png");
  ASSERT_TRUE(more) << last_err;
  EXPECT_EQ(more->width, 720);
  EXPECT_GT(more->height, img->height) << "the more-requests line";
  expect_card(*more, 2, kWhite, kInk);
}

TEST_F(Snapshot, ScaleFromTheEnvironment) {
  struct Case {
    const char* scale;
    int width;
  };
  // Zero, negative and non-numeric scales fall back to 2.
  for (auto c : {Case{"1.5", 540}, Case{"0", 720}, Case{"-1", 720}, Case{"text", 720}, Case{"1", 360}}) {
    auto img = snap({{"MAVU_UI_DEMO", "approval"}, {"MAVU_UI_SCALE", c.scale}}, std::string("s") + c.scale + ".png");
    ASSERT_TRUE(img) << c.scale << " " << last_err;
    EXPECT_EQ(img->width, c.width) << c.scale;
    // Derived from the expected width, 540 / 360 = 1.5, so the fallback cases are checked at the
    // scale really used.
    const float s = c.width / 360.f;
    expect_card(*img, s, kWhite, kInk);
  }
}

TEST_F(Snapshot, DarkTheme) {
  auto img = snap({{"MAVU_UI_DEMO", "approval"}, {"MAVU_THEME", "dark"}});
  ASSERT_TRUE(img) << last_err;
  expect_card(*img, 2, kDarkBg, kDarkInk);
  // With a capital D the value does not select the dark theme and the card stays white.
  auto light = snap({{"MAVU_UI_DEMO", "approval"}, {"MAVU_THEME", "Dark"}}, "light.png");
  ASSERT_TRUE(light);
  EXPECT_EQ(light->at(2, 2), kWhite) << "compared exactly";
}

TEST_F(Snapshot, SignInCardAndItsLockedForm) {
  auto img = snap({{"MAVU_UI_DEMO", "login"}});
  ASSERT_TRUE(img) << last_err;
  expect_card(*img, 2, kWhite, kInk);
  // An empty file is enough to bring up the locked form. It is written after the first snapshot,
  // and APPDATA is passed only to the second.
  dir.write("appdata/Mavu/vault.bin", "");
  auto locked = snap({{"MAVU_UI_DEMO", "login"}, {"APPDATA", (dir / "appdata").string()}}, "locked.png");
  ASSERT_TRUE(locked) << last_err;
  expect_card(*locked, 2, kWhite, kInk, false);
  // expect_card looks only at the button's box and the left half; this covers the rest of the
  // card.
  EXPECT_FALSE(locked->has(kPrimary, 0, 0, locked->width, locked->height));
}

// A failed snapshot still ends with exit status 0, so the failure shows only in the message and
// the absent file. PanelProcess is used directly because there is no PNG for snap() to read.
TEST_F(Snapshot, UnknownExtensionFails) {
  const auto out = dir / "card.bin";
  auto all = base();
  all["MAVU_UI_DEMO"] = "approval";
  all["MAVU_UI_SNAPSHOT"] = out.string();
  PanelProcess p(MAVU_UI_EXE, all, dir / "bin.err");
  EXPECT_EQ(p.wait(60s), 0);
  EXPECT_EQ(p.err().rfind("snapshot failed: ", 0), 0u) << p.err();
  EXPECT_FALSE(std::filesystem::exists(out));
}

// "approv" selects no card, so the panel never gets to the point of writing and exiting. It is
// still running when the test ends, and the PanelProcess destructor kills it.
TEST_F(Snapshot, NoCardNoFileAndTheProgramWaits) {
  const auto out = dir / "never.png";
  auto all = base();
  all["MAVU_UI_DEMO"] = "approv";
  all["MAVU_UI_SNAPSHOT"] = out.string();
  PanelProcess p(MAVU_UI_EXE, all, dir / "never.err");
  EXPECT_EQ(p.wait(1500ms), std::nullopt) << p.err();
  EXPECT_FALSE(std::filesystem::exists(out));
}

// LANG replaces the default from base(). expect_card also demands that the left half stays free of
// the button's colour, so a long translated label may not push the button that far.
TEST_F(Snapshot, EveryLanguageDrawsItsTitle) {
  for (const char* lang : {"en", "zh_CN", "zh_TW", "ja", "ko", "es", "pt_BR", "de", "fr", "ru", "vi", "id"}) {
    auto img = snap({{"MAVU_UI_DEMO", "approval"}, {"LANG", std::string(lang) + ".UTF-8"}},
                    std::string("lang-") + lang + ".png");
    ASSERT_TRUE(img) << lang << " " << last_err;
    // Adds the language to failures inside expect_card, which do not mention it themselves.
    SCOPED_TRACE(lang);
    expect_card(*img, 2, kWhite, kInk);
  }
}

}  // namespace

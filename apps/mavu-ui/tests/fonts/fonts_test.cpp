// Font choice per language, the file cache, and the baked atlas covering
// every text the cards show in each of the twelve languages.
#include <gtest/gtest.h>

#include "logic/fake_window.hpp"
#include "mavu_i18n/i18n.hpp"
#include "mavu_i18n/languages.hpp"
#include "mavu_testing/temp_dir.hpp"
#include "mavu_ui/app.hpp"
#include "mavu_ui/demo.hpp"

namespace {

using namespace mavu_ui;
namespace fs = std::filesystem;

// The paths have no leading slash, so the same constants serve under a temporary tree and, with
// "/" put in front, on the real system.
const char* kCjkR = "usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
const char* kCjkB = "usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc";
const char* kLatR = "usr/share/fonts/truetype/noto/NotoSans-Regular.ttf";
const char* kLatB = "usr/share/fonts/truetype/noto/NotoSans-Bold.ttf";
const char* kUni = "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Builds a font tree in which each file holds "font " and its own path instead of real font data.
// Planning therefore has to work without parsing the files, and a test can read back from the
// bytes which file was chosen.
class FontTree : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {kCjkR, kCjkB, kLatR, kLatB, kUni}) tree.write(f, std::string("font ") + f);
  }
  mavu_testing::TempDir tree{"mavu-ui-fonts"};
  // Declared after tree because it is initialised from the tree's path.
  mavu_base::Root root{tree.path()};
};

using Lists = std::vector<std::string>;

// Gives the path and the face index, such as "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf#0",
// or "-" if the plan lacks the family. substr(5) drops the leading "font ".
std::string face_of(const FontPlan& p, const char* family) {
  const FontFace* f = p.face(family);
  if (!f) return "-";
  auto b = f->bytes->bytes();
  return std::string(reinterpret_cast<const char*>(b.data()), b.size()).substr(5) + "#" + std::to_string(f->face);
}

TEST_F(FontTree, JapaneseHasItsFacesAndAnExtraHanFace) {
  auto p = plan_fonts("ja", root);
  EXPECT_EQ(face_of(p, "cjk"), std::string(kCjkR) + "#0");
  EXPECT_EQ(face_of(p, "cjk-strong"), std::string(kCjkB) + "#0");
  // The extra Han face comes from the same collection file as "cjk", with index 2 instead of 0.
  EXPECT_EQ(face_of(p, "cjk-han"), std::string(kCjkR) + "#2");
  EXPECT_EQ(face_of(p, "latin"), std::string(kLatR) + "#0");
  EXPECT_EQ(face_of(p, "latin-strong"), std::string(kLatB) + "#0");
  EXPECT_EQ(face_of(p, "unicode"), std::string(kUni) + "#0");
  // The lists are compared in order, so moving a family to another place fails the test as much as
  // leaving it out.
  EXPECT_EQ(p.proportional, (Lists{"latin", "cjk", "cjk-han", "unicode"}));
  EXPECT_EQ(p.monospace, (Lists{"cjk", "cjk-han", "unicode"}));
  EXPECT_EQ(p.strong, (Lists{"latin-strong", "cjk-strong", "latin", "cjk", "cjk-han", "unicode"}));
}

TEST_F(FontTree, FacesByLanguage) {
  struct Case {
    const char* tag;
    int face;
    bool han;
  };
  // The last row shows that tags are matched by exact case: "zh-hant" gets face 2 and no Han face,
  // like "en", and not the face 3 of "zh-Hant". The rows with face 2 are the ones without a
  // separate "cjk-han".
  for (auto c : {Case{"zh-Hans", 2, false}, Case{"en", 2, false}, Case{"ru", 2, false}, Case{"zh-Hant", 3, true},
                 Case{"ko", 1, true}, Case{"ja", 0, true}, Case{"zh-hant", 2, false}}) {
    auto p = plan_fonts(c.tag, root);
    EXPECT_EQ(p.face("cjk")->face, c.face) << c.tag;
    EXPECT_EQ(p.face("cjk-strong")->face, c.face) << c.tag;
    EXPECT_EQ(p.face("cjk-han") != nullptr, c.han) << c.tag;
    for (const auto& m : p.monospace) EXPECT_NE(m, "latin") << c.tag;
  }
}

TEST_F(FontTree, MissingLatinFiles) {
  // Removed before the first plan in this tree, or the cache would still supply the file.
  fs::remove(tree / kLatR);
  auto p = plan_fonts("en", root);
  EXPECT_EQ(p.proportional, (Lists{"cjk", "unicode"}));
  // The strong Latin face stays although the regular one is gone: each file is judged by itself.
  EXPECT_EQ(p.strong, (Lists{"latin-strong", "cjk-strong", "cjk", "unicode"}));
  // Neither Latin file (a fresh tree: the cache keeps what it read once).
  mavu_testing::TempDir bare;
  for (const char* f : {kCjkR, kCjkB, kUni}) bare.write(f, "font");
  p = plan_fonts("en", mavu_base::Root(bare.path()));
  EXPECT_EQ(p.strong, (Lists{"cjk-strong", "cjk", "unicode"}));
  EXPECT_EQ(p.face("latin"), nullptr);
}

TEST_F(FontTree, EachFileIsReadOnce) {
  // Tests run earlier in the same process may have loaded files too, so only the difference from
  // this count means anything.
  const auto before = read_file_loads();
  auto ja = plan_fonts("ja", root);
  // Six families come from five files, since "cjk" and "cjk-han" share one.
  EXPECT_EQ(read_file_loads() - before, 5u) << "the regular collection serves cjk and cjk-han from one read";
  EXPECT_EQ(ja.face("cjk")->bytes, ja.face("cjk-han")->bytes) << "shared, not copied";
  plan_fonts("zh-Hant", root);
  plan_fonts("en", root);
  plan_fonts("ja", root);
  EXPECT_EQ(read_file_loads() - before, 5u) << "switching languages reads nothing again";
  // A file that could not be read is tried again next time.
  mavu_testing::TempDir other;
  mavu_base::Root r2{other.path()};
  EXPECT_TRUE(plan_fonts("en", r2).faces.empty());
  other.write(kUni, "font x");
  EXPECT_EQ(plan_fonts("en", r2).proportional, (Lists{"unicode"}));
}

TEST(Theme, ExactValuesOnly) {
  using mavu_base::Env;
  EXPECT_EQ(theme_pref(Env::table({{"MAVU_THEME", "dark"}})), ThemePref::dark);
  EXPECT_EQ(theme_pref(Env::table({{"MAVU_THEME", "light"}})), ThemePref::light);
  EXPECT_EQ(theme_pref(Env::table({{"MAVU_THEME", "Dark"}})), ThemePref::system);
  EXPECT_EQ(theme_pref(Env::table({})), ThemePref::system);
  EXPECT_EQ(window_theme(Env::table({{"MAVU_THEME", "dark"}})), Theme::dark);
  EXPECT_EQ(window_theme(Env::table({})), std::nullopt) << "X11 reports no theme";
  auto gui = new_context("en", Env::table({}), mavu_base::Root());
  EXPECT_EQ(gui->theme(), Theme::light) << "system with no report is light";
  EXPECT_EQ(gui->light.Colors[ImGuiCol_WindowBg].x, 1.f);
  // 33 out of 255 is about 0.129, which a float does not hold exactly, hence the scaling back and
  // the tolerance.
  EXPECT_NEAR(gui->dark.Colors[ImGuiCol_WindowBg].x * 255, 33, 0.01);
  EXPECT_EQ(gui->light.ItemSpacing.x, 8);
  EXPECT_EQ(gui->dark.FramePadding.x, 14);
}

// ------------------------------------------------------------ the atlas

bool have_system_fonts() {
  // The bold files are not part of this check; only these three decide whether the atlas tests
  // run.
  return fs::exists(std::string("/") + kCjkR) && fs::exists(std::string("/") + kLatR) &&
         fs::exists(std::string("/") + kUni);
}

class Atlas : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running.
    if (!have_system_fonts()) GTEST_SKIP() << "font packages missing (scripts/setup)";
  }
  // The locale is shared by the whole process, so it is put back for whichever test comes next.
  void TearDown() override { mavu_i18n::set_locale("en"); }
  // Builds an App with a fake window and an empty environment, then feeds it the demo events
  // through handle, just as run_loop does. The receiver is gone once this returns, so nothing
  // reads the requests the App sends.
  std::unique_ptr<App> app_for(std::string_view demo) {
    auto [tx, rx] = mavu_rt::mpsc::unbounded_channel<mavu_proto::ipc::IpcRequest>();
    AppDeps d;
    d.env = mavu_base::Env::table({});
    d.make_window = [] { return std::make_unique<mavu_ui_test::FakeWindow>(); };
    auto a = std::make_unique<App>(std::move(d), std::move(tx));
    for (auto& e : fixed_feed(demo)) a->handle(std::move(e));
    return a;
  }
};

std::vector<ImWchar> missing(ImFont* f, const GlyphSet& need) {
  std::vector<ImWchar> out;
  // The plain lookup would return the fallback glyph for a gap and so hide it; this one returns
  // null.
  for (ImWchar c : need)
    if (!f->FindGlyphNoFallback(c)) out.push_back(c);
  return out;
}

TEST_F(Atlas, EveryLanguageHasEveryCodePointOfItsCards) {
  for (const auto& lang : mavu_i18n::LANGUAGES) {
    SCOPED_TRACE(std::string(lang.tag));
    mavu_i18n::set_locale(lang.tag);
    // Without this stop, a tag that was not accepted would have the test check another language
    // under its name.
    ASSERT_EQ(mavu_i18n::current(), lang.tag);
    // The three words together bring up several approval requests and a sign-in request, so the
    // texts of both kinds of card are covered.
    auto app = app_for("approval more login");
    // The demo status carries no language: it switched to the system's.
    mavu_i18n::set_locale(lang.tag);
    install_fonts(*app->gui, mavu_i18n::current(), mavu_base::Root());
    const GlyphSet need = app->glyphs();
    app->gui->ensure_atlas(need, 2);
    const Fonts& f = app->gui->fonts;
    for (ImFont* font : {f.text12, f.text13, f.text14, f.strong16})
      EXPECT_EQ(missing(font, need), std::vector<ImWchar>{});
    GlyphSet code;
    // The mono font is checked only against the grouped form of a six-digit code, not against all
    // the text of the cards.
    add_glyphs(code, group3("482615"));
    EXPECT_EQ(missing(f.mono26, code), std::vector<ImWchar>{});
  }
}

TEST_F(Atlas, NewNamesAreBakedWhenTheyArrive) {
  mavu_i18n::set_locale("en");
  auto app = app_for("approval");
  app->gui->ensure_atlas(app->glyphs(), 1);
  // Shows that the glyph is absent to begin with; otherwise finding it later would prove nothing
  // about the new name.
  EXPECT_EQ(app->gui->fonts.text14->FindGlyphNoFallback(0x738B), nullptr) << "王 is in no English text";
  app->handle({UserEv::Agent{mavu_proto::ipc::event::ApprovalRequest{9, "王小明のMac", "1", "", ""}}});
  // Cleared by hand so that the check below reflects only the second ensure_atlas.
  app->gui->atlas_changed = false;
  app->gui->ensure_atlas(app->glyphs(), 1);
  EXPECT_TRUE(app->gui->atlas_changed);
  EXPECT_NE(app->gui->fonts.text14->FindGlyphNoFallback(0x738B), nullptr);
  // Checks a kana in the strong font as well, so the new name is covered beyond one Han character
  // in one font.
  EXPECT_NE(app->gui->fonts.strong16->FindGlyphNoFallback(0x306E), nullptr) << "の";
  app->gui->atlas_changed = false;
  app->gui->ensure_atlas(app->glyphs(), 1);
  EXPECT_FALSE(app->gui->atlas_changed) << "nothing new, no rebake";
}

}  // namespace

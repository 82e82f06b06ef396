// Card texts and rules that need no drawing.
#include <gtest/gtest.h>

#include "mavu_i18n/i18n.hpp"
#include "mavu_testing/temp_dir.hpp"
#include "mavu_ui/cards.hpp"

namespace {

using namespace mavu_ui;
using namespace std::chrono_literals;

TEST(Group3, GroupsOfThreeAfterDroppingWhiteSpace) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Groups are counted in characters, not bytes: each of the Chinese ones takes three bytes in
  // UTF-8. The no-break space U+00A0 and the wide space U+3000 are dropped like ordinary ones. A
  // remainder forms a shorter last group, as in "123 456 7".
  for (auto c : {Case{"482615", "482 615"}, Case{"1 2 3 4 5 6 7", "123 456 7"}, Case{"", ""}, Case{"12", "12"},
                 Case{"\t48\n26\u00a015\u3000", "482 615"}, Case{"一二三四", "一二三 四"},
                 Case{"abcdefghi", "abc def ghi"}})
    EXPECT_EQ(group3(c.in), c.out) << c.in;
}

// German differs from both the English and the Chinese fixed texts, so a match on the translated
// text can be told from a match on a fixed one.
class German : public ::testing::Test {
 protected:
  void SetUp() override { mavu_i18n::set_locale("de"); }
  void TearDown() override { mavu_i18n::set_locale("en"); }
};

TEST_F(German, KindIsRecognisedInTheInterfaceLanguageOrByTheFixedTexts) {
  const std::string console_de = mavu_i18n::tr("kind-console");
  // If the German text equalled "Console", the first check below would succeed through the fixed
  // text and show nothing about the translation.
  ASSERT_NE(console_de, "Console");
  ASSERT_NE(console_de, "kind-console");
  EXPECT_EQ(title_key(console_de), "prompt-request-console");
  EXPECT_EQ(title_key("Console"), "prompt-request-console");
  EXPECT_EQ(title_key("控制台"), "prompt-request-console");
  // The French text of a kind matches neither.
  mavu_i18n::set_locale("fr");
  // Fetched while French is active and compared after the return to German, since tr() answers in
  // the current language.
  const std::string view_fr = mavu_i18n::tr("kind-view");
  mavu_i18n::set_locale("de");
  ASSERT_NE(view_fr, mavu_i18n::tr("kind-view"));
  EXPECT_EQ(title_key(view_fr), "prompt-request-files");
  // kind_of holds the received text; the function it returns compares that with the translation of
  // the key and with the two fixed texts.
  EXPECT_TRUE(kind_of(console_de)("kind-console", "控制台", "Console"));
  EXPECT_FALSE(kind_of("console")("kind-console", "控制台", "Console")) << "case-sensitive";
}

TEST(TitleKey, EveryKind) {
  // This test has no fixture, so it sets the language that the translated case below depends on.
  mavu_i18n::set_locale("en");
  struct Case {
    std::string what;
    const char* key;
  };
  // An empty text counts as remote control, while an unknown one falls through to the file title.
  for (const auto& c : std::vector<Case>{{"", "prompt-request-control"},
                                         {"Remote control", "prompt-request-control"},
                                         {"远程控制", "prompt-request-control"},
                                         {mavu_i18n::tr("kind-view"), "prompt-request-view"},
                                         {"查看屏幕", "prompt-request-view"},
                                         {"Console", "prompt-request-console"},
                                         {"端口映射", "prompt-request-ports"},
                                         {"Port forwarding", "prompt-request-ports"},
                                         {"File transfer", "prompt-request-files"},
                                         {"something else", "prompt-request-files"}})
    EXPECT_EQ(title_key(c.what), c.key) << c.what;
}

TEST(Countdown, WholeSecondsFromThirtyToZero) {
  const auto r = std::chrono::steady_clock::time_point() + 100h;
  struct Case {
    std::chrono::milliseconds after;
    int64_t left;
  };
  // A second is taken off once it has fully passed: 999 ms still shows 30, 1000 ms shows 29. The
  // result is held between 0 and 30, so a time before the request shows 30 and not 35.
  for (auto c : {Case{0ms, 30}, Case{999ms, 30}, Case{1000ms, 29}, Case{29999ms, 1}, Case{30000ms, 0},
                 Case{45000ms, 0}, Case{-5000ms, 30}})
    EXPECT_EQ(countdown(r, r + c.after), c.left) << c.after.count();
}

TEST(SelectCard, ApprovalsFirstThenSignIn) {
  mavu_proto::ipc::StatusInfo st;
  std::vector<Approval> none, one(1);
  EXPECT_EQ(select_card(none, st), Card::none);
  st.login_requests.push_back({"id", "Phone"});
  EXPECT_EQ(select_card(none, st), Card::login);
  // The sign-in request is still in the status, so this shows the order of precedence and not just
  // that an approval is found.
  EXPECT_EQ(select_card(one, st), Card::approval);
}

TEST(LoginLocked, VaultFileOrFolderUnderAppdata) {
  mavu_testing::TempDir dir;
  EXPECT_FALSE(login_locked(std::nullopt));
  EXPECT_FALSE(login_locked(dir.path().string()));
  // Here vault.bin is a folder, and it locks just as the file below does.
  std::filesystem::create_directories(dir / "Mavu" / "vault.bin");
  EXPECT_TRUE(login_locked(dir.path().string()));
  mavu_testing::TempDir other;
  other.write("Mavu/vault.bin", "x");
  EXPECT_TRUE(login_locked(other.path().string()));
}

TEST(OpeningMarks, TheSixMarks) {
  for (char32_t c : {U'\u00ab', U'\u2018', U'\u201c', U'\u201e', U'\u300c', U'\u300e'}) EXPECT_TRUE(is_opening_mark(c));
  // Closing marks and the straight quote must not count, or the title would be shifted for them
  // too.
  for (char32_t c : {U'"', U'\u201d', U'A', U'\u00bb'}) EXPECT_FALSE(is_opening_mark(c));
}

}  // namespace

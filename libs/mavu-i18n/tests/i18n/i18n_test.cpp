/*
 * Checks tag resolution, the choice of language, message lookup with its fallbacks, and parsing on
 * demand. The lookup rules run on three small catalogues built here, passed straight to the detail
 * functions, so they do not depend on the wording of the real ones. The last tests use the
 * process-wide catalogues and the global language; one of them needs a fresh process, because a
 * parsed bundle stays for good. Tests that change the language in this process restore English on
 * exit.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <thread>

#include "lookup.hpp"
#include "mavu_i18n/i18n.hpp"

namespace mavu_i18n {
namespace {

using mavu_proto::text::Arg;

TEST(I18nResolve, MapsAnyTagToOneOfTheTwelve) {
  // The odd ones at the end: "english" must not match by its first letters, ".de" is cut at the
  // dot and leaves an empty tag, "-" splits into two empty subtags, and "zh-" has an empty second
  // subtag that names no script or region.
  const std::pair<const char*, const char*> cases[] = {
      {"en_US.UTF-8", "en"},  {"zh_TW", "zh-Hant"},     {"zh-TW", "zh-Hant"},
      {"zh-CN", "zh-Hans"},   {"zh-Hans-HK", "zh-Hans"}, {"zh-Hant-CN", "zh-Hant"},
      {"zh-Hant-TW", "zh-Hant"}, {"zh-HK", "zh-Hant"},  {"zh-MO", "zh-Hant"},
      {"zh-SG", "zh-Hans"},   {"zh", "zh-Hans"},         {"ZH_hant", "zh-Hant"},
      {"pt", "pt-BR"},        {"pt-PT", "pt-BR"},        {"pt_BR.UTF-8", "pt-BR"},
      {"in-ID", "id"},        {"id", "id"},              {"DE-at", "de"},
      {"de-AT", "de"},        {"de@euro", "de"},         {"de_DE.UTF-8@euro", "de"},
      {"ja_JP", "ja"},        {"ko-KR", "ko"},           {"es-419", "es"},
      {"fr_CA", "fr"},        {"ru", "ru"},              {"vi-VN", "vi"},
      {"nb-NO", "en"},        {"", "en"},                {"C", "en"},
      {"POSIX", "en"},        {"C.UTF-8", "en"},         {"-", "en"},
      {"english", "en"},      {".de", "en"},             {"zh-", "zh-Hans"},
  };
  for (auto [tag, want] : cases) EXPECT_EQ(resolve(tag), want) << '"' << tag << '"';
  // The answer is the table's own string, not the caller's.
  std::string mine = "ja";
  // Compares addresses, not text: a view into mine would be equal here but dangle once the
  // caller's string is gone.
  EXPECT_EQ(resolve(mine).data(), LANGUAGES[3].tag.data());
}

// Puts the interface language back for the tests that follow.
struct LocaleReset {
  // A destructor also runs when a failed ASSERT leaves the test early.
  ~LocaleReset() { set_locale("en"); }
};

TEST(I18nSetLocale, ChoosesAndReportsTheLanguage) {
  LocaleReset reset;
  using mavu_base::Env;
  // An environment table is passed in so that the result does not depend on the machine running
  // the test.
  EXPECT_EQ(set_locale("", Env::table({})), "en");  // no system locale at all
  EXPECT_EQ(current(), "en");
  EXPECT_EQ(set_locale("", Env::table({{"LANG", "pt_BR.UTF-8"}})), "pt-BR");
  EXPECT_EQ(current_index(), 6u);
  // The variables are added one by one, each outranking those before: LC_MESSAGES beats LANG, then
  // LC_ALL beats both.
  EXPECT_EQ(set_locale("", Env::table({{"LANG", "pt_BR.UTF-8"}, {"LC_MESSAGES", "ru_RU.UTF-8"}})), "ru");
  EXPECT_EQ(set_locale("", Env::table({{"LANG", "pt_BR.UTF-8"},
                                       {"LC_MESSAGES", "ru_RU.UTF-8"},
                                       {"LC_ALL", "zh_TW.UTF-8"}})),
            "zh-Hant");
  // Empty counts as unset.
  EXPECT_EQ(set_locale("", Env::table({{"LANG", "pt_BR.UTF-8"}, {"LC_MESSAGES", "ru_RU.UTF-8"}, {"LC_ALL", ""}})),
            "ru");
  EXPECT_EQ(set_locale("", Env::table({{"LANG", ""}, {"LC_MESSAGES", ""}, {"LC_ALL", ""}})), "en");
  // A chosen tag never looks at the environment.
  EXPECT_EQ(set_locale("de-AT", Env::table({{"LC_ALL", "ja_JP.UTF-8"}})), "de");
  EXPECT_EQ(current(), "de");
  EXPECT_EQ(current().data(), LANGUAGES[7].tag.data());
  // An unknown tag switches to English; it does not keep German from the call before.
  EXPECT_EQ(set_locale("xx"), "en");
  EXPECT_EQ(current(), "en");
}

// Small catalogues for the lookup rules: bundle 0 is English.
std::vector<mavu_fluent::Bundle> small_bundles() {
  std::vector<mavu_fluent::Bundle> b;
  // The position in the vector is the bundle index, so the order of the add calls matters.
  auto add = [&](const char* lang, const char* src) {
    mavu_fluent::Bundle bundle{std::string(lang)};
    mavu_fluent::Resource r = mavu_fluent::parse(src);
    // A typing error in a catalogue below is reported here and not as a puzzling lookup result
    // later.
    EXPECT_TRUE(r.errors.empty());
    bundle.add_resource(std::move(r));
    b.push_back(std::move(bundle));
  };
  // Each message serves one rule: only-en is absent from the other languages, attrs-ja has a value
  // here only, and count tests plurals.
  add("en",
      "both = In English: { $inner }\n"
      "inner = inner in English\n"
      "only-en = Only English: { $inner }\n"
      "attrs-ja = English value\n"
      "count = { $n ->\n"
      "    [one] { $n } file\n"
      "   *[other] { $n } files\n"
      "}\n"
      "error-cause = { $context }: { $cause }\n"
      "big = { $n }\n"
      "hello = Hello { $name }\n");
  add("ja",
      "both = 日本語: { $inner }\n"
      "inner = 日本語の内側\n"
      "attrs-ja =\n"
      "    .title = 属性だけ\n"
      "count = { $n } 個のファイル\n");
  // Russian has count alone, so any other id looked up in it falls back to English.
  add("ru",
      "count = { $n ->\n"
      "    [one] { $n } файл\n"
      "    [few] { $n } файла\n"
      "   *[many] { $n } файлов\n"
      "}\n");
  return b;
}

// These must match the order in which small_bundles adds the languages.
constexpr std::size_t kJa = 1, kRu = 2;

TEST(I18nFormatText, FallsBackToEnglishThenFallbackThenKey) {
  const auto b = small_bundles();
  Text nested = Text("both").with("inner", Text("inner"));
  EXPECT_EQ(detail::format_text(b, nested, kJa), "日本語: 日本語の内側");
  // Missing in Japanese: English, and the nested text follows into English.
  Text only = Text("only-en").with("inner", Text("inner"));
  // When the lookup falls back it sets the index to 0, and nested texts are formatted with that
  // index. Otherwise the sentence would mix English with the Japanese "inner".
  EXPECT_EQ(detail::format_text(b, only, kJa), "Only English: inner in English");
  // A message with attributes only has no value: English again.
  EXPECT_EQ(detail::format_text(b, Text("attrs-ja"), kJa), "English value");

  EXPECT_EQ(detail::format_text(b, Text("nope").with("fallback", "shown instead"), kJa), "shown instead");
  // A number is not accepted as a fallback, so the key itself is shown.
  EXPECT_EQ(detail::format_text(b, Text("nope").with("fallback", 5), kJa), "nope");
  // The search goes on past the unusable argument to a later one of the same name.
  EXPECT_EQ(detail::format_text(b, Text("nope").with("fallback", 5).with("fallback", "second"), kJa),
            "second");
  EXPECT_EQ(detail::format_text(b, Text("nope"), 0), "nope");
  // An index past the table is English.
  EXPECT_EQ(detail::format_text(b, Text("inner"), 99), "inner in English");
}

TEST(I18nFormatText, TrHasNoFallbackStep) {
  const auto b = small_bundles();
  // tr treats "fallback" as an ordinary argument, so the id comes back.
  EXPECT_EQ(detail::tr(b, kJa, "nope", {{"fallback", "not used"}}), "nope");
  EXPECT_EQ(detail::tr(b, kJa, "only-en", {{"inner", Text("inner")}}), "Only English: inner in English");
  // 21 takes the Russian "one" form, as numbers ending in 1 do except those ending in 11.
  EXPECT_EQ(detail::tr(b, kRu, "count", {{"n", 21}}), "21 файл");
}

TEST(I18nFormatText, PluralsPerLanguage) {
  const auto b = small_bundles();
  // The number goes in as int64_t, since only a numeric argument can select a plural form.
  auto count = [&](std::size_t lang, int64_t n) { return detail::format_text(b, Text("count").with("n", n), lang); };
  EXPECT_EQ(count(kRu, 1), "1 файл");
  EXPECT_EQ(count(kRu, 2), "2 файла");
  EXPECT_EQ(count(kRu, 5), "5 файлов");
  EXPECT_EQ(count(kRu, 21), "21 файл");
  EXPECT_EQ(count(0, 1), "1 file");
  EXPECT_EQ(count(0, 2), "2 files");
  // The Japanese message has no select, so the count does not change the wording.
  EXPECT_EQ(count(kJa, 1), "1 個のファイル");
  // A Str never matches a plural or exact key: the default.
  EXPECT_EQ(detail::format_text(b, Text("count").with("n", "1"), 0), "1 files");
}

TEST(I18nFormatText, ArgumentsAndPlainTexts) {
  const auto b = small_bundles();
  // A missing argument is not an error: the placeholder stays in the output, printed without its
  // inner spaces.
  EXPECT_EQ(detail::format_text(b, Text("hello"), 0), "Hello {$name}");
  // Plain text is returned before any lookup, so braces in it are not read as a placeholder.
  EXPECT_EQ(detail::format_text(b, Text::plain("as is { $x }"), kJa), "as is { $x }");
  EXPECT_EQ(detail::format_text(b, Text(""), 0), "");
  // An empty key gives an empty result here even though a later argument holds a string.
  EXPECT_EQ(detail::format_text(b, Text("").with("n", 3).with("text", "later"), 0), "");

  // The cause is formatted first, to "inner in English: io", and then put into the outer message
  // after "copying: ".
  Text chain = Text("error-cause")
                   .with("context", Text::plain("copying"))
                   .with("cause", Text("error-cause").with("context", Text("inner")).with("cause", Text::plain("io")));
  std::string s = detail::format_text(b, chain, 0);
  EXPECT_EQ(s, "copying: inner in English: io");
  // These are the Unicode isolate marks that Fluent formatters may place around arguments; the
  // output must be free of them.
  EXPECT_EQ(s.find("\u2068"), std::string::npos);
  EXPECT_EQ(s.find("\u2069"), std::string::npos);

  // Numbers travel as doubles; the built-in fallback layout prints the integer.
  Text big = Text("big").with("n", int64_t{9007199254740993});
  // The number is 2^53 + 1, which a double cannot hold; it rounds to 2^53, so the last digit
  // changes from 3 to 2.
  EXPECT_EQ(detail::format_text(b, big, 0), "9007199254740992");
  EXPECT_EQ(mavu_proto::text::render_fallback(big, Lang::English), "big n=9007199254740993");
  EXPECT_EQ(detail::format_text(b, Text("big").with("n", int64_t{-5}), 0), "-5");
}

// Catalogues parsed on demand: only what a lookup reaches is built, once,
// however many threads race for it, and each result is the eager one.
TEST(I18nLazyBundles, BuildsOnlyWhatLookupsReachOnceUnderRaces) {
  const std::vector<mavu_fluent::Bundle> eager = small_bundles();
  std::array<std::atomic<int>, 3> builds{};
  std::atomic<bool> fail_once{true};
  detail::LazyBundles lazy(3, [&](std::size_t i) {
    // exchange returns true the first time only, so just one Russian build throws. It throws
    // before the counter goes up, which leaves exactly one counted build per language at the end.
    if (i == kRu && fail_once.exchange(false)) throw std::runtime_error("parse failed");
    ++builds[i];
    return std::move(small_bundles()[i]);
  });
  Text only = Text("only-en").with("inner", Text("inner"));
  Text nested = Text("both").with("inner", Text("inner"));

  // Japanese has it: English stays unparsed.
  EXPECT_EQ(detail::format_text(lazy, nested, kJa), detail::format_text(eager, nested, kJa));
  EXPECT_TRUE(lazy.built(kJa));
  // Checked before the next lookup, because that one falls back and builds English.
  EXPECT_FALSE(lazy.built(0));
  // Missing in Japanese: English is parsed for the fallback, Russian never.
  EXPECT_EQ(detail::format_text(lazy, only, kJa), detail::format_text(eager, only, kJa));
  EXPECT_TRUE(lazy.built(0));
  EXPECT_FALSE(lazy.built(kRu));

  // A build that throws leaves the bundle to be built by the next caller.
  EXPECT_THROW(lazy.at(kRu), std::runtime_error);
  // The ready flag is set after the bundle is stored, so a failed build never looks finished.
  EXPECT_FALSE(lazy.built(kRu));

  std::vector<std::thread> threads;
  // Both vectors have their full size before the threads start, so each thread writes its own
  // element and nothing is reallocated under it.
  std::vector<std::string> got(8);
  std::vector<const void*> seen(8);
  for (std::size_t t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      got[t] = detail::tr(lazy, kRu, "count", {{"n", 21}});
      // The address must be the same for every thread, which shows that they share one bundle and
      // not equal copies.
      seen[t] = &lazy.at(kRu);
    });
  for (auto& t : threads) t.join();
  for (std::size_t t = 0; t < 8; ++t) {
    EXPECT_EQ(got[t], "21 файл");
    EXPECT_EQ(seen[t], seen[0]);
  }
  // English and Japanese were built by the lookups above, Russian by whichever thread came first.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(builds[i].load(), 1) << i;
}

// In a fresh process: choosing a language parses nothing, a lookup parses
// that language, and English only when a text is rendered in English.
TEST(I18nCatalogues, ParseALanguageOnFirstUse) {
  // In this style the child runs the test program anew, so its catalogues start unparsed. A plain
  // fork would inherit what earlier tests had already built.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Lists tags in table order, not in the order of parsing, which is why "ja" comes before "de" in
  // the last check. Asking built() does not parse anything.
  auto built = [] {
    std::string s;
    for (std::size_t i = 0; i < LANGUAGES.size(); ++i)
      if (detail::catalogues().built(i)) s += std::string(LANGUAGES[i].tag) + ' ';
    return s;
  };
  // Each call has its own exit code, so the code of a failed child tells which step went wrong.
  auto expect = [&](const std::string& want, int code) {
    if (built() != want) {
      std::fprintf(stderr, "built: %s\n", built().c_str());
      std::exit(code);
    }
  };
  // The order of the steps is the test: each one may add only the language it needs. If the German
  // catalogue lacked the message, tr would parse English too and the check for "de " would fail.
  EXPECT_EXIT(
      {
        set_locale("de");
        expect("", 1);
        if (tr("kind-control") != "Fernsteuerung") std::exit(2);
        expect("de ", 3);
        if (mavu_proto::text::render(Text("kind-control"), Lang::English) != "Remote control") std::exit(4);
        expect("en de ", 5);
        set_locale("ja");
        (void)localize(Text("kind-control"));
        expect("en ja de ", 6);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The process-wide entry points, on the built-in catalogues.
TEST(I18nCatalogues, RegisterTheRendererAndRouteLanguages) {
  std::vector<std::thread> threads;
  std::vector<std::array<const void*, LANGUAGES.size()>> seen(4);
  for (std::size_t t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (std::size_t k = 0; k < LANGUAGES.size(); ++k) {
        // With 12 languages, thread 0 starts at 0, thread 1 at 3, thread 2 at 6 and thread 3 at 9,
        // so they build different bundles at the same time and later meet on ones already built.
        std::size_t i = (k + 3 * t) % LANGUAGES.size();  // each thread in another order
        seen[t][i] = &bundle(i);
      }
    });
  for (auto& t : threads) t.join();
  // Equal addresses in all threads mean that no language was built twice.
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
  for (std::size_t i = 0; i < LANGUAGES.size(); ++i) EXPECT_EQ(bundle(i).locale(), LANGUAGES[i].tag);
  // One past the last index gives the English bundle itself.
  EXPECT_EQ(&bundle(LANGUAGES.size()), &bundle(0));

  // The bundle calls above have already registered the renderer; the checks below depend on it.
  ASSERT_TRUE(mavu_proto::text::has_renderer());
  Text unknown = Text("no-such-key").with("fallback", "shown");
  // Goes in through the Text module and reaches the catalogues by the registered renderer, so it
  // honours "fallback"; tr on the next line does not.
  EXPECT_EQ(mavu_proto::text::render(unknown, Lang::English), "shown");
  EXPECT_EQ(tr("no-such-id", {{"fallback", "x"}}), "no-such-id");
  EXPECT_EQ(format_text(Text::plain("plain"), 3), "plain");

  // Declared before the language changes, so English comes back however the test ends.
  LocaleReset reset;
  set_locale("de");
  Text t("kind-control");
  // The namespace is spelled out because Text's own namespace also has a render for these
  // arguments, which an unqualified call would find as well. Index 7 is German.
  EXPECT_EQ(mavu_i18n::render(t, Lang::Ui), format_text(t, 7));
  // Text meant for the peer is in English, whatever language the local user has chosen.
  EXPECT_EQ(mavu_i18n::render(t, Lang::Peer), format_text(t, 0));
  EXPECT_EQ(mavu_i18n::render(t, Lang::English), format_text(t, 0));
  EXPECT_EQ(localize(t), format_text(t, 7));
  EXPECT_EQ(tr("kind-control"), format_text(t, 7));
  // Outside localize the thread renders English again.
  EXPECT_FALSE(mavu_proto::text::ui_flag());
  EXPECT_EQ(mavu_proto::text::to_string(t), format_text(t, 0));
}

}  // namespace
}  // namespace mavu_i18n

/*
 * Maps locale tags to a language of the table, keeps the choice as one process-wide index, and
 * renders texts and messages in it. set_locale stores the index; tr, render and localize use it to
 * pick a bundle from the shared lazy catalogues. The first access to those catalogues also
 * registers render, which is how localize, going through the Text module, gets back to this code.
 */
#include "mavu_i18n/i18n.hpp"

#include <atomic>
#include <initializer_list>

#include "catalogue_sources.hpp"
#include "lookup.hpp"
#include "system_locale.hpp"

namespace mavu_i18n {
namespace {

// Index into LANGUAGES; a single word read without locking wherever a text
// is rendered.
std::atomic<std::size_t> g_current{0};

mavu_fluent::Bundle build_bundle(std::size_t language) {
  mavu_fluent::Bundle bundle{std::string(LANGUAGES[language].tag)};
  // Entries that do not parse and repeated ids are dropped silently: the
  // build already refuses catalogues with either.
  for (const detail::Source& src : detail::catalogue_sources(language))
    bundle.add_resource(mavu_fluent::parse(src.text));
  return bundle;
}

}  // namespace

namespace detail {

// The static is initialised once even when threads race for the first call. It creates empty slots
// only; build_bundle runs later, once for each language a lookup reaches.
const LazyBundles& catalogues() {
  static const LazyBundles built = [] {
    mavu_proto::text::set_renderer(&render);  // keeps an earlier renderer
    return LazyBundles(LANGUAGES.size(), build_bundle);
  }();
  return built;
}

}  // namespace detail

const mavu_fluent::Bundle& bundle(std::size_t index) {
  const detail::LazyBundles& c = detail::catalogues();
  // LazyBundles::at does not check its index, so the range is enforced here.
  return c.at(index < c.size() ? index : 0);
}

// Example: "zh_TW.UTF-8" is cut to "zh_TW", becomes "zh-tw", splits into "zh" and "tw", and gives
// "zh-Hant".
std::string_view resolve(std::string_view tag) {
  std::size_t cut = tag.find_first_of("@.");
  if (cut != std::string_view::npos) tag = tag.substr(0, cut);
  std::string t(tag);
  for (char& c : t) {
    if (c == '_') c = '-';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::vector<std::string_view> subtags;
  std::string_view rest = t;
  // Pushes at least one subtag, even for an empty tag, so subtags[0] below exists.
  for (;;) {
    std::size_t dash = rest.find('-');
    subtags.push_back(rest.substr(0, dash));
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  std::string_view lang = subtags[0];
  auto later_has = [&](std::initializer_list<std::string_view> wanted) {
    for (std::size_t i = 1; i < subtags.size(); ++i)
      for (std::string_view w : wanted)
        if (subtags[i] == w) return true;
    return false;
  };
  // Returns the table's own view; one into t would dangle after the return. The tags passed in
  // must be in LANGUAGES, or value() throws.
  auto tag_of = [](std::string_view exact) { return LANGUAGES[language_index(exact).value()].tag; };
  if (lang == "zh") {
    // The script is tested before the region, so "zh-Hans-HK" stays Simplified in spite of "hk".
    if (later_has({"hans"})) return tag_of("zh-Hans");
    if (later_has({"tw", "hk", "mo", "hant"})) return tag_of("zh-Hant");
    return tag_of("zh-Hans");
  }
  if (lang == "pt") return tag_of("pt-BR");
  // "in" is the old ISO code for Indonesian.
  if (lang == "in" || lang == "id") return tag_of("id");
  for (std::string_view plain : {"en", "ja", "ko", "es", "de", "fr", "ru", "vi"})
    if (lang == plain) return tag_of(plain);
  return LANGUAGES[0].tag;
}

std::string_view set_locale(std::string_view tag, const mavu_base::Env& env) {
  detail::catalogues();  // registers the renderer; parses nothing yet
  std::string_view chosen;
  if (tag.empty()) {
    std::optional<std::string> sys = detail::system_locale(env);
    chosen = sys ? resolve(*sys) : LANGUAGES[0].tag;
  } else {
    chosen = resolve(tag);
  }
  std::size_t index = language_index(chosen).value_or(0);
  // Relaxed order is enough because no other data is published through the index.
  g_current.store(index, std::memory_order_relaxed);
  return LANGUAGES[index].tag;
}

std::string_view current() { return LANGUAGES[current_index()].tag; }

std::size_t current_index() {
  std::size_t i = g_current.load(std::memory_order_relaxed);
  return i < LANGUAGES.size() ? i : 0;
}

std::string format_text(const Text& text, std::size_t index) {
  // A text without a key is answered without touching the catalogues.
  if (text.key.empty()) return text.plain_string();
  return detail::format_text(detail::catalogues(), text, index);
}

std::string tr(std::string_view id, const std::vector<NamedArg>& args) {
  std::size_t index = current_index();  // read once, before a first build
  return detail::tr(detail::catalogues(), index, id, args);
}

std::string render(const Text& text, Lang lang) {
  return format_text(text, lang == Lang::Ui ? current_index() : 0);
}

std::string localize(const Text& text) {
  // The renderer must be registered before to_string runs, and this may be the first use.
  detail::catalogues();
  return mavu_proto::text::in_ui([&] { return mavu_proto::text::to_string(text); });
}

static_assert(Localize<Text>);

}  // namespace mavu_i18n

#pragma once
// The message catalogues of the twelve interface languages and the choice of
// the user-interface language.
//
//   mavu_i18n::set_locale("");                      // the system's language
//   mavu_i18n::tr("agent-password-too-short", {{"min", 8}});
//   mavu_i18n::localize(text);                      // a Text in the UI language
//
// Lookup falls back from the chosen language to English, then (for texts)
// to the text's "fallback" argument, then to the key itself; it never fails.
// The first use registers `render` as the renderer of every Text in the
// process; a language's catalogue is parsed the first time a lookup needs it.
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "mavu_base/env.hpp"
#include "mavu_fluent/fluent.hpp"
#include "mavu_i18n/languages.hpp"
#include "mavu_proto/text.hpp"

namespace mavu_i18n {

using mavu_proto::text::Lang;
using mavu_proto::text::NamedArg;
using mavu_proto::text::Text;

// Maps any locale tag ("de_DE.UTF-8@euro", "zh-Hant-TW", "C", "") to one of
// the twelve tags; what it does not know gives "en".
std::string_view resolve(std::string_view tag);

// Chooses the user-interface language (an empty tag: the system's, from the
// locale variables of `env`) and returns the chosen language's tag from
// LANGUAGES.
std::string_view set_locale(std::string_view tag, const mavu_base::Env& env = mavu_base::Env::process());

// The tag of the current user-interface language.
std::string_view current();
// Its bundle index.
std::size_t current_index();

// A Text in the language with bundle index `index`.
std::string format_text(const Text& text, std::size_t index);

// Message `id` in the user-interface language; an id that neither that
// language nor English has comes back as it is.
std::string tr(std::string_view id, const std::vector<NamedArg>& args = {});

// The renderer this module registers for Text: Lang::Ui renders in the
// user-interface language, every other value in English.
std::string render(const Text& text, Lang lang);

// A Text in the user-interface language, through its display form.
std::string localize(const Text& text);

// A value that can be shown to the local user in their language.
template <class T>
concept Localize = requires(const T& t) {
  { localize(t) } -> std::convertible_to<std::string>;
};

// The bundle of the language with bundle index `index` (past the table:
// English), parsed on first use; it stays for the life of the process.
const mavu_fluent::Bundle& bundle(std::size_t index);

}  // namespace mavu_i18n

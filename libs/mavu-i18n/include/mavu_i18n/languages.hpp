#pragma once
// The twelve interface languages, in bundle order (the index is a
// language's bundle index), and the shape of every catalogue.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace mavu_i18n {

struct Language {
  std::string_view tag;
  std::string_view native_name;  // the language's name for itself
};

inline constexpr std::array<Language, 12> LANGUAGES{{
    {"en", "English"},
    {"zh-Hans", "简体中文"},
    {"zh-Hant", "繁體中文"},
    {"ja", "日本語"},
    {"ko", "한국어"},
    {"es", "Español"},
    {"pt-BR", "Português (Brasil)"},
    {"de", "Deutsch"},
    {"fr", "Français"},
    {"ru", "Русский"},
    {"vi", "Tiếng Việt"},
    {"id", "Bahasa Indonesia"},
}};

// Every language has this many resources, in the same order.
inline constexpr std::size_t RESOURCE_COUNT = 17;

// The bundle index of one of the twelve tags (exact spelling).
constexpr std::optional<std::size_t> language_index(std::string_view tag) {
  for (std::size_t i = 0; i < LANGUAGES.size(); ++i)
    if (LANGUAGES[i].tag == tag) return i;
  return std::nullopt;
}

}  // namespace mavu_i18n

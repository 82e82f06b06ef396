#pragma once
// The catalogue texts built into the program (generated from locales/ at
// build time by the catalogue check).
#include <cstddef>
#include <span>
#include <string_view>

namespace mavu_i18n::detail {

struct Source {
  std::size_t resource;   // 0 to RESOURCE_COUNT - 1
  std::string_view file;  // "<lang>/<NN>-<name>.ftl", for messages about it
  std::string_view text;
};

// The resources of one language in resource order; a resource that has no
// file yet is simply missing from the list.
std::span<const Source> catalogue_sources(std::size_t language);

}  // namespace mavu_i18n::detail

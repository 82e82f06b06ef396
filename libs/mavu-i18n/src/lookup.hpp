#pragma once
// Formatting against an explicit set of bundles: what format_text and tr do
// on the process-wide catalogues, open to tests with catalogues of their own.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "mavu_i18n/fluent.hpp"
#include "mavu_proto/text.hpp"

namespace mavu_i18n::detail {

std::string format_text(const std::vector<fluent::Bundle>& bundles, const mavu_proto::text::Text& text,
                        std::size_t index);
std::string tr(const std::vector<fluent::Bundle>& bundles, std::size_t index, std::string_view id,
               const std::vector<mavu_proto::text::NamedArg>& args);

}  // namespace mavu_i18n::detail

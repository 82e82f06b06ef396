#pragma once
#include <optional>
#include <string>

#include "mavu_base/env.hpp"

namespace mavu_i18n::detail {

// The locale the user chose for the system, as the platform spells it
// ("de_DE.UTF-8", "zh-Hant-TW"); absent when the platform gives none.
std::optional<std::string> system_locale(const mavu_base::Env& env);

}  // namespace mavu_i18n::detail

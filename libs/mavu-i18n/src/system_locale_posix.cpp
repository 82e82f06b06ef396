// The system locale on POSIX systems: the locale environment variables, in
// the order the C library gives them priority for messages.
#include "system_locale.hpp"

namespace mavu_i18n::detail {

std::optional<std::string> system_locale(const mavu_base::Env& env) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::optional<std::string> v = env.get(name);
    if (v && !v->empty()) return v;
  }
  return std::nullopt;
}

}  // namespace mavu_i18n::detail

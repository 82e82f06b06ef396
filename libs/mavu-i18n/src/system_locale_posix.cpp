// The system locale on POSIX systems: the locale environment variables, in
// the order the C library gives them priority for messages.
#include <cstdlib>

#include "system_locale.hpp"

namespace mavu_i18n::detail {

std::optional<std::string> system_locale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return std::string(v);
  }
  return std::nullopt;
}

}  // namespace mavu_i18n::detail

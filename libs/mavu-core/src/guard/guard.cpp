#include "mavu_core/guard.hpp"

#include <cstdlib>

#include "mavu_base/panic.hpp"

namespace mavu_core::guard {

void abort_on_panic() {
  // update_hook refuses (aborts) when called from a running hook.
  mavu_base::update_hook([](mavu_base::PanicHook previous) -> mavu_base::PanicHook {
    return [previous = std::move(previous)](const mavu_base::PanicInfo& info) {
      try {
        previous(info);
      } catch (...) {
        // The abort must come whatever the previous hook does.
      }
      std::abort();
    };
  });
}

}  // namespace mavu_core::guard

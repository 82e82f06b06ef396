/*
 * Builds the process-wide Context on first use and never frees it.
 */
#include <unistd.h>

#include "mavu_usbd/context.hpp"

namespace mavu_usbd {

Context& Context::process() {
  static Context* c = [] {
    auto* ctx = new Context();
    ctx->root_user = ::geteuid() == 0;
    return ctx;
  }();
  return *c;
}

}  // namespace mavu_usbd

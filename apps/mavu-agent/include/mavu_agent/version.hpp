#pragma once
// The agent's version and build number, fixed at build time.
#include <string>
#include <string_view>

namespace mavu_agent {

std::string_view version();
std::string_view build_number();
// "1.0.3 (908)".
std::string build_text();

}  // namespace mavu_agent

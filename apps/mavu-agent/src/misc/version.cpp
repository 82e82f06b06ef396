#include "mavu_agent/version.hpp"

#ifndef MAVU_AGENT_VERSION
#define MAVU_AGENT_VERSION "0.0.0"
#endif
#ifndef MAVU_AGENT_BUILD_NUMBER
#define MAVU_AGENT_BUILD_NUMBER "0"
#endif

namespace mavu_agent {

std::string_view version() { return MAVU_AGENT_VERSION; }
std::string_view build_number() { return MAVU_AGENT_BUILD_NUMBER; }
std::string build_text() { return std::string(version()) + " (" + std::string(build_number()) + ")"; }

}  // namespace mavu_agent

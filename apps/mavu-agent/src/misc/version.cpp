#include "mavu_agent/version.hpp"

#include "mavu_update/running.hpp"

#ifndef MAVU_AGENT_BUILD_NUMBER
#define MAVU_AGENT_BUILD_NUMBER "0"
#endif

namespace mavu_agent {

// One source for the version: the one the updater compares with (a test build
// may set it per installed copy).
std::string_view version() { return mavu_update::running_version(); }
std::string_view build_number() { return MAVU_AGENT_BUILD_NUMBER; }
std::string build_text() { return std::string(version()) + " (" + std::string(build_number()) + ")"; }

}  // namespace mavu_agent

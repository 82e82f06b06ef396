// The build stamp, fixed when the program is built (only this file is
// rebuilt when it changes).
#include "mavu_agent/program.hpp"

#ifndef MAVU_AGENT_REVISION
#define MAVU_AGENT_REVISION "unknown"
#endif
#ifndef MAVU_AGENT_BUILD_TIME
#define MAVU_AGENT_BUILD_TIME "unknown"
#endif

namespace mavu_agent {

// One literal, joined by the compiler.
std::string build_stamp() { return MAVU_AGENT_REVISION " · " MAVU_AGENT_BUILD_TIME; }

}  // namespace mavu_agent

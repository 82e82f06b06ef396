// The one counter behind the ids of hubs, viewers and audio listeners, in a
// unit of its own: the audio listeners need it without the capture hubs.
#include <atomic>

#include "mavu_host/hub.hpp"

namespace mavu_host::hub::imp {

namespace {
std::atomic<std::uint64_t> g_next_id{1};
}  // namespace

std::uint64_t next_id() { return g_next_id.fetch_add(1, std::memory_order_relaxed); }

}  // namespace mavu_host::hub::imp

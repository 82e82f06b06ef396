#pragma once
// Which sessions of an agent status are new enough to announce to the local
// user. The first status only primes the gate: sessions running before the
// watcher started are never announced. A (peer, kind) seen within the last
// 300 s is not announced again, and a resumed session never is.
#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "mavu_proto/status.hpp"

namespace mavu_proto::ipc {

// A session of a status, marked as main or extra.
struct MarkedSession {
  const SessionInfo* session = nullptr;
  bool main = true;
};

// The main sessions (the list, else the single session) followed by the extras.
std::vector<MarkedSession> sessions_of(const StatusInfo& status);

struct NoticeGate {
  using Instant = std::chrono::steady_clock::time_point;
  // (peer_id, what, since_unix, id): two statuses describe one running session.
  using InstanceKey = std::tuple<std::string, std::string, uint64_t, uint64_t>;
  // (peer_id, "") for a main session, (peer_id, what) for an extra one.
  using KindKey = std::pair<std::string, std::string>;
  static constexpr std::chrono::seconds kQuiet{300};

  std::map<KindKey, Instant> recent;
  std::set<InstanceKey> seen;
  bool primed = false;

  // The sessions of `status` worth announcing, in status order. Without a
  // status nothing changes and nothing is returned.
  std::vector<SessionInfo> news(const StatusInfo* status, Instant now);
};

}  // namespace mavu_proto::ipc

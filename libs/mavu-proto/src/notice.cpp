/*
 * Picks out of successive status snapshots the sessions worth announcing. Each snapshot is
 * flattened into main and extra sessions, then compared with the instances of the previous one and
 * with a per-kind time stamp. Both memories live in the gate and are renewed at the end of a call,
 * after the decisions are made.
 */
#include "mavu_proto/notice.hpp"

namespace mavu_proto::ipc {

// The result points into status, which must outlive it.
std::vector<MarkedSession> sessions_of(const StatusInfo& status) {
  std::vector<MarkedSession> out;
  if (!status.sessions.empty()) {
    for (const auto& s : status.sessions) out.push_back({&s, true});
  } else if (status.session) {
    out.push_back({&*status.session, true});
  }
  for (const auto& s : status.extra) out.push_back({&s, false});
  return out;
}

namespace {
NoticeGate::InstanceKey instance_key(const SessionInfo& s) { return {s.peer_id, s.what, s.since_unix, s.id}; }
NoticeGate::KindKey kind_key(const MarkedSession& m) {
  return {m.session->peer_id, m.main ? std::string() : m.session->what};
}
}  // namespace

std::vector<SessionInfo> NoticeGate::news(const StatusInfo* status, Instant now) {
  std::vector<SessionInfo> out;
  if (!status) return out;
  const auto all = sessions_of(*status);
  std::set<InstanceKey> current;
  for (const auto& m : all) {
    const SessionInfo& s = *m.session;
    auto key = instance_key(s);
    // The first snapshot only primes the gate: sessions already running then are not news.
    const bool fresh = primed && !seen.contains(key);
    current.insert(std::move(key));
    if (!fresh) continue;
    if (s.via == "resume") continue;
    if (auto it = recent.find(kind_key(m)); it != recent.end()) {
      if (it->second > now || now - it->second < kQuiet) continue;
    }
    if (!m.main) {
      bool beside_main = false;
      for (const auto& o : all)
        if (o.main && o.session->peer_id == s.peer_id) beside_main = true;
      if (beside_main) continue;
    }
    out.push_back(s);
  }
  // Stamped after the loop, so sessions of one snapshot cannot silence each other. Sessions still
  // running renew their stamp, so the quiet time counts from the last sighting.
  for (const auto& m : all) recent[kind_key(m)] = now;
  std::erase_if(recent, [&](const auto& e) { return e.second <= now && now - e.second >= kQuiet; });
  seen = std::move(current);
  primed = true;
  return out;
}

}  // namespace mavu_proto::ipc

#pragma once
// The host session's side of the bulk gate: each session reports its video
// on every rate tick, and bulk-stream handlers find the session's
// connection by the session id.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "mavu_base/clock.hpp"
#include "mavu_core/ratectl.hpp"
#include "mavu_net/bulk.hpp"
#include "mavu_net/quic.hpp"

namespace mavu_host::bulk {

using Instant = mavu_base::Clock::Instant;

struct Entry {
  std::shared_ptr<mavu_net::bulk::BulkGate> gate;
  mavu_net::quic::Connection conn;
  Instant touched{};
};

// One entry per live session. Stale entries (not ticked for 5 s, or closed)
// are removed only when another session registers.
class Sessions {
 public:
  explicit Sessions(std::shared_ptr<const mavu_base::Clock> clock = mavu_base::Clock::system(),
                    mavu_net::bulk::Gates* gates = nullptr);
  Sessions(const Sessions&) = delete;
  Sessions& operator=(const Sessions&) = delete;

  void tick(std::uint64_t session, const mavu_net::quic::Connection& conn,
            const mavu_core::ratectl::RateController& rc, std::uint32_t video);
  std::optional<mavu_net::quic::Connection> conn_of(std::uint64_t session);
  // Removes a session that ended, so its connection handle does not outlive
  // the session (and the runtime it belongs to).
  void forget(std::uint64_t session);
  std::size_t size();

 private:
  std::shared_ptr<const mavu_base::Clock> clock_;
  mavu_net::bulk::Gates* gates_;
  std::mutex mu_;
  std::optional<std::map<std::uint64_t, Entry>> map_;
};

// The process-wide registry.
Sessions& SESSIONS();

void tick(std::uint64_t session, const mavu_net::quic::Connection& conn, const mavu_core::ratectl::RateController& rc,
          std::uint32_t video);
std::optional<mavu_net::quic::Connection> conn_of(std::uint64_t session);
void forget(std::uint64_t session);

}  // namespace mavu_host::bulk

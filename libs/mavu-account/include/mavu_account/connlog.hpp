#pragma once
// One connection of the connection log, as stored and as sent to the
// account service.
#include <cstdint>
#include <optional>
#include <string>

#include "mavu_base/json.hpp"

namespace mavu_account::connlog {

struct ConnEvent {
  std::string ref;          // 32 lowercase hex digits
  std::string peer_pubkey;  // 64 lowercase hex digits
  uint64_t peer_device_id = 0;
  std::string peer_name;  // at most 64 characters
  bool same_account = false;
  std::string via;   // "resume", "account", "fixed", "temporary", "approval"
  std::string kind;  // "control", "view", "files", "console", "ports", "manage"
  std::optional<std::string> path;    // "direct" or "relay"
  std::optional<std::string> remote;  // the masked network; none when relayed
  uint64_t started_at = 0;
  std::optional<uint64_t> ended_at;
  friend bool operator==(const ConnEvent&, const ConnEvent&) = default;
};

// The eleven fields in their order, absent ones as null.
mavu_base::json::Json to_json(const ConnEvent& ev);
// Needs the eight fixed fields (each once); path, remote and ended_at may be
// absent or null; unknown fields are skipped. None when invalid.
std::optional<ConnEvent> from_json(const mavu_base::json::Value& v);

// 16 random bytes as 32 lowercase hex digits.
std::string new_ref();

}  // namespace mavu_account::connlog

#include <vector>

#include "mavu_crypto/identity.hpp"

namespace mavu_account::connlog {

struct EventReply {
  std::vector<std::string> end;  // refs the owner wants ended
  bool bound = false;
};
// Reads the 200 answer: string elements of "end"; "bound" only when true.
EventReply read_event_reply(const mavu_base::json::Json& body);

// The report text: {"events":[...],"open":[...]}.
std::string report_text(const std::vector<ConnEvent>& events, const std::vector<std::string>& open);

// POST "/functions/v1/device-event", signed over the report text. Throws
// mavu_account::Error.
EventReply device_event(const mavu_crypto::Identity& identity, uint64_t device_id, const std::vector<ConnEvent>& events,
                        const std::vector<std::string>& open);

}  // namespace mavu_account::connlog

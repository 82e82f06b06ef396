/*
 * Converts connection events to and from JSON and reports them to the account service.
 * device_event puts finished events and open refs into one report text, has it signed by the
 * device identity, posts it and reads the owner's wishes from the reply. Reading stored events is
 * strict and rejects the whole event on a bad field, whereas reading the reply is lenient and
 * drops what it does not understand.
 */
#include "mavu_account/connlog.hpp"

#include <set>

#include "mavu_crypto/identity.hpp"

namespace mavu_account::connlog {

using mavu_base::json::Json;
using mavu_base::json::Kind;
using mavu_base::json::Value;

Json to_json(const ConnEvent& ev) {
  Json j = Json::object();
  j["ref"] = ev.ref;
  j["peer_pubkey"] = ev.peer_pubkey;
  j["peer_device_id"] = ev.peer_device_id;
  j["peer_name"] = ev.peer_name;
  j["same_account"] = ev.same_account;
  j["via"] = ev.via;
  j["kind"] = ev.kind;
  j["path"] = mavu_base::json::or_null(ev.path);
  j["remote"] = mavu_base::json::or_null(ev.remote);
  j["started_at"] = ev.started_at;
  j["ended_at"] = mavu_base::json::or_null(ev.ended_at);
  return j;
}

std::optional<ConnEvent> from_json(const Value& v) {
  if (!v.is_object()) return std::nullopt;
  ConnEvent ev;
  std::set<std::string> seen;
  for (const auto& m : v.members()) {
    static const std::set<std::string> known{"ref",  "peer_pubkey", "peer_device_id", "peer_name",  "same_account", "via",
                                             "kind", "path",        "remote",         "started_at", "ended_at"};
    // Unknown keys are skipped before the duplicate test, so they may repeat; a known key that
    // appears twice makes the event invalid.
    if (!known.count(m.key)) continue;
    if (!seen.insert(m.key).second) return std::nullopt;
    const Value& x = m.value;
    // Only the type is checked: the number of hex digits, the length of a name or the word in via
    // is taken as it stands.
    auto str = [&](std::string& out) {
      if (!x.is_string()) return false;
      out = x.string();
      return true;
    };
    auto opt_str = [&](std::optional<std::string>& out) {
      if (x.is_null()) return true;
      if (!x.is_string()) return false;
      out = x.string();
      return true;
    };
    bool ok = true;
    if (m.key == "ref") ok = str(ev.ref);
    else if (m.key == "peer_pubkey") ok = str(ev.peer_pubkey);
    else if (m.key == "peer_name") ok = str(ev.peer_name);
    else if (m.key == "via") ok = str(ev.via);
    else if (m.key == "kind") ok = str(ev.kind);
    else if (m.key == "path") ok = opt_str(ev.path);
    else if (m.key == "remote") ok = opt_str(ev.remote);
    else if (m.key == "same_account") {
      ok = x.kind() == Kind::boolean;
      if (ok) ev.same_account = x.boolean();
    } else if (m.key == "peer_device_id" || m.key == "started_at") {
      // There is no conversion: a number written as a string, or one the parser gave another kind,
      // invalidates the event.
      ok = x.kind() == Kind::u64;
      if (ok) (m.key == "started_at" ? ev.started_at : ev.peer_device_id) = x.u64();
    } else if (m.key == "ended_at") {
      // Null leaves ended_at unset, the same result as an absent member.
      if (!x.is_null()) {
        ok = x.kind() == Kind::u64;
        if (ok) ev.ended_at = x.u64();
      }
    }
    if (!ok) return std::nullopt;
  }
  // Absence has to be looked up in seen, because a default such as 0 or false in ev looks like a
  // value that was read.
  for (const char* need : {"ref", "peer_pubkey", "peer_device_id", "peer_name", "same_account", "via", "kind", "started_at"})
    if (!seen.count(need)) return std::nullopt;
  return ev;
}

std::string new_ref() { return mavu_crypto::to_hex(mavu_crypto::random_bytes(16)); }

}  // namespace mavu_account::connlog

#include "mavu_account/device.hpp"

namespace mavu_account::connlog {

// Does not fail on a malformed body: {"end":["a",5],"bound":1} gives the single ref "a" and bound
// false.
EventReply read_event_reply(const Json& body) {
  EventReply r;
  if (!body.is_object()) return r;
  if (auto it = body.find("end"); it != body.end() && it->is_array())
    for (const auto& e : *it)
      if (e.is_string()) r.end.push_back(e.get<std::string>());
  if (auto it = body.find("bound"); it != body.end() && it->is_boolean()) r.bound = it->get<bool>();
  return r;
}

std::string report_text(const std::vector<ConnEvent>& events, const std::vector<std::string>& open) {
  Json ev = Json::array();
  for (const auto& e : events) ev.push_back(to_json(e));
  Json report = Json::object();
  report["events"] = std::move(ev);
  report["open"] = mavu_base::json::string_array(open);
  return mavu_base::json::write(report);
}

EventReply device_event(const mavu_crypto::Identity& identity, uint64_t device_id, const std::vector<ConnEvent>& events,
                        const std::vector<std::string>& open) {
  // Serialised once, because the same text is both hashed for the signature and sent as a string
  // member; writing it a second time could yield bytes that no longer match.
  const std::string report = report_text(events, open);
  Json body = signed_body(Op::Event, std::nullopt, identity, device_id, report, {{"report", report}});
  Answer a = call("POST", "/functions/v1/device-event", std::nullopt, body);
  // Any status but exactly 200 is an error, other 2xx codes included. A transport failure has
  // already left call as a Network error.
  if (a.status != 200) throw auth_error(a.status, a.body);
  return read_event_reply(a.body);
}

}  // namespace mavu_account::connlog

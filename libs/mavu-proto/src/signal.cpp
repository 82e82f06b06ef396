// Signalling messages: writers with the server's member order and absence
// rules, and strict readers over the positioned JSON tree.
#include "mavu_proto/signal.hpp"

#include <cassert>

namespace mavu_proto {

namespace json = mavu_base::json;
using json::Json;
using json::Value;
using json::Where;

namespace {

// In these tables the position of a name is the numeric value of its enumerator: name_of casts the
// enum to an index and enum_of casts the index back. Order must follow the enum declaration, or
// values are written and read under the wrong name.
constexpr std::array<std::string_view, 3> kCandidateKinds = {"Host", "ServerReflexive", "Relayed"};
constexpr std::array<std::string_view, 4> kAuthModes = {"Password", "Approval", "Resume", "Account"};
constexpr std::array<std::string_view, 5> kPlatforms = {"Windows", "MacOs", "Linux", "Ios", "Android"};
constexpr std::array<std::string_view, 3> kNatMappings = {"cone", "address", "port"};
constexpr std::array<std::string_view, 6> kConnectErrors = {"UnknownDevice", "Offline",     "Rejected",
                                                            "Timeout",       "RateLimited", "SelfConnect"};
// Position here is the index of the alternative in ClientMsg, used by variant_name, and also the
// case number in read_client_body. A new message has to take the same place in all three.
constexpr std::array<std::string_view, 9> kClientNames = {"Hello",  "UpdateCandidates", "GetIce",
                                                          "Connect", "Answer",          "Ping",
                                                          "Nudge",   "Trickle",         "Watch"};
// Tied in the same way to the alternatives of ServerMsg and the case numbers in read_server_body.
constexpr std::array<std::string_view, 11> kServerNames = {"Challenge", "Welcome", "Ice",      "Incoming",
                                                           "ConnectReply", "Pong", "Error",    "Nudge",
                                                           "Trickle",   "Presence", "Changed"};
// Position 0 is read as a PeerInfo and position 1 as a ConnectError in the ConnectReply case.
constexpr std::array<std::string_view, 2> kResultNames = {"Ok", "Err"};

// The value must lie inside the table; the assert checks this only in builds that keep asserts.
template <class E, std::size_t N>
std::string_view name_of(E v, const std::array<std::string_view, N>& names) {
  auto i = static_cast<std::size_t>(v);
  assert(i < N);
  return names[i];
}

template <class E, std::size_t N>
E enum_of(const Value& v, Where w, const std::array<std::string_view, N>& names) {
  return static_cast<E>(json::get_variant(v, names, w));
}

Json str(std::string_view s) { return Json(std::string(s)); }

// Keys, signatures and the like go out as a binary value, not as a JSON array of numbers; the
// writer decides on their text form.
template <std::size_t N>
Json bytes(const std::array<uint8_t, N>& b) {
  return Json::binary(std::vector<uint8_t>(b.begin(), b.end()));
}
Json bytes(const Bytes& b) { return Json::binary(b); }

// Starts from an explicit array so that an empty list is written as [] and not as null.
Json u64_list(const std::vector<uint64_t>& ids) {
  Json out = Json::array();
  for (uint64_t id : ids) out.push_back(id);
  return out;
}

// Wraps a body under its variant name, the form external_tag reads back: "Ping" with {"t":5} gives
// {"Ping":{"t":5}}.
Json tagged(std::string_view name, Json body) {
  Json out = Json::object();
  out[std::string(name)] = std::move(body);
  return out;
}

// An externally tagged value: the bare name string of a variant without
// members, or an object of exactly one member named after the variant.
struct Tag {
  std::size_t index;
  const Value* body;  // null for the bare name
};

// Resolves the variant name to its position in names and leaves the body unread. The body pointer
// refers into v, so v must stay alive as long as the Tag is used. A bare name is accepted here for
// any variant; whether that variant may stand without a body is for the caller to decide.
template <std::size_t N>
Tag external_tag(const Value& v, const std::array<std::string_view, N>& names, std::string_view expected,
                 Where w) {
  if (v.is_string()) return Tag{json::get_variant(v, names, w), nullptr};
  if (!v.is_object()) json::fail_at(v, json::fault::invalid_type(v.unexpected(), expected), w);
  const auto& members = v.members();
  // Both an empty object and one with two members are refused, since neither names exactly one
  // variant.
  if (members.size() != 1) json::fail_at(v, json::fault::invalid_value("map", "map with a single key"), w);
  const json::Member& m = members.front();
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == m.key) return Tag{i, &m.value};
  // Reached when no name matched; the fault is placed at the end of the key, not at the start of
  // the object. fail_at does not return, which is why nothing is returned here.
  json::fail_at(m.key_end, json::fault::unknown_variant(m.key, names), w);
}

// The members of a struct variant; a bare name is refused.
const Value& struct_body(const Value& whole, const Tag& tag, std::string_view kind, Where w) {
  // The whole value serves only to place the fault, because a bare name has no body to point at.
  if (!tag.body) json::fail_at(whole, json::fault::invalid_type("unit variant", kind), w);
  return *tag.body;
}

}  // namespace

std::string_view json_name(CandidateKind v) { return name_of(v, kCandidateKinds); }
std::string_view json_name(AuthMode v) { return name_of(v, kAuthModes); }
std::string_view json_name(Platform v) { return name_of(v, kPlatforms); }
std::string_view json_name(NatMapping v) { return name_of(v, kNatMappings); }
std::string_view json_name(ConnectError v) { return name_of(v, kConnectErrors); }

std::string_view variant_name(const ClientMsg& m) { return kClientNames[m.index()]; }
std::string_view variant_name(const ServerMsg& m) { return kServerNames[m.index()]; }

// ------------------------------------------------------------- writing

Json candidates_json(std::span<const Candidate> list) {
  // An empty list yields [], so the member is present even without candidates.
  Json out = Json::array();
  for (const Candidate& c : list) {
    Json j = Json::object();
    j["addr"] = c.addr.to_string();
    j["kind"] = str(json_name(c.kind));
    out.push_back(std::move(j));
  }
  return out;
}

std::string write_candidates(std::span<const Candidate> list) { return json::write(candidates_json(list)); }

Json net_summary_json(const NetSummary& n) {
  Json j = Json::object();
  j["proxy"] = n.proxy;
  j["bound"] = n.bound;
  j["srflx"] = n.srflx;
  j["ipv6"] = n.ipv6;
  // An unknown symmetric is written as null, while the three members below are left out altogether
  // when unset. The two forms of absence are part of the format and should not be unified.
  j["symmetric"] = json::or_null(n.symmetric);
  if (n.mapping) j["mapping"] = str(json_name(*n.mapping));
  if (n.in_order) j["in_order"] = *n.in_order;
  if (n.port_rate) j["port_rate"] = *n.port_rate;
  return j;
}

namespace {

// One overload for each alternative of ClientMsg, chosen by std::visit, so an alternative without
// an overload does not compile. The assignments stand in the order the members have on the wire;
// put a new member where the server has it.
struct ClientWriter {
  Json operator()(const client_msg::Hello& m) const {
    Json j = Json::object();
    j["version"] = m.version;
    j["name"] = m.name;
    j["platform"] = str(json_name(m.platform));
    j["pubkey"] = bytes(m.pubkey);
    j["sig"] = bytes(m.sig);
    j["candidates"] = candidates_json(m.candidates);
    // Left out when unset, unlike the net member of Answer, which is written as null.
    if (m.hedge) j["hedge"] = *m.hedge;
    if (m.app_version) j["app_version"] = *m.app_version;
    return tagged("Hello", std::move(j));
  }
  Json operator()(const client_msg::UpdateCandidates& m) const {
    Json j = Json::object();
    j["candidates"] = candidates_json(m.candidates);
    return tagged("UpdateCandidates", std::move(j));
  }
  // A variant without members is the bare string "GetIce", not an object with an empty body.
  Json operator()(const client_msg::GetIce&) const { return Json("GetIce"); }
  Json operator()(const client_msg::Connect& m) const {
    Json j = Json::object();
    j["req_id"] = m.req_id;
    j["target"] = m.target;
    j["mode"] = str(json_name(m.mode));
    j["candidates"] = candidates_json(m.candidates);
    // Written only when true. The reader takes a missing warm as false, so the value survives the
    // round trip.
    if (m.warm) j["warm"] = true;
    return tagged("Connect", std::move(j));
  }
  Json operator()(const client_msg::Answer& m) const {
    Json j = Json::object();
    j["session"] = m.session;
    j["accept"] = m.accept;
    j["candidates"] = candidates_json(m.candidates);
    // The member is present in both cases; null stands for a missing summary.
    j["net"] = m.net ? net_summary_json(*m.net) : Json(nullptr);
    return tagged("Answer", std::move(j));
  }
  Json operator()(const client_msg::Ping& m) const {
    Json j = Json::object();
    j["t"] = m.t;
    return tagged("Ping", std::move(j));
  }
  Json operator()(const client_msg::Nudge& m) const {
    Json j = Json::object();
    j["target"] = m.target;
    return tagged("Nudge", std::move(j));
  }
  Json operator()(const client_msg::Trickle& m) const {
    Json j = Json::object();
    j["session"] = m.session;
    j["candidates"] = candidates_json(m.candidates);
    return tagged("Trickle", std::move(j));
  }
  Json operator()(const client_msg::Watch& m) const {
    Json j = Json::object();
    j["ids"] = u64_list(m.ids);
    return tagged("Watch", std::move(j));
  }
};

// Shared by Incoming and by the Ok branch of ConnectReply, so a change here alters both messages.
// A missing relay or net becomes null, and the order of members is again that of the wire.
Json peer_info_json(const PeerInfo& p) {
  Json j = Json::object();
  j["session"] = p.session;
  j["device_id"] = p.device_id;
  j["pubkey"] = bytes(p.pubkey);
  j["name"] = p.name;
  j["platform"] = str(json_name(p.platform));
  j["candidates"] = candidates_json(p.candidates);
  j["relay"] = p.relay ? Json(p.relay->to_string()) : Json(nullptr);
  j["relay_token"] = bytes(p.relay_token);
  j["net"] = p.net ? net_summary_json(*p.net) : Json(nullptr);
  return j;
}

// Counterpart of read_server_body. Optional members set directly in these messages are written as
// null and flags are written even when false, whereas ClientWriter leaves out hedge, app_version
// and a false warm.
struct ServerWriter {
  Json operator()(const server_msg::Challenge& m) const {
    Json j = Json::object();
    j["nonce"] = m.nonce;
    return tagged("Challenge", std::move(j));
  }
  Json operator()(const server_msg::Welcome& m) const {
    Json j = Json::object();
    j["device_id"] = m.device_id;
    j["observed_ip"] = m.observed_ip;
    j["stun"] = json::string_array(m.stun);
    j["trickle"] = m.trickle;
    j["hedge"] = m.hedge;
    j["presence"] = m.presence;
    return tagged("Welcome", std::move(j));
  }
  Json operator()(const server_msg::Ice& m) const {
    Json servers = Json::array();
    // The optional texts of a server entry are written as null when unset, so an entry has the
    // same four members whatever is known about it.
    for (const IceServer& s : m.servers) {
      Json e = Json::object();
      e["urls"] = json::string_array(s.urls);
      e["username"] = json::or_null(s.username);
      e["credential"] = json::or_null(s.credential);
      e["site"] = json::or_null(s.site);
      servers.push_back(std::move(e));
    }
    Json j = Json::object();
    j["servers"] = std::move(servers);
    return tagged("Ice", std::move(j));
  }
  Json operator()(const server_msg::Incoming& m) const {
    Json j = Json::object();
    j["mode"] = str(json_name(m.mode));
    j["peer"] = peer_info_json(m.peer);
    j["warm"] = m.warm;
    return tagged("Incoming", std::move(j));
  }
  Json operator()(const server_msg::ConnectReply& m) const {
    Json j = Json::object();
    j["req_id"] = m.req_id;
    // The result is tagged a second time inside the message. A refusal of request 7 because the
    // target is offline reads {"ConnectReply":{"req_id":7,"result":{"Err":"Offline"}}}; on success
    // the Ok member holds the whole peer record.
    if (const auto* p = std::get_if<PeerInfo>(&m.result)) {
      j["result"] = tagged("Ok", peer_info_json(*p));
    } else {
      j["result"] = tagged("Err", str(json_name(std::get<ConnectError>(m.result))));
    }
    return tagged("ConnectReply", std::move(j));
  }
  Json operator()(const server_msg::Pong& m) const {
    Json j = Json::object();
    j["t"] = m.t;
    return tagged("Pong", std::move(j));
  }
  Json operator()(const server_msg::Error& m) const {
    Json j = Json::object();
    j["message"] = m.message;
    j["code"] = json::or_null(m.code);
    j["min_version"] = json::or_null(m.min_version);
    j["update_url"] = json::or_null(m.update_url);
    return tagged("Error", std::move(j));
  }
  Json operator()(const server_msg::Nudge& m) const {
    Json j = Json::object();
    j["from"] = m.from;
    return tagged("Nudge", std::move(j));
  }
  Json operator()(const server_msg::Trickle& m) const {
    Json j = Json::object();
    j["session"] = m.session;
    j["candidates"] = candidates_json(m.candidates);
    return tagged("Trickle", std::move(j));
  }
  Json operator()(const server_msg::Presence& m) const {
    Json j = Json::object();
    // Both lists are written even when empty, although the reader would also take a missing list
    // as empty.
    j["online"] = u64_list(m.online);
    j["offline"] = u64_list(m.offline);
    return tagged("Presence", std::move(j));
  }
  Json operator()(const server_msg::Changed& m) const {
    Json j = Json::object();
    j["what"] = m.what;
    // Null when the change names no host, otherwise the host in the same binary form as a public
    // key.
    j["host"] = m.host ? bytes(*m.host) : Json(nullptr);
    return tagged("Changed", std::move(j));
  }
};

}  // namespace

// The overload picked by visit builds the tagged tree, and only then is it turned into text.
std::string write_client_msg(const ClientMsg& m) { return json::write(std::visit(ClientWriter{}, m)); }
std::string write_server_msg(const ServerMsg& m) { return json::write(std::visit(ServerWriter{}, m)); }

// ------------------------------------------------------------- reading

AuthMode read_auth_mode(const Value& v, Where w) { return enum_of<AuthMode>(v, w, kAuthModes); }
Platform read_platform(const Value& v, Where w) { return enum_of<Platform>(v, w, kPlatforms); }
// Elements are read by Get<Candidate>, whose address in turn goes through Get<SocketAddr>, so a
// bad address fails the whole list.
std::vector<Candidate> read_candidates(const Value& v, Where w) { return json::get<std::vector<Candidate>>(v, w); }

// Fills n in place through the listed fields. The third argument of a field is the value used when
// the member is missing, so the first four flags fall back to false. The remaining fields name no
// such value.
NetSummary read_net_summary(const Value& v, Where w) {
  NetSummary n;
  json::read_members(v, "struct NetSummary",
                     {json::field("proxy", n.proxy, false), json::field("bound", n.bound, false),
                      json::field("srflx", n.srflx, false), json::field("ipv6", n.ipv6, false),
                      json::field("symmetric", n.symmetric), json::field("mapping", n.mapping),
                      json::field("in_order", n.in_order), json::field("port_rate", n.port_rate)},
                     w);
  return n;
}

namespace {

// Gives the wording for faults about a body of the wrong shape, such as "struct variant
// ServerMsg::Pong".
std::string variant_kind(std::string_view name) { return "struct variant ServerMsg::" + std::string(name); }

// Reads the body of the variant that external_tag found. The case numbers are positions in
// kServerNames, which must also be the order of the alternatives in ServerMsg, or a message would
// be read as one type and named as another. Each case fills a local record, which is converted to
// the variant on return.
ServerMsg read_server_body(std::size_t index, const Value& b, Where w) {
  const std::string expected = variant_kind(kServerNames[index]);
  using json::field;
  switch (index) {
    case 0: {
      server_msg::Challenge m;
      json::read_members(b, expected, {field("nonce", m.nonce)}, w);
      return m;
    }
    case 1: {
      server_msg::Welcome m;
      // The address data and the stun list carry no fallback, but a Welcome without trickle, hedge
      // or presence is read as if each were false.
      json::read_members(b, expected,
                         {field("device_id", m.device_id), field("observed_ip", m.observed_ip),
                          field("stun", m.stun), field("trickle", m.trickle, false),
                          field("hedge", m.hedge, false), field("presence", m.presence, false)},
                         w);
      return m;
    }
    case 2: {
      server_msg::Ice m;
      json::read_members(b, expected, {field("servers", m.servers)}, w);
      return m;
    }
    case 3: {
      server_msg::Incoming m;
      // The peer goes through Get<PeerInfo>; a missing warm counts as false.
      json::read_members(b, expected, {field("mode", m.mode), field("peer", m.peer), field("warm", m.warm, false)},
                         w);
      return m;
    }
    case 4: {
      server_msg::ConnectReply m;
      // The type of result depends on its inner tag, so it needs a reader of its own instead of a
      // plain field. The lambda writes into m by reference and is used only during this
      // read_members call. Faults inside the result use the rw handed to the lambda.
      json::read_members(b, expected,
                         {field("req_id", m.req_id), json::field_by("result", [&](const Value& r, Where rw) {
                            Tag t = external_tag(r, kResultNames, "enum Result", rw);
                            // Both Ok and Err carry a value, so a bare "Ok" or "Err" is refused.
                            // This repeats the check of struct_body because the expected kind is
                            // worded differently.
                            if (!t.body) json::fail_at(r, json::fault::invalid_type("unit variant", "newtype variant"), rw);
                            if (t.index == 0) {
                              m.result = json::get<PeerInfo>(*t.body, rw);
                            } else {
                              // With two names in the table, an index other than 0 can only be
                              // Err.
                              m.result = json::get<ConnectError>(*t.body, rw);
                            }
                          })},
                         w);
      return m;
    }
    case 5: {
      server_msg::Pong m;
      json::read_members(b, expected, {field("t", m.t)}, w);
      return m;
    }
    case 6: {
      server_msg::Error m;
      json::read_members(b, expected,
                         {field("message", m.message), field("code", m.code), field("min_version", m.min_version),
                          field("update_url", m.update_url)},
                         w);
      return m;
    }
    case 7: {
      server_msg::Nudge m;
      json::read_members(b, expected, {field("from", m.from)}, w);
      return m;
    }
    case 8: {
      server_msg::Trickle m;
      json::read_members(b, expected, {field("session", m.session), field("candidates", m.candidates)}, w);
      return m;
    }
    case 9: {
      server_msg::Presence m;
      // A missing list is taken as empty, so a message may report only one of the two directions.
      json::read_members(b, expected,
                         {field("online", m.online, std::vector<uint64_t>{}),
                          field("offline", m.offline, std::vector<uint64_t>{})},
                         w);
      return m;
    }
    case 10: {
      server_msg::Changed m;
      json::read_members(b, expected, {field("what", m.what), field("host", m.host)}, w);
      return m;
    }
  }
  // Every name in kServerNames has a case, so only an index from outside the table gets here.
  // Where asserts are compiled out, the result is a default first alternative.
  assert(false && "server message index out of range");
  return {};
}

// Same scheme as read_server_body, with positions in kClientNames. There is no case 2: GetIce has
// no members to read and read_client_msg returns it before calling this.
ClientMsg read_client_body(std::size_t index, const Value& b, Where w) {
  const std::string expected = "struct variant ClientMsg::" + std::string(kClientNames[index]);
  using json::field;
  switch (index) {
    case 0: {
      client_msg::Hello m;
      // Hedge and app_version are the members ClientWriter leaves out when unset; they are listed
      // without a fallback value, as are the others.
      json::read_members(b, expected,
                         {field("version", m.version), field("name", m.name), field("platform", m.platform),
                          field("pubkey", m.pubkey), field("sig", m.sig), field("candidates", m.candidates),
                          field("hedge", m.hedge), field("app_version", m.app_version)},
                         w);
      return m;
    }
    case 1: {
      client_msg::UpdateCandidates m;
      json::read_members(b, expected, {field("candidates", m.candidates)}, w);
      return m;
    }
    case 3: {
      client_msg::Connect m;
      // The false fallback for warm is needed, since the writer leaves the member out unless it is
      // true.
      json::read_members(b, expected,
                         {field("req_id", m.req_id), field("target", m.target), field("mode", m.mode),
                          field("candidates", m.candidates), field("warm", m.warm, false)},
                         w);
      return m;
    }
    case 4: {
      client_msg::Answer m;
      json::read_members(b, expected,
                         {field("session", m.session), field("accept", m.accept), field("candidates", m.candidates),
                          field("net", m.net)},
                         w);
      return m;
    }
    case 5: {
      client_msg::Ping m;
      json::read_members(b, expected, {field("t", m.t)}, w);
      return m;
    }
    case 6: {
      client_msg::Nudge m;
      json::read_members(b, expected, {field("target", m.target)}, w);
      return m;
    }
    case 7: {
      client_msg::Trickle m;
      json::read_members(b, expected, {field("session", m.session), field("candidates", m.candidates)}, w);
      return m;
    }
    case 8: {
      client_msg::Watch m;
      json::read_members(b, expected, {field("ids", m.ids)}, w);
      return m;
    }
  }
  // Reached for an index outside the table, and also for 2 if a caller passes GetIce on instead of
  // handling it first.
  assert(false && "client message index out of range");
  return {};
}

}  // namespace

ServerMsg read_server_msg(std::string_view text) {
  // Repeated members are refused member by member (a repeated unknown member
  // is skipped like any unknown member).
  Value v = json::parse(text, json::Duplicates::keep);
  // The tag points into v, so v has to live until the body is read.
  Tag tag = external_tag(v, kServerNames, "enum ServerMsg", Where::placed);
  // Every server message has members, so a bare name such as "Pong" is refused here, before a body
  // reader is chosen.
  return read_server_body(tag.index, struct_body(v, tag, "struct variant", Where::placed), Where::placed);
}

ClientMsg read_client_msg(std::string_view text) {
  Value v = json::parse(text, json::Duplicates::keep);
  Tag tag = external_tag(v, kClientNames, "enum ClientMsg", Where::placed);
  if (tag.index == 2) {  // GetIce has no members
    // Accepted forms are "GetIce" and {"GetIce":null}; any other body, even an empty object, is
    // refused.
    if (tag.body && !tag.body->is_null())
      json::fail_at(*tag.body, json::fault::invalid_type(tag.body->unexpected(), "unit variant"));
    return client_msg::GetIce{};
  }
  // From here on a body is required, so a bare "Ping" fails although external_tag knew the name.
  return read_client_body(tag.index, struct_body(v, tag, "struct variant", Where::placed), Where::placed);
}

}  // namespace mavu_proto

// ------------------------------------------------- typed reads of records

namespace mavu_base::json {

using namespace mavu_proto;

SocketAddr Get<SocketAddr>::read(const Value& v, Where w) {
  if (!v.is_string()) fail_at(v, fault::invalid_type(v.unexpected(), "socket address"), w);
  auto a = SocketAddr::parse(v.string());
  if (!a) fail_at(v, "invalid socket address syntax", w);
  return *a;
}

// These specialisations let json::get and json::field read the enums as members of larger records.
// They share the name tables with json_name, so reading and writing cannot drift apart.
CandidateKind Get<CandidateKind>::read(const Value& v, Where w) { return enum_of<CandidateKind>(v, w, kCandidateKinds); }
NatMapping Get<NatMapping>::read(const Value& v, Where w) { return enum_of<NatMapping>(v, w, kNatMappings); }
ConnectError Get<ConnectError>::read(const Value& v, Where w) { return enum_of<ConnectError>(v, w, kConnectErrors); }

// Neither member has a fallback value. The kind must be one of the names in kCandidateKinds.
Candidate Get<Candidate>::read(const Value& v, Where w) {
  Candidate c;
  read_members(v, "struct Candidate", {field("addr", c.addr), field("kind", c.kind)}, w);
  return c;
}

// The fields match those written by the Ice overload of ServerWriter, where the last three may be
// null.
IceServer Get<IceServer>::read(const Value& v, Where w) {
  IceServer s;
  read_members(v, "struct IceServer",
               {field("urls", s.urls), field("username", s.username), field("credential", s.credential),
                field("site", s.site)},
               w);
  return s;
}

// Reads what peer_info_json writes, both for the peer of Incoming and for the Ok result of
// ConnectReply. The relay is parsed from the text that to_string produced, while pubkey and
// relay_token are read back from their binary form.
PeerInfo Get<PeerInfo>::read(const Value& v, Where w) {
  PeerInfo p;
  read_members(v, "struct PeerInfo",
               {field("session", p.session), field("device_id", p.device_id), field("pubkey", p.pubkey),
                field("name", p.name), field("platform", p.platform), field("candidates", p.candidates),
                field("relay", p.relay), field("relay_token", p.relay_token), field("net", p.net)},
               w);
  return p;
}

}  // namespace mavu_base::json

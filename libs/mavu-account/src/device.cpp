/*
 * Signs device requests to the account service and turns the answers into results or thrown
 * errors. A request reads the time once through now_ts, lays out a fixed byte message, signs it
 * with the device identity and sends the fields as JSON with key and signature in base64. Binding
 * first fetches the user with the access token, because the user id is part of the signed bytes;
 * the other requests carry no token and rest on the signature. A signature covers exact bytes, so
 * the order and width of the message fields must not change on one side alone.
 */
#include "mavu_account/device.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>

namespace mavu_account {

namespace txt = mavu_proto::text;

namespace {
// Least significant byte first whatever the machine's own order: 0x0102 becomes 02 01 and six zero
// bytes.
void put_u64(Bytes& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Adds neither length nor terminator, so a message can only be split again because its fields have
// fixed sizes.
void put(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }
template <std::size_t N>
void put(Bytes& out, const std::array<uint8_t, N>& a) {
  out.insert(out.end(), a.begin(), a.end());
}

// Nothing sets this flag unless MAVU_TEST_HOOKS is defined; otherwise now_ts always reads the
// system clock.
std::atomic<bool> ts_fixed{false};
std::atomic<uint64_t> ts_value{0};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A body that is no object, a missing member and a member of another type all give an empty
// string, so callers cannot tell these from a member that is empty.
std::string str_member(const Json& body, const char* name) {
  if (!body.is_object()) return {};
  auto it = body.find(name);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// POST and accept only 200.
Json post_ok(std::string_view path, const std::optional<std::string>& bearer, const Json& body) {
  Answer a = call("POST", path, bearer, body);
  // Other success statuses, such as 204, are errors here too.
  if (a.status != 200) throw auth_error(a.status, a.body);
  return a.body;
}
}  // namespace

uint64_t now_ts() {
  if (ts_fixed.load()) return ts_value.load();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 counts below zero, and the cast alone would turn -1 into 2^64 - 1.
  return s < 0 ? 0 : static_cast<uint64_t>(s);
}

#ifdef MAVU_TEST_HOOKS
// Test builds only: release builds cannot reset or widen what is computed once.
namespace testing {
void set_fixed_ts(std::optional<uint64_t> ts) {
  // The value goes in before the flag, so a reader that sees the flag newly set also sees the new
  // time.
  ts_value.store(ts.value_or(0));
  ts_fixed.store(ts.has_value());
}
}  // namespace testing
#endif

// Layout: 12 label bytes, 32 project, 1 op, 16 user id, 8 device id, 32 public key, 8 time, which
// makes the 109 bytes reserved.
Bytes host_message(Op op, const std::optional<UserId>& user_id, uint64_t device_id, const Key32& pubkey, uint64_t ts,
                   const Key32& project) {
  Bytes m;
  m.reserve(109);
  put(m, "mavu-bind-v1");
  put(m, project);
  m.push_back(static_cast<uint8_t>(op));
  // Without a user, sixteen zero bytes hold the place, so the later fields keep their offsets.
  put(m, user_id.value_or(UserId{}));
  put_u64(m, device_id);
  put(m, pubkey);
  put_u64(m, ts);
  return m;
}

Bytes host_message(Op op, const std::optional<UserId>& user_id, uint64_t device_id, const Key32& pubkey, uint64_t ts) {
  return host_message(op, user_id, device_id, pubkey, ts, project_hash());
}

// 15 label bytes, 32 project, 16 request id, 1 decision and 8 time make 72. The label differs from
// the one in host_message, so a signature for one kind of message does not fit the other, and the
// decision byte ties the signature to allow or deny.
Bytes approve_message(const UserId& request_id, bool allow, uint64_t ts, const Key32& project) {
  Bytes m;
  m.reserve(72);
  put(m, "mavu-approve-v1");
  put(m, project);
  put(m, request_id);
  m.push_back(allow ? 1 : 0);
  put_u64(m, ts);
  return m;
}

Bytes approve_message(const UserId& request_id, bool allow, uint64_t ts) {
  return approve_message(request_id, allow, ts, project_hash());
}

// Dashes are dropped wherever they stand, so the dashed UUID form and 32 bare digits read alike.
// Any other length or a character that is not hex gives nullopt.
std::optional<UserId> user_id_bytes(std::string_view text) {
  std::string hex;
  for (char c : text)
    if (c != '-') hex.push_back(c);
  if (hex.size() != 32) return std::nullopt;
  UserId out{};
  for (std::size_t i = 0; i < 16; ++i) {
    int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return out;
}

std::string base64(mavu_crypto::ByteView b) {
  static constexpr char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes: a 32-byte key takes 44, a 64-byte
  // signature 88.
  out.reserve((b.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= b.size(); i += 3) {
    uint32_t v = (uint32_t(b[i]) << 16) | (uint32_t(b[i + 1]) << 8) | b[i + 2];
    for (int k = 18; k >= 0; k -= 6) out.push_back(abc[(v >> k) & 63]);
  }
  // One byte left over gives two characters and two pads, so 0x4d becomes TQ==; two bytes give
  // three characters and one pad.
  if (b.size() - i == 1) {
    uint32_t v = uint32_t(b[i]) << 16;
    out += {abc[(v >> 18) & 63], abc[(v >> 12) & 63], '=', '='};
  } else if (b.size() - i == 2) {
    uint32_t v = (uint32_t(b[i]) << 16) | (uint32_t(b[i + 1]) << 8);
    out += {abc[(v >> 18) & 63], abc[(v >> 12) & 63], abc[(v >> 6) & 63], '='};
  }
  return out;
}

Json signed_body(Op op, const std::optional<UserId>& user_id, const mavu_crypto::Identity& identity, uint64_t device_id,
                 std::optional<std::string_view> digest_text, const std::vector<std::pair<std::string, Json>>& extras) {
  // Read once, because the signed time and the ts member must be the same number.
  const uint64_t ts = now_ts();
  Bytes msg = host_message(op, user_id, device_id, identity.public_key(), ts);
  // The 32 digest bytes follow the 109 of host_message, so 141 bytes are signed.
  if (digest_text) put(msg, mavu_crypto::sha256(mavu_crypto::as_bytes(*digest_text)));
  const auto sig = identity.sign(msg);
  std::map<std::string, Json> members;
  members["device_id"] = device_id;
  members["pubkey"] = base64(identity.public_key());
  members["sig"] = base64(sig);
  members["ts"] = ts;
  // Extras are outside the signed bytes unless their text is also given as digest_text, as
  // device_info does. They are written last, so an extra named like a standard member would
  // replace it.
  for (const auto& [k, v] : extras) members[k] = v;
  Json body = Json::object();
  for (auto& [k, v] : members) body[k] = std::move(v);
  return body;
}

Json host_call(std::string_view function, Op op, const mavu_crypto::Identity& identity, uint64_t device_id) {
  return post_ok("/functions/v1/" + std::string(function), std::nullopt,
                 signed_body(op, std::nullopt, identity, device_id, std::nullopt, {}));
}

BindResult device_bind(const std::string& access_token, const mavu_crypto::Identity& identity, uint64_t device_id,
                       const std::string& name, const std::string& platform) {
  Answer user = call("GET", "/auth/v1/user", access_token, std::nullopt);
  if (user.status != 200) throw auth_error(user.status, user.body);
  const std::string uid_text = str_member(user.body, "id");
  auto uid = user_id_bytes(uid_text);
  // A 200 answer whose id is missing or does not read as 16 bytes is treated as an expired
  // session.
  if (!uid) throw Error::of(Error::Kind::SessionExpired);
  Json body = signed_body(Op::Bind, uid, identity, device_id, std::nullopt, {{"name", name}, {"platform", platform}});
  Answer a = call("POST", "/functions/v1/device-bind", access_token, body);
  if (a.status == 200 && a.body.is_object()) {
    // A needed code is an ordinary result for the caller, not an exception.
    if (str_member(a.body, "status") == "need_otp") return CodeNeeded{};
    auto it = a.body.find("user_id");
    // The text is compared exactly as the user request returned it. A 200 that names another user,
    // or none, falls through to the throw below.
    if (it != a.body.end() && it->is_string() && it->get<std::string>() == uid_text)
      return Binding{uid_text, str_member(a.body, "email")};
  }
  throw auth_error(a.status, a.body);
}

void device_info(const mavu_crypto::Identity& identity, uint64_t device_id, const Json& details) {
  std::string text;
  try {
    // Written once: the same string is hashed for the signature and sent as a string member, so a
    // different key order or spacing on the other side cannot upset the digest.
    text = mavu_base::json::write(details);
  } catch (const std::exception& e) {
    throw Error::plain(e.what());
  }
  post_ok("/functions/v1/device-info", std::nullopt,
          signed_body(Op::Info, std::nullopt, identity, device_id, text, {{"info", text}}));
}

HostStatus read_host_status(const Json& body) {
  HostStatus st;
  if (!body.is_object()) return st;
  auto bound = body.find("bound");
  auto uid = body.find("user_id");
  // The user id counts only when bound is the boolean true; an id beside a false or missing flag
  // is ignored.
  if (bound != body.end() && bound->is_boolean() && bound->get<bool>() && uid != body.end() && uid->is_string())
    st.user_id = uid->get<std::string>();
  auto reqs = body.find("requests");
  if (reqs == body.end() || !reqs->is_array()) return st;
  // Gathered aside so that one malformed entry drops the whole list instead of leaving part of it.
  // The user id read above is kept either way.
  std::vector<LoginRequest> out;
  for (const auto& r : *reqs) {
    if (!r.is_object()) return st;
    auto id = r.find("id"), name = r.find("name"), created = r.find("created_at");
    if (id == r.end() || !id->is_string() || name == r.end() || !name->is_string() || created == r.end() ||
        !created->is_string())
      return st;
    out.push_back({id->get<std::string>(), name->get<std::string>(), created->get<std::string>()});
  }
  st.requests = std::move(out);
  return st;
}

HostStatus device_status(const mavu_crypto::Identity& identity, uint64_t device_id) {
  return read_host_status(host_call("device-status", Op::Status, identity, device_id));
}

void approve(const mavu_crypto::Identity& identity, const std::string& request_id, bool allow) {
  auto rid = user_id_bytes(request_id);
  // An unreadable id stops here, before anything is signed or sent. The 16 bytes are signed, while
  // the body carries the text as given.
  if (!rid) throw Error::carrying(txt::Text("account-bad-request-id"));
  const uint64_t ts = now_ts();
  const auto sig = identity.sign(approve_message(*rid, allow, ts));
  Json body = Json::object();
  body["approve"] = allow;
  body["pubkey"] = base64(identity.public_key());
  body["request_id"] = request_id;
  body["sig"] = base64(sig);
  body["ts"] = ts;
  Answer a = call("POST", "/functions/v1/device-approve", std::nullopt, body);
  if (a.status == 200) return;
  if (a.status == 404) throw Error::carrying(txt::Text("account-request-expired"));
  throw auth_error(a.status, a.body);
}

}  // namespace mavu_account

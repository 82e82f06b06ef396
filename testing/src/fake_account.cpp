/*
 * Plays the account service over TLS on loopback. Each request reaches `answer`, which has `check`
 * rebuild the bytes the client should have signed and verify the signature, records the result as
 * a `Call`, and then picks a reply. The verdict is for the test to read and does not change the
 * reply. The signed-in user, the scripted replies and the recorded calls are shared between the
 * server's handler and the test, under `mu_`.
 */
#include "mavu_testing/fake_account.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>
#include <memory>

namespace mavu_testing {

namespace {
using Json = nlohmann::ordered_json;

std::array<uint8_t, 32> sha256_of(const void* p, std::size_t n) {
  std::array<uint8_t, 32> out{};
  SHA256(static_cast<const unsigned char*>(p), n, out.data());
  return out;
}

std::optional<std::vector<uint8_t>> unbase64(const std::string& s) {
  if (s.size() % 4 != 0) return std::nullopt;
  // EVP_DecodeBlock writes three bytes for each four characters and counts padding as zero bytes,
  // so these are taken off afterwards: `QQ==` decodes to 3 bytes, less 2 for padding, which leaves
  // the single byte 0x41.
  std::vector<uint8_t> out(s.size() / 4 * 3 + 1);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  if (n < 0) return std::nullopt;
  std::size_t pad = 0;
  if (!s.empty() && s.back() == '=') ++pad;
  if (s.size() > 1 && s[s.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

// Takes lower-case digits only: `2a` gives 2 * 16 + 10 = 42, while `2A` or an odd length gives
// nullopt.
std::optional<std::vector<uint8_t>> unhex(const std::string& s) {
  if (s.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  for (std::size_t i = 0; i < s.size(); i += 2) {
    auto d = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    int hi = d(s[i]), lo = d(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return out;
}

bool ed25519_ok(const std::vector<uint8_t>& key, const std::vector<uint8_t>& msg, const std::vector<uint8_t>& sig) {
  // Ed25519 has fixed sizes, 32 bytes for a public key and 64 for a signature; anything else
  // counts as a bad signature.
  if (key.size() != 32 || sig.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pk(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  if (!pk) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing; OpenSSL then wants the whole message
  // in the single call below.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pk.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), msg.data(), msg.size()) == 1;
}

// Lowest byte first: 258 becomes 02 01 and six zero bytes.
void put_u64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
template <class C>
void put(std::vector<uint8_t>& out, const C& c) {
  out.insert(out.end(), c.begin(), c.end());
}

// Drops the dashes and lowers the case, as `unhex` refuses capitals. The 32 digits of a usual UUID
// give 16 bytes; any other length gives nullopt.
std::optional<std::vector<uint8_t>> uuid16(std::string s) {
  std::string hex;
  for (char c : s)
    if (c != '-') hex.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  auto b = unhex(hex);
  if (!b || b->size() != 16) return std::nullopt;
  return b;
}

// Without a `?`, find gives npos and the whole target is kept; `/a?x=1` gives `/a`.
std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }
}  // namespace

FakeAccountService::FakeAccountService(const TestCa& ca, std::string project_id)
    : project_id_(std::move(project_id)), server_(ca.issue({"localhost"}, {"127.0.0.1"})) {
  server_.set_default(ScriptedResponse{404, "Not Found", {}, "{}"});
  server_.set_handler([this](const RecordedRequest& req) { return answer(req); });
}

std::string FakeAccountService::base() const { return "https://127.0.0.1:" + std::to_string(server_.port()); }

void FakeAccountService::set_user(std::string token, std::string id, std::string email) {
  std::lock_guard lk(mu_);
  // The order is relied on by index elsewhere: 0 is the token, 1 the id, 2 the email.
  user_ = {std::move(token), std::move(id), std::move(email)};
}

void FakeAccountService::push(const std::string& path, ScriptedResponse response) {
  std::lock_guard lk(mu_);
  // Replies queued for a path are used up one per request, in order, and come before the lasting
  // one given to `set`.
  queued_[path].push_back(std::move(response));
}

void FakeAccountService::set(const std::string& path, ScriptedResponse response) {
  std::lock_guard lk(mu_);
  fixed_[path] = std::move(response);
}

std::vector<FakeAccountService::Call> FakeAccountService::calls() const {
  std::lock_guard lk(mu_);
  return calls_;
}

std::vector<FakeAccountService::Call> FakeAccountService::calls_to(const std::string& path) const {
  std::vector<Call> out;
  // `calls` takes the lock and returns a copy, so this method must not hold `mu_` itself.
  for (auto& c : calls())
    if (c.path == path) out.push_back(c);
  return out;
}

// Rebuilds the signed message field by field; order and widths must match what the client signs,
// or a good signature fails. An early return still gives the request, path and body, without any
// signature result.
FakeAccountService::Call FakeAccountService::check(const RecordedRequest& req, const std::string& path) const {
  Call c;
  c.request = req;
  c.path = path;
  c.body = Json::parse(req.body, nullptr, false);
  // A body that is no JSON, such as an image, is recorded as null instead of throwing.
  if (c.body.is_discarded()) c.body = nullptr;
  const auto project = sha256_of(project_id_.data(), project_id_.size());

  if (path == "/v1/wallpaper") {
    auto key = unhex(req.header("X-Mavu-Key").value_or(""));
    auto sig = unhex(req.header("X-Mavu-Sig").value_or(""));
    auto time = req.header("X-Mavu-Time");
    if (!key || !sig || !time) return c;
    std::vector<uint8_t> m;
    // The message is a 16-byte tag, 8 bytes of time and the 32-byte hash of the body: 56 bytes.
    put(m, std::string("mavu-wall-put-v1"));
    put_u64(m, std::stoull(*time));
    put(m, sha256_of(req.body.data(), req.body.size()));
    c.signed_bytes = m;
    c.signature_ok = ed25519_ok(*key, m, *sig);
    return c;
  }
  const std::string prefix = "/functions/v1/";
  if (!path.starts_with(prefix) || !c.body.is_object()) return c;
  const std::string fn = path.substr(prefix.size());
  const Json& b = c.body;
  // A member that is missing or of another type reads as an empty string or 0, so a malformed
  // request ends in a failed check and not in an exception.
  auto str = [&](const char* k) { return b.contains(k) && b[k].is_string() ? b[k].get<std::string>() : std::string(); };
  auto num = [&](const char* k) { return b.contains(k) && b[k].is_number_unsigned() ? b[k].get<uint64_t>() : 0ull; };
  auto key = unbase64(str("pubkey"));
  auto sig = unbase64(str("sig"));
  if (!key || !sig) return c;
  std::vector<uint8_t> m;
  if (fn == "device-approve") {
    auto rid = uuid16(str("request_id"));
    if (!rid || !b.contains("approve") || !b["approve"].is_boolean()) return c;
    // 15 bytes of tag, 32 of project hash, 16 of request id, 1 for the decision and 8 of time: 72
    // bytes. Flipping the decision therefore breaks the signature.
    put(m, std::string("mavu-approve-v1"));
    put(m, project);
    put(m, *rid);
    m.push_back(b["approve"].get<bool>() ? 1 : 0);
    put_u64(m, num("ts"));
  } else {
    static const std::map<std::string, uint8_t> ops{{"device-bind", 1}, {"device-unbind", 2}, {"device-status", 3},
                                                    {"device-info", 4}, {"device-event", 5}};
    auto op = ops.find(fn);
    if (op == ops.end()) return c;
    // The user id is filled in for a bind alone and stays zero for the other operations. It comes
    // from `set_user`, not from the request, so a bind signed for another user does not verify.
    std::vector<uint8_t> uid(16, 0);
    if (op->second == 1) {
      std::lock_guard lk(mu_);
      if (!user_) return c;
      auto u = uuid16((*user_)[1]);
      if (!u) return c;
      uid = *u;
    }
    // 12 bytes of tag, 32 of project hash, 1 of operation, 16 of user, 8 of device id, 32 of key
    // and 8 of time make 109 bytes. Info and event add the 32-byte hash of their text, 141 in all.
    put(m, std::string("mavu-bind-v1"));
    put(m, project);
    m.push_back(op->second);
    put(m, uid);
    put_u64(m, num("device_id"));
    put(m, *key);
    put_u64(m, num("ts"));
    const char* text_member = op->second == 4 ? "info" : op->second == 5 ? "report" : nullptr;
    if (text_member) {
      if (!b.contains(text_member) || !b[text_member].is_string()) return c;
      const std::string text = b[text_member].get<std::string>();
      c.text_hash = sha256_of(text.data(), text.size());
      put(m, *c.text_hash);
    }
  }
  c.signed_bytes = m;
  c.signature_ok = ed25519_ok(*key, m, *sig);
  return c;
}

std::optional<ScriptedResponse> FakeAccountService::answer(const RecordedRequest& req) {
  const std::string path = path_of(req.target);
  // Must run before the lock is taken, since `check` locks `mu_` itself for a bind.
  Call call = check(req, path);
  std::lock_guard lk(mu_);
  // Recorded before a reply is chosen, so a client that has its response can already be found in
  // `calls`.
  calls_.push_back(call);
  if (auto q = queued_.find(path); q != queued_.end() && !q->second.empty()) {
    auto r = q->second.front();
    q->second.pop_front();
    return r;
  }
  if (auto f = fixed_.find(path); f != fixed_.end()) return f->second;
  if (path == "/auth/v1/user") {
    auto auth = req.header("Authorization");
    if (user_ && auth && *auth == "Bearer " + (*user_)[0]) {
      Json u{{"id", (*user_)[1]}, {"email", (*user_)[2]}};
      return json(200, u.dump());
    }
    return json(401, R"({"error_code":"bad_jwt","msg":"invalid JWT"})");
  }
  // Without a user set, a bind falls through to the empty object that the other functions get.
  if (path == "/functions/v1/device-bind" && user_) {
    Json b{{"user_id", (*user_)[1]}, {"email", (*user_)[2]}};
    return json(200, b.dump());
  }
  if (path.starts_with("/functions/v1/")) return json(200, "{}");
  if (path == "/v1/wallpaper") return ScriptedResponse{200, "OK", {}, ""};
  return std::nullopt;
}

}  // namespace mavu_testing

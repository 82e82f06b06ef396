/*
 * Builds requests to the account service, sends them over one of two shared agents and turns
 * failures into Error. call passes through call_with to send, which picks the agent and may try
 * the other one; the answer comes back with its status unjudged, and a caller that rejects the
 * status builds the error with auth_error. URL, project id and agents are created on first use and
 * kept under one mutex, while the preferred address family is an atomic that successful fallbacks
 * update.
 */
#include "mavu_account/client.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "mavu_base/utf8.hpp"
#include "mavu_crypto/identity.hpp"

namespace mavu_account {

namespace txt = mavu_proto::text;
using mavu_net::http::HttpError;

std::atomic<bool> PREFER_V4{false};

Error Error::of(Kind kind, std::string detail) {
  txt::Text t;
  switch (kind) {
    case Kind::InvalidCredentials: t = txt::Text("account-invalid-credentials"); break;
    case Kind::EmailNotConfirmed: t = txt::Text("account-email-not-confirmed"); break;
    case Kind::UserExists: t = txt::Text("account-user-exists"); break;
    case Kind::WeakPassword: t = txt::Text("account-weak-password").with("detail", detail); break;
    case Kind::BadCode: t = txt::Text("account-bad-code"); break;
    case Kind::RateLimited: t = txt::Text("account-rate-limited"); break;
    case Kind::SessionExpired: t = txt::Text("account-session-expired"); break;
    case Kind::Clock: t = txt::Text("account-clock"); break;
    case Kind::Network: t = txt::Text("account-network").with("error", detail); break;
    case Kind::Text: t = txt::Text::plain(detail); break;
  }
  // The text above was built from detail while it was still intact; it may be moved from only now.
  return Error(kind, std::move(detail), std::move(t));
}

// The kind is Text and detail() stays empty, unlike of(Kind::Text, ...), which keeps its string in
// both places.
Error Error::carrying(txt::Text text) { return Error(Kind::Text, {}, std::move(text)); }

// ---- where the service is

namespace {

// Guards the environment override and the four lazily filled pointers below, where null means not
// yet computed.
std::mutex globals_mu;
std::optional<mavu_base::Env> env_override;  // guarded by globals_mu
std::unique_ptr<std::string> url_value, id_value;
std::unique_ptr<mavu_net::http::Agent> v4_agent, any_agent;

// Reads env_override without locking, so the caller must already hold globals_mu.
mavu_base::Env current_env() {
  return env_override ? *env_override : mavu_base::Env::process();
}

mavu_net::http::Agent make_agent(agent_for which) {
  mavu_net::http::Config cfg;
  cfg.timeout = std::chrono::seconds(15);
  cfg.connect_timeout = std::chrono::seconds(4);
  cfg.ip_family = which == agent_for::V4 ? mavu_net::http::IpFamily::Ipv4Only : mavu_net::http::IpFamily::Any;
  return mavu_net::http::agent(std::move(cfg));
}

bool contains_nocase(std::string_view hay, std::string_view needle) {
  auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
  return it != hay.end();
}

}  // namespace

std::string account_url_from(const mavu_base::Env& env) {
  std::string url;
  // An override that is missing, not valid UTF-8 or without the https scheme in lower case gives
  // way to the default without an error.
  auto v = env.get("MAVU_ACCOUNT_URL");
  if (v && mavu_base::utf8::valid(*v) && v->starts_with("https://"))
    url = *v;
  else
    url = std::string(kDefaultAccountUrl);
  while (!url.empty() && url.back() == '/') url.pop_back();
  // No slash is left at the end, because call_with appends the path directly and paths such as the
  // device-event one start with a slash.
  return url;
}

std::string account_id_from(const mavu_base::Env& env, std::string_view account_url) {
  auto v = env.get("MAVU_ACCOUNT_ID");
  if (v && !v->empty() && mavu_base::utf8::valid(*v)) return *v;
  std::string_view rest = account_url;
  while (rest.starts_with("https://")) rest.remove_prefix(8);
  // The host ends at the first colon or slash, which drops a port or path. A host made of "abc"
  // and the project suffix yields "abc"; a host with another ending is kept whole.
  std::string_view host = rest.substr(0, rest.find_first_of(":/"));
  if (host.ends_with(kProjectDomainSuffix)) host.remove_suffix(kProjectDomainSuffix.size());
  return std::string(host);
}

// The reference stays valid after the lock is released because the string is not replaced once
// set, except by a test reset.
const std::string& account_url() {
  std::lock_guard lk(globals_mu);
  if (!url_value) url_value = std::make_unique<std::string>(account_url_from(current_env()));
  return *url_value;
}

const std::string& account_id() {
  // Must come before the lock: account_url takes the same non-recursive mutex, so calling it while
  // holding globals_mu would deadlock.
  const std::string& url = account_url();
  std::lock_guard lk(globals_mu);
  if (!id_value) id_value = std::make_unique<std::string>(account_id_from(current_env(), url));
  return *id_value;
}

std::array<uint8_t, 32> project_hash() { return mavu_crypto::sha256(mavu_crypto::as_bytes(account_id())); }

mavu_net::http::Agent agent(agent_for which) {
  std::lock_guard lk(globals_mu);
  auto& slot = which == agent_for::V4 ? v4_agent : any_agent;
  if (!slot) slot = std::make_unique<mavu_net::http::Agent>(make_agent(which));
  return *slot;
}

#ifdef MAVU_TEST_HOOKS
// Test builds only: release builds cannot reset or widen what is computed once.
namespace testing {
void reset_account_globals() {
  std::lock_guard lk(globals_mu);
  url_value.reset();
  id_value.reset();
  v4_agent.reset();
  any_agent.reset();
  PREFER_V4.store(false, std::memory_order_relaxed);
}
// Values already computed keep the old environment; reset_account_globals is needed as well to
// make them follow the new one.
void set_account_env(std::optional<mavu_base::Env> env) {
  std::lock_guard lk(globals_mu);
  env_override = std::move(env);
}
}  // namespace testing
#endif

// ---- the fallback

Failure classify(const HttpError& e) {
  // The kind alone is too coarse, since Io covers TLS trouble, refused connections and broken
  // transfers, so the wording of the message decides between them.
  const std::string msg = e.to_string();
  switch (e.kind()) {
    case HttpError::Kind::HostNotFound: return Failure::HostNotFound;
    case HttpError::Kind::BadRequest: return Failure::Protocol;
    case HttpError::Kind::TimedOut:
      // curl words the whole-request and idle limits "Operation ..."; a
      // connect limit (or a raced connect running out) says otherwise.
      return contains_nocase(msg, "operation") ? Failure::Timeout : Failure::ConnectTimeout;
    case HttpError::Kind::Io:
      // Tested before the connect wording, so a message such as "SSL connect error" becomes Tls
      // and is not retried, while "Failed to connect" becomes Connect and is.
      if (contains_nocase(msg, "ssl") || contains_nocase(msg, "tls") || contains_nocase(msg, "certificate"))
        return Failure::Tls;
      if (contains_nocase(msg, "failed to connect") || contains_nocase(msg, "couldn't connect")) return Failure::Connect;
      return Failure::Io;
  }
  return Failure::Io;
}

mavu_net::http::Response send(const Attempt& attempt) {
  // Read once, so both attempts and the later store agree on the order even if another thread
  // changes the preference meanwhile.
  const bool v4_first = PREFER_V4.load(std::memory_order_relaxed);
  const agent_for first = v4_first ? agent_for::V4 : agent_for::ANY;
  const agent_for second = v4_first ? agent_for::ANY : agent_for::V4;
  try {
    return attempt(first);
  } catch (const HttpError& e) {
    // An HTTP error status is a response, not an HttpError, and so does not lead here. Exceptions
    // of other types leave send at once.
    if (!retries_other_family(classify(e))) throw;
  }
  auto r = attempt(second);
  // Reached only if the second attempt did not throw. It stores the opposite of the value read at
  // the start rather than toggling: two threads that both began with false both store true. After
  // an any-family failure and an IPv4 answer, the next request therefore starts with IPv4.
  PREFER_V4.store(!v4_first, std::memory_order_relaxed);
  return r;
}

// ---- requests

Json body_json(std::string_view text) {
  // Callers cannot tell an empty body, invalid JSON and a literal null apart; auth_error treats
  // them alike, as having no code or message.
  if (text.empty()) return Json(nullptr);
  try {
    return mavu_base::json::parse(text).to_json();
  } catch (const mavu_base::Error&) {
    return Json(nullptr);
  }
}

Answer call_with(const Runner& run, std::string_view method, std::string_view path,
                 const std::optional<std::string>& bearer, const std::optional<Json>& body) {
  mavu_net::http::Request req;
  req.method = std::string(method);
  req.url = account_url() + std::string(path);
  req.headers.emplace_back("apikey", std::string(kClientKey));
  if (bearer) req.headers.emplace_back("Authorization", "Bearer " + *bearer);
  const bool with_body = method == "POST" || method == "PUT" || method == "PATCH";
  if (with_body) {
    req.headers.emplace_back("Content-Type", "application/json");
    // A missing body is sent as the JSON text null, not as an empty body. For GET and DELETE a
    // given body is ignored.
    req.body = mavu_base::json::write(body ? *body : Json(nullptr));
  }
  mavu_net::http::Response resp;
  try {
    // The request is built once and captured by reference, so a retry sends the same headers and
    // body.
    resp = send([&](agent_for which) { return run(req, which); });
  } catch (const HttpError& e) {
    throw Error::of(Error::Kind::Network, e.to_string());
  }
  Answer a;
  a.status = static_cast<uint16_t>(resp.status);
  // A body above 10 MiB (10485760 bytes) is not parsed and reads as null, but the status is still
  // reported.
  if (resp.body.size() <= 10 * 1024 * 1024) a.body = body_json(resp.body);
  return a;
}

Answer call(std::string_view method, std::string_view path, const std::optional<std::string>& bearer,
            const std::optional<Json>& body) {
  return call_with([](const mavu_net::http::Request& r, agent_for which) { return agent(which).request(r); },
                   method, path, bearer, body);
}

// ---- error answers

namespace {
std::string member_string(const Json& body, std::initializer_list<const char*> names) {
  if (!body.is_object()) return {};
  for (const char* n : names) {
    auto it = body.find(n);
    // A member of another type is passed over and the next name tried, while an empty string
    // counts as found and ends the search.
    if (it != body.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}
std::string trim(std::string s) {
  auto ws = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && ws(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && ws(s[i])) ++i;
  return s.substr(i);
}
}  // namespace

Error auth_error(uint16_t status, const Json& body) {
  const std::string code = member_string(body, {"error_code", "error"});
  const std::string message = member_string(body, {"msg", "message", "error_description"});
  using K = Error::Kind;
  // The order matters: 429 wins over whatever code the body carries. A 401 or 403 means an expired
  // session only when no code was given; with one, the code decides, and an unknown code ends in
  // the general service error.
  if (status == 429) return Error::of(K::RateLimited);
  if (code.empty() && (status == 401 || status == 403)) return Error::of(K::SessionExpired);
  if (code == "invalid_credentials") return Error::of(K::InvalidCredentials);
  if (code == "email_not_confirmed") return Error::of(K::EmailNotConfirmed);
  if (code == "user_already_exists" || code == "email_exists") return Error::of(K::UserExists);
  if (code == "weak_password") return Error::of(K::WeakPassword, message);
  if (code == "otp_expired" || code == "otp_disabled") return Error::of(K::BadCode);
  if (code == "over_request_rate_limit" || code == "over_email_send_rate_limit" || code == "rate")
    return Error::of(K::RateLimited);
  if (code == "bad_jwt" || code == "session" || code == "session_not_found" || code == "refresh_token_not_found" ||
      code == "refresh_token_already_used")
    return Error::of(K::SessionExpired);
  if (code == "clock") return Error::of(K::Clock);
  // Trimming removes the separators left by empty parts: status 500 without code and message gives
  // "500".
  return Error::carrying(
      txt::Text("account-service-error").with("detail", trim(std::to_string(status) + " " + code + " " + message)));
}

}  // namespace mavu_account

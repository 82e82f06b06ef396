#pragma once
// The account service's transport: where the service is, the two shared
// HTTPS agents (IPv4 only and any family) with the fallback between them,
// the one request operation `call`, the generic runner `send`, the error of
// every account operation and the mapping of the service's error answers.
//
// Everything here blocks its thread; asynchronous callers run it on the
// runtime's pool for blocking work.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "mavu_account/account.hpp"
#include "mavu_base/env.hpp"
#include "mavu_base/json.hpp"
#include "mavu_net/http.hpp"
#include "mavu_proto/text.hpp"

namespace mavu_account {

using mavu_base::json::Json;

// The error of every account operation; its Text is what the user sees.
class Error : public mavu_proto::text::TextError {
 public:
  enum class Kind {
    InvalidCredentials,
    EmailNotConfirmed,
    UserExists,
    WeakPassword,  // detail: the service's message
    BadCode,
    RateLimited,
    SessionExpired,
    Clock,
    Network,  // detail: the transport failure's description
    Text,     // the carried text
  };
  static Error of(Kind kind, std::string detail = {});
  // The carried-text variant.
  static Error carrying(mavu_proto::text::Text text);
  static Error plain(std::string text) { return carrying(mavu_proto::text::Text::plain(std::move(text))); }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // The Text of the variant (a copy).
  mavu_proto::text::Text text() const { return TextError::text(); }
  // Rendered in the current thread's language.
  std::string display() const { return mavu_proto::text::to_string(text()); }

 private:
  Error(Kind kind, std::string detail, mavu_proto::text::Text text)
      : TextError(std::move(text)), kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

// Settings of this build: the hosted backend project and its client key.
inline constexpr std::string_view kProjectDomainSuffix = ".mavu-cloud.net";
inline constexpr std::string_view kDefaultAccountUrl = "https://qvtrlmkzpdaswnhxgbey.mavu-cloud.net";
// The project's publishable client key: the 15-character kind prefix and 31
// characters of [A-Za-z0-9_-].
inline constexpr std::string_view kClientKey = "mavu_publ_key1_Zq4vT8xN2kLw-R7hJ3mYp9Cs_D6fUa5";

// The account URL and project id as the environment gives them (pure; the
// process-wide values below are these on the process environment).
std::string account_url_from(const mavu_base::Env& env);
std::string account_id_from(const mavu_base::Env& env, std::string_view account_url);

// Computed once per process on first use.
const std::string& account_url();
const std::string& account_id();
// SHA-256 of the project id, binding signed messages and certificates to it.
std::array<uint8_t, 32> project_hash();

// The two shared agents.
enum class agent_for { V4, ANY };
// Created on first use (15 s per request, 4 s to connect, statuses as
// responses). A copy shares the agent's pool and outlives a test reset.
mavu_net::http::Agent agent(agent_for which);

// Which agent goes first: false, the any-family one.
extern std::atomic<bool> PREFER_V4;

// How a request failed, as far as the fallback cares.
enum class Failure {
  Connect,         // no connection to any address
  ConnectTimeout,  // the connect phase ran out of time
  Io,              // a broken transfer
  HostNotFound,
  Tls,
  Timeout,   // another time-out
  Protocol,  // malformed URL, unsupported scheme and the like
};
Failure classify(const mavu_net::http::HttpError& e);
// The failures that are retried once over the other address family.
constexpr bool retries_other_family(Failure f) {
  return f == Failure::Connect || f == Failure::ConnectTimeout || f == Failure::Io;
}

// One attempt over the given agent: a response, or throws HttpError.
using Attempt = std::function<mavu_net::http::Response(agent_for)>;
// Runs the attempt with the preferred agent and, after a failure that
// retries_other_family accepts, once more with the other one; a second
// attempt that got an answer flips PREFER_V4. Returns (or throws) what the
// last attempt gave.
mavu_net::http::Response send(const Attempt& attempt);

// The status and the body read as JSON (null when the body is not JSON).
struct Answer {
  uint16_t status = 0;
  Json body;
};
// method "GET"/"DELETE" send no body; "POST"/"PUT"/"PATCH" send `body` as
// JSON. Throws Error (Kind::Network) on a transport failure; never looks at
// the status.
Answer call(std::string_view method, std::string_view path, const std::optional<std::string>& bearer,
            const std::optional<Json>& body);
// The same with a given attempt runner (tests).
using Runner = std::function<mavu_net::http::Response(const mavu_net::http::Request&, agent_for)>;
Answer call_with(const Runner& run, std::string_view method, std::string_view path,
                 const std::optional<std::string>& bearer, const std::optional<Json>& body);

// Reads a response body as JSON: null when empty or not JSON.
Json body_json(std::string_view text);

// A non-success answer as an Error.
Error auth_error(uint16_t status, const Json& body);

#ifdef MAVU_TEST_HOOKS
// Test builds only: release builds cannot reset or widen what is computed once.
namespace testing {
// Forget the once-computed URL, project id and agents, and reset
// PREFER_V4; the next use computes them again from the process
// environment (tests only).
void reset_account_globals();
// Use this environment instead of the process's from now on (tests only).
void set_account_env(std::optional<mavu_base::Env> env);
}  // namespace testing
#endif

}  // namespace mavu_account

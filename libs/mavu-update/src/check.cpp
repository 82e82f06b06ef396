/*
 * Fetches a channel's manifest from the update server and returns it only if it is signed with the
 * release key, meant for this program and newer than the given version. The body is read through a
 * size-limited sink, then checked for encoding, JSON form, signature, target and version in that
 * order, so each step works on data the earlier ones accepted. Manifest and package requests both
 * go through the Client built by agent(), whose get overloads turn a status of 400 or more into a
 * StatusError.
 */
#include "mavu_update/check.hpp"

#include <cctype>
#include <fstream>
#include <iterator>
#include <mutex>

#include "mavu_base/env.hpp"

#include "mavu_base/utf8.hpp"

namespace mavu_update {
namespace http = mavu_net::http;

StatusError::StatusError(int status) : Error("status code " + std::to_string(status)), status_(status) {}

namespace {
// Shared by both get overloads, so their callers receive a Response only for a status below 400.
void throw_on_status(const http::Response& r) {
  if (r.status >= 400) throw StatusError(r.status);
}
}  // namespace

http::Response Client::get(const std::string& url, http::Headers headers) const {
  http::Response r = agent_.get(url, std::move(headers));
  throw_on_status(r);
  return r;
}

http::Response Client::get(const std::string& url, http::Headers headers, const http::StatusSink& sink) const {
  // The body of an error status is not what the caller asked for: it goes nowhere.
  http::StatusSink only_success = [&sink](int status, std::span<const uint8_t> block) {
    // Returning true accepts an error body's block without passing it on, so the failure is
    // reported by throw_on_status and not as a refused block.
    return status >= 400 || sink(status, block);
  };
  http::Response r = agent_.request_with_status(http::Request{"GET", url, std::move(headers), {}}, only_success);
  throw_on_status(r);
  return r;
}

#ifdef MAVU_TEST_HOOKS
namespace {
// Test builds: roots of a test CA named by the environment, for a program
// that a test runs as a process of its own against its fake update server.
void trust_roots_from_env() {
  static std::once_flag once;
  // agent() runs for every check and download attempt, but the roots are added only once per
  // process. An unset variable or an empty or unreadable file adds none.
  std::call_once(once, [] {
    auto file = mavu_base::Env::process().get("MAVU_TEST_TLS_ROOTS");
    if (!file || file->empty()) return;
    std::ifstream in(*file, std::ios::binary);
    std::string pem((std::istreambuf_iterator<char>(in)), {});
    if (!pem.empty()) http::trust_test_roots(std::move(pem));
  });
}
}  // namespace
#endif

Client agent(uint64_t seconds) {
#ifdef MAVU_TEST_HOOKS
  trust_roots_from_env();
#endif
  http::Config config;
  config.user_agent = "mavu/" + std::string(running_version()) + " (" + std::string(kPlatform) + ")";
  config.timeout = std::chrono::seconds(seconds);
  return Client(http::agent(std::move(config)));
}

// Removes every trailing slash of base, so the path is joined with exactly one.
std::string manifest_url(std::string_view base, std::string_view channel) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + "/v1/update/" + std::string(kPlatform) + "/" + std::string(channel) + ".json";
}

std::optional<Manifest> check(std::string_view base, std::string_view channel) {
  return check_against(base, channel, Version::parse(running_version()));
}

// Returns nullopt for a 404 and for a release that is not newer; every other failure throws.
std::optional<Manifest> check_against(std::string_view base, std::string_view channel, const Version& current) {
  const std::string url = manifest_url(base, channel);
  Client client = agent(20);
  std::string body;
  bool too_long = false;
  try {
    http::StatusSink sink = [&](int, std::span<const uint8_t> block) {
      // Tested before appending, so body never exceeds kManifestLimit; a body of exactly that size
      // still passes.
      if (body.size() + block.size() > kManifestLimit) {
        too_long = true;
        return false;
      }
      body.append(reinterpret_cast<const char*>(block.data()), block.size());
      return true;
    };
    client.get(url, {}, sink);
  } catch (const StatusError& e) {
    // StatusError derives from Error, so this handler must stay ahead of the general one.
    if (e.status() == 404) return std::nullopt;
    throw mavu_base::Error(url + ": " + e.to_string());
  } catch (const mavu_base::Error& e) {
    if (too_long) throw mavu_base::Error("response body larger than " + std::to_string(kManifestLimit) + " bytes");
    throw mavu_base::Error(url + ": " + e.to_string());
  }
  if (!mavu_base::utf8::valid(body)) throw mavu_base::Error("response body is not valid UTF-8");

  Manifest m;
  try {
    m = Manifest::parse(body);
  } catch (mavu_base::Error& e) {
    throw std::move(e).context("manifest JSON");
  }
  try {
    m.verify_with(release_key());
  } catch (mavu_base::Error& e) {
    throw std::move(e).context("manifest");
  }
  // A valid signature does not say which target a manifest is for: one signed for another channel
  // or platform passes verify_with and is refused here.
  if (m.platform != kPlatform || m.channel != channel || m.product != kProduct)
    throw mavu_base::Error("manifest is for " + m.product + "/" + m.platform + "/" + m.channel);
  // Strictly greater, so the same version is no update; build metadata counts, which puts 1.0.3+1
  // above 1.0.3.
  if (Version::parse(m.version) > current) return m;
  return std::nullopt;
}

// Keeps host and port and drops the path: "host:8443/ws" has no scheme, so it gives https with
// host:8443. Any scheme other than lower-case ws or wss gives nullopt, as does an empty host.
std::optional<std::string> base_from_signal(std::string_view signal) {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!signal.empty() && space(signal.front())) signal.remove_prefix(1);
  while (!signal.empty() && space(signal.back())) signal.remove_suffix(1);
  std::string scheme = "https";
  std::string_view rest = signal;
  if (signal.starts_with("wss://")) {
    rest = signal.substr(6);
  } else if (signal.starts_with("ws://")) {
    scheme = "http";
    rest = signal.substr(5);
  } else if (signal.find("://") != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view host = rest.substr(0, rest.find('/'));
  if (host.empty()) return std::nullopt;
  return scheme + "://" + std::string(host);
}

}  // namespace mavu_update

#pragma once
// The update check (is a newer release on this channel?) and the resumable
// package download. Everything here blocks its thread: the agent calls it
// from its pool for blocking work.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mavu_base/clock.hpp"
#include "mavu_base/error.hpp"
#include "mavu_net/http.hpp"
#include "mavu_update/manifest.hpp"
#include "mavu_update/running.hpp"
#include "mavu_update/semver.hpp"

namespace mavu_update {

inline constexpr std::string_view kRunningVersion = "1.0.3";
inline constexpr std::string_view kPlatform = "macos-arm64";
inline constexpr std::string_view kProduct = "mavu";
inline constexpr std::size_t kManifestLimit = 65536;

// A response status of 400 or above, as an error.
class StatusError : public mavu_base::Error {
 public:
  explicit StatusError(int status);
  int status() const { return status_; }

 private:
  int status_;
};

// The HTTP client of all update traffic: user agent "mavu/1.0.3
// (macos-arm64)", one time limit over each whole request, statuses of 400
// and above thrown as StatusError, the route-aware connections and system
// TLS of the agent's HTTP client.
class Client {
 public:
  explicit Client(mavu_net::http::Agent agent) : agent_(std::move(agent)) {}
  mavu_net::http::Response get(const std::string& url, mavu_net::http::Headers headers = {}) const;
  // The body goes to `sink` with its status; the body of a status of 400 and
  // above is dropped.
  mavu_net::http::Response get(const std::string& url, mavu_net::http::Headers headers,
                               const mavu_net::http::StatusSink& sink) const;
  const mavu_net::http::Config& config() const { return agent_.config(); }

 private:
  mavu_net::http::Agent agent_;
};

// A fresh client with a time limit of `seconds` for each whole request.
Client agent(uint64_t seconds);

// The release on `channel` newer than the running version, or nothing (also
// when the server has no manifest for the channel). Throws mavu_base::Error.
std::optional<Manifest> check(std::string_view base, std::string_view channel);
std::optional<Manifest> check_against(std::string_view base, std::string_view channel, const Version& current);
// "{base}/v1/update/macos-arm64/{channel}.json", base without trailing "/".
std::string manifest_url(std::string_view base, std::string_view channel);

// The update server's base address from the signalling server's address:
// wss:// → https, ws:// → http, no scheme → https; the host part only.
std::optional<std::string> base_from_signal(std::string_view signal);

// Called after every block of body data with the bytes held and the size.
using Progress = std::function<void(uint64_t have, uint64_t size)>;

struct DownloadTimings {
  int attempts = 8;
  std::chrono::milliseconds pause{5000};  // after every failed attempt, the last one too
  uint64_t attempt_limit_s = 600;         // one attempt, connect to last byte
  std::shared_ptr<mavu_base::Clock> clock = mavu_base::Clock::system();
};

// Downloads the manifest's package into folder/file_name through a part file
// beside it, resuming with a range request, and returns the path once its
// size and digest match. Throws mavu_base::Error.
std::filesystem::path download_with(const Manifest& manifest, std::string_view base,
                                    const std::filesystem::path& folder, const std::string& file_name,
                                    const Progress& progress, const DownloadTimings& timings = {});
// One attempt on the part file: returns when it holds `size` bytes, forced to
// stable storage; throws the attempt's failure.
void fetch_part(const Manifest& manifest, const std::string& url, const std::filesystem::path& part,
                const Progress& progress, const DownloadTimings& timings);
// The part file of a target: its extension replaced by "part".
std::filesystem::path part_path(const std::filesystem::path& target);

// Lower-case hexadecimal SHA-256 of the whole file. Throws mavu_base::Error.
std::string sha256_file(const std::filesystem::path& path);

}  // namespace mavu_update

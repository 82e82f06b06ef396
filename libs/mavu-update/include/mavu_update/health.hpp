#pragma once
// The records through which the agent and the update guard meet in the
// update folder, the shared update log, and the guard's health verdict.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "mavu_base/clock.hpp"
#include "mavu_proto/text.hpp"
#include "mavu_update/manifest.hpp"

namespace mavu_update::health {

inline constexpr std::string_view kPending = "pending.json";
inline constexpr std::string_view kHealth = "health.json";
inline constexpr std::string_view kResult = "result.json";
inline constexpr std::string_view kReady = "ready.json";

// The update being watched.
struct Pending {
  std::string version;
  std::string from;
  uint64_t started = 0;
  std::optional<std::filesystem::path> app;
  std::optional<std::filesystem::path> previous;
  std::optional<uint64_t> stable;  // left out when unset; the guard then uses 60
  friend bool operator==(const Pending&, const Pending&) = default;
};

// The new agent's heartbeat.
struct Marker {
  std::string version;
  uint32_t pid = 0;
  uint64_t online_since = 0;
  uint64_t time = 0;
  friend bool operator==(const Marker&, const Marker&) = default;
};

// The outcome of the last update.
struct UpdateResult {
  std::string version;
  bool ok = false;
  uint64_t time = 0;
  std::string error;
  std::optional<mavu_proto::text::Text> error_text;  // left out when none
  std::optional<std::string> from;
  bool rolled_back = false;

  // error_text when present, else the plain text of `error`.
  mavu_proto::text::Text message() const;
};

// Compact JSON of each record, and the strict reads (nullopt when unreadable).
std::string to_json(const Pending& r);
std::string to_json(const Marker& r);
std::string to_json(const UpdateResult& r);
std::string to_json(const Manifest& r);
template <class T>
std::optional<T> parse(std::string_view text);

// Writes folder/name through "name.tmp" and a rename (folders made 0777).
// Throws mavu_base::Error with the file-system failure.
void write(const std::filesystem::path& folder, std::string_view name, const Pending& r);
void write(const std::filesystem::path& folder, std::string_view name, const Marker& r);
void write(const std::filesystem::path& folder, std::string_view name, const UpdateResult& r);
void write(const std::filesystem::path& folder, std::string_view name, const Manifest& r);
// The record, or nothing when it is absent, unreadable or not that record.
template <class T>
std::optional<T> read(const std::filesystem::path& folder, std::string_view name);
// Deletes folder/name; every failure is ignored.
void remove(const std::filesystem::path& folder, std::string_view name);

// Wall-clock seconds since the epoch; 0 before it.
uint64_t now();
uint64_t now(const mavu_base::Clock& clock);

// Appends "{now} [{pid}] {message}\n" to update.log in the "logs" folder
// beside `update_folder`. Never fails.
void log(const std::filesystem::path& update_folder, std::string_view message);

// A failed result of this version younger than `window` seconds.
bool recently_failed(const std::optional<UpdateResult>& last, std::string_view version, uint64_t now,
                     uint64_t window);

struct Wait {
  friend bool operator==(const Wait&, const Wait&) = default;
};
struct Healthy {
  friend bool operator==(const Healthy&, const Healthy&) = default;
};
struct Failed {
  mavu_proto::text::Text why;
};
using Decision = std::variant<Wait, Healthy, Failed>;

inline constexpr uint64_t kFreshSeconds = 20;
inline constexpr uint64_t kOnlineWithin = 150;
inline constexpr uint64_t kDefaultStable = 60;

// The guard's verdict on the new version from its heartbeat; pure.
// `online_within` is the time the new version has to come online.
Decision decide_with(uint64_t now, uint64_t started, std::string_view version, const std::optional<Marker>& marker,
                     uint64_t stable, uint64_t online_within = kOnlineWithin);

}  // namespace mavu_update::health

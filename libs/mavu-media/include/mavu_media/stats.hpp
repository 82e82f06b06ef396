#pragma once
// Where the time of a picture goes between the screen and the encoded bytes,
// logged as one line per period by the encoder thread.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mavu_media::macos::host {

struct StageStats {
  std::vector<std::uint32_t> sck, wait, encode, engine, kb;
  std::optional<std::chrono::steady_clock::time_point> start;
  std::uint32_t captured = 0, replaced = 0, enc_dropped = 0, refines = 0, keepalives = 0, held = 0;

  // Writes the line when a period has started, then starts the next at `now`.
  void log(std::string_view why, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
};

// p50/p95 (and max) of microsecond or byte samples in thousands, one decimal: "5.0/9.0".
std::string percentiles(std::vector<std::uint32_t> samples, bool with_max = false);

}  // namespace mavu_media::macos::host

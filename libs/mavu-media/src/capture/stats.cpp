/*
 * Condenses the samples and counters gathered since the last report into one log entry, then opens
 * a new interval. log() does nothing until start is set, and it resets everything it reported, so
 * intervals do not overlap.
 */
#include "mavu_media/stats.hpp"

#include <algorithm>

#include "mavu_base/log.hpp"
#include <fmt/format.h>

namespace mavu_media::macos::host {

namespace {
std::string one(double v) { return fmt::format("{:.1f}", v); }
}  // namespace

// Takes its own copy, since sorting must not reorder the caller's samples; an empty set prints as
// zeros.
std::string percentiles(std::vector<std::uint32_t> s, bool with_max) {
  std::sort(s.begin(), s.end());
  auto at = [&](std::size_t i) { return s.empty() ? 0.0 : s[i] / 1000.0; };
  std::size_t n = s.size();
  std::size_t last = n == 0 ? 0 : n - 1;
  // Indexes are truncated, without interpolation: with 10 samples last is 9, so p50 reads index 4
  // and p95 index 8 (from 8.55).
  double p50 = at(last / 2), p95 = at(static_cast<std::size_t>(static_cast<double>(last) * 0.95));
  if (with_max) return fmt::format("{:.1f}/{:.1f}/{:.1f}", p50, p95, at(last));
  return fmt::format("{:.1f}/{:.1f}", p50, p95);
}

void StageStats::log(std::string_view why, std::chrono::steady_clock::time_point now) {
  if (!start) return;
  float secs = 0;
  if (now > *start) {
    auto d = now - *start;
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - whole);
    secs = static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f;
  }
  // The floor keeps the rates finite when no time has passed: 3 captures in 0 seconds are reported
  // as 30.0 per second, while secs still shows 0.0.
  double per = std::max(static_cast<double>(secs), 0.1);
  MAVU_INFO("mavu_media::macos::host", "capture/encode stages (p50/p95[/max])",
            {{"why", why},
             {"secs", one(secs)},
             {"captured_fps", one(captured / per)},
             {"encoded_fps", one(static_cast<double>(encode.size()) / per)},
             {"replaced", replaced},
             {"enc_dropped", enc_dropped},
             {"refines", refines},
             {"keepalives", keepalives},
             {"held", held},
             {"sck_ms", percentiles(sck)},
             {"wait_ms", percentiles(wait)},
             {"encode_ms", percentiles(encode, true)},
             {"engine_ms", percentiles(engine)},
             {"kb", percentiles(kb)}});
  sck.clear();
  wait.clear();
  encode.clear();
  engine.clear();
  kb.clear();
  captured = replaced = enc_dropped = refines = keepalives = held = 0;
  start = now;
}

}  // namespace mavu_media::macos::host

#pragma once
// Link emulation for tests of the transport under bad network conditions:
// the parameters of one emulated direction (Link) and the per-datagram
// decision (Shaper). The shared socket builds one Shaper per direction from
// MAVU_EMU_DOWN (receive) and MAVU_EMU_UP (send); without them nothing here
// runs.
//
// A description is a comma-separated list of key=value pairs, for example
// "rate=2000, delay=40, jitter=10, loss=1": 2 Mbit/s, 40 ms delay, +-10 ms
// jitter, 1 % loss. Rates are in kbit/s, durations in milliseconds, losses in
// percent. Any unknown key, piece without '=' or value that is not a decimal
// number makes the whole text invalid.
//
// Time is given from outside (monotonic instants), so the Shaper is pure
// logic; the socket feeds it the steady clock.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mavu_base/env.hpp"

namespace mavu_net::emu {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

// The parameters of one emulated direction, fixed once built.
struct Link {
  double rate_bps = 0;                               // bits/s; 0, negative or NaN: unlimited
  Duration queue = std::chrono::milliseconds(300);   // longest wait for the link while a rate applies
  Duration delay{0};                                 // added to every datagram
  Duration jitter{0};                                // uniform in [-jitter, +jitter)
  double loss = 0;                                   // fraction lost
  Duration blackout_at{0};                           // total outage, from the start
  Duration blackout{0};                              // its length; 0: none
  Duration slow_at{0};                               // slow period, from the start
  Duration slow{0};                                  // its length; 0: none
  double slow_rate = 0;                              // bits/s during the slow period; 0: unlimited
  Duration away{0};                                  // length of each periodic absence
  Duration away_every{0};                            // their period; both non-zero to apply
  double away_loss = 0;                              // fraction lost during an absence

  // Nothing when the text is invalid. Durations that do not fit 64-bit
  // nanoseconds (infinite or over ~292 years) make the text invalid too.
  static std::optional<Link> parse(std::string_view text);
  // Nothing when the variable is unset, not UTF-8 or invalid.
  static std::optional<Link> from_env(const mavu_base::Env& env, const std::string& name);

  // "Link { rate_bps: 2000000.0, queue: 300ms, delay: 40ms, ... }"
  std::string debug() const;

  bool operator==(const Link&) const = default;
};

// A duration the way the debug text shows it: "0ns", "1.5µs", "300ms", "13s".
std::string duration_text(Duration d);

// Milliseconds as given in a description, made into a duration: negative or
// NaN counts as 0, then rounded to the nearest nanosecond; nothing when the
// result does not fit.
std::optional<Duration> duration_from_ms(double ms);

// The state of one emulated direction.
struct Shaper {
  static constexpr uint64_t kSeed = 0x9E3779B97F4A7C15ull;

  Shaper(Link l, Instant start_at)
      : link(l), busy_until(start_at), last_delivery(start_at), start(start_at) {}

  // The delivery time of a datagram of `size` bytes admitted at `now`, or
  // nothing when it is dropped. Delivery times never decrease. Sums of
  // instants and durations saturate at the ends of the clock: an outage or
  // delay that runs past them lasts for ever instead of wrapping around.
  std::optional<Instant> admit(std::size_t size, Instant now);
  // One draw of the xorshift64* generator, in [0, 1).
  double draw();

  uint64_t state = kSeed;
  Link link;
  Instant busy_until;
  Instant last_delivery;
  Instant start;
};

}  // namespace mavu_net::emu

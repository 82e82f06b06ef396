// Portable pieces of the encoder: picture buffers, the output queue, the QP
// floor setting and the Annex-B assembly of one picture.
#include <charconv>
#include <limits>

#include "mavu_base/gcc_warnings.hpp"
#include "mavu_media/encoder.hpp"

namespace mavu_media::macos::encoder {

// The signal is copied under the lock but poked after its release, so a woken reader does not run
// into the held mutex and set_signal may swap it meanwhile.
void OutputQueue::push(Output o) {
  std::shared_ptr<Signal> s;
  {
    std::lock_guard lock(mu_);
    items_.push_back(std::move(o));
    s = signal_;
  }
  if (s) s->poke();
}

// Never blocks; an empty queue gives nullopt.
std::optional<Output> OutputQueue::try_pop() {
  std::lock_guard lock(mu_);
  if (items_.empty()) return std::nullopt;
  // g++ 12 misreads the move of the optional byte list as reading it uninitialised.
  MAVU_GCC_IGNORE_BEGIN("-Wmaybe-uninitialized")
  std::optional<Output> o(std::move(items_.front()));
  MAVU_GCC_IGNORE_END
  items_.pop_front();
  return o;
}

bool OutputQueue::empty() {
  std::lock_guard lock(mu_);
  return items_.empty();
}

void OutputQueue::set_signal(std::shared_ptr<Signal> s) {
  std::lock_guard lock(mu_);
  signal_ = std::move(s);
}

// Anything unusable yields 0: another id suffix, an unset variable, stray characters or a number
// out of range. "+60" is capped to 51, "-3" and "12x" give 0.
std::uint32_t qp_floor(const std::string& id, const mavu_base::Env& env) {
  static constexpr std::string_view kSuffix = ".rtvc";
  if (id.size() < kSuffix.size() || id.compare(id.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) return 0;
  auto v = env.get("MAVU_MAC_QP_FLOOR");
  if (!v || v->empty()) return 0;
  std::string_view s = *v;
  // A decimal 32-bit signed number with an optional sign.
  bool negative = false;
  // from_chars does not accept a leading plus, so the sign is taken off first.
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  if (negative) n = -n;
  if (n > std::numeric_limits<std::int32_t>::max() || n < std::numeric_limits<std::int32_t>::min()) return 0;
  if (n < 0) return 0;
  return n > 51 ? 51 : static_cast<std::uint32_t>(n);
}

// Replaces each 4-byte big-endian length with a start code: 00 00 00 02 65 88 becomes 00 00 00 01
// 65 88. Two passes are needed because parameter sets go in front, and only once a keyframe is
// known.
Assembled assemble(std::span<const std::uint8_t> data, bool hevc,
                   const std::vector<std::vector<std::uint8_t>>& parameter_sets) {
  Assembled out;
  std::size_t n = data.size();
  if (n < 4) return out;
  static constexpr std::uint8_t kStart[] = {0, 0, 0, 1};
  // First pass: the units and whether one is a keyframe unit.
  std::vector<std::span<const std::uint8_t>> units;
  std::size_t p = 0;
  while (n - p >= 4) {
    std::size_t len = (std::size_t{data[p]} << 24) | (std::size_t{data[p + 1]} << 16) | (std::size_t{data[p + 2]} << 8) |
                      std::size_t{data[p + 3]};
    // A length beyond the remaining bytes ends the parse; units found before it are kept.
    // Subtracting from n avoids overflow.
    if (len > n - p - 4) break;
    units.push_back(data.subspan(p + 4, len));
    p += 4 + len;
  }
  for (auto u : units) {
    if (u.empty()) continue;
    std::uint8_t b = u[0];
    // H.265 keeps the type in bits 1 to 6, so 0x26 gives 19, a keyframe. H.264 uses the low five
    // bits: 0x65 gives 5.
    bool key = hevc ? (((b >> 1) & 0x3F) >= 16 && ((b >> 1) & 0x3F) <= 21) : (b & 0x1F) == 5;
    out.keyframe = out.keyframe || key;
  }
  // Length and start code are both four bytes, so units fit in n; the extra is room for parameter
  // sets.
  out.bytes.reserve(n + 64);
  if (out.keyframe) {
    for (const auto& ps : parameter_sets) {
      if (ps.empty()) continue;
      out.bytes.insert(out.bytes.end(), std::begin(kStart), std::end(kStart));
      out.bytes.insert(out.bytes.end(), ps.begin(), ps.end());
    }
  }
  for (auto u : units) {
    out.bytes.insert(out.bytes.end(), std::begin(kStart), std::end(kStart));
    out.bytes.insert(out.bytes.end(), u.begin(), u.end());
  }
  return out;
}

}  // namespace mavu_media::macos::encoder

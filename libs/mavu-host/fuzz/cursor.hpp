#pragma once
// Reads a fuzzer's operands; past the end every read gives zeros.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace fuzz_input {

struct Cursor {
  std::span<const std::uint8_t> in;
  bool done() const { return in.empty(); }
  std::uint8_t u8() {
    if (in.empty()) return 0;
    const std::uint8_t v = in.front();
    in = in.subspan(1);
    return v;
  }
  std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }
  std::span<const std::uint8_t> bytes(std::size_t n) {
    n = std::min(n, in.size());
    auto out = in.first(n);
    in = in.subspan(n);
    return out;
  }
};

}  // namespace fuzz_input

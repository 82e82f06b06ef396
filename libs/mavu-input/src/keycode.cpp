// PC set-1 scan codes to macOS virtual key codes.
#include <array>
#include <cstdint>
#include <optional>

#include "mavu_input/injector.hpp"

namespace mavu_input::macos {

namespace {

// Zero cannot mark a gap, because it is a real key code: scan code 0x1E maps to it.
constexpr std::int16_t kNone = -1;

// Index = scan code 0x00..0x7D; kNone where the plain form has no key.
constexpr std::array<std::int16_t, 0x7E> kPlain = [] {
  std::array<std::int16_t, 0x7E> t{};
  for (auto& v : t) v = kNone;
  // Writes a run of key codes to consecutive scan codes: the run from 0x02 puts 18 there and 29 at
  // 0x0B. Scan codes outside the runs, such as 0x46, stay kNone. The table is built at compile
  // time, so a run past its end would not compile.
  auto set = [&t](int first, std::initializer_list<int> codes) {
    for (int c : codes) t[static_cast<std::size_t>(first++)] = static_cast<std::int16_t>(c);
  };
  set(0x01, {53});
  set(0x02, {18, 19, 20, 21, 23, 22, 26, 28, 25, 29});
  set(0x0C, {27, 24, 51, 48});
  set(0x10, {12, 13, 14, 15, 17, 16, 32, 34, 31, 35, 33, 30});
  set(0x1C, {36, 59});
  set(0x1E, {0, 1, 2, 3, 5, 4, 38, 40, 37, 41, 39});
  set(0x29, {50, 56, 42});
  set(0x2C, {6, 7, 8, 9, 11, 45, 46, 43, 47});
  set(0x35, {44, 60, 67, 58, 49, 57});
  set(0x3B, {122, 120, 99, 118, 96, 97, 98, 100, 101, 109});
  set(0x45, {71});
  set(0x47, {89, 91, 92, 78, 86, 87, 88, 69, 83, 84, 85, 82, 65});
  set(0x56, {10, 103, 111, 81});
  set(0x64, {105, 107, 113, 106, 64, 79, 80});
  set(0x71, {102, 104, 94});
  set(0x7D, {93});
  return t;
}();

}  // namespace

// Plain and extended forms are looked up separately, as one scan code can name two keys: 0x1C
// gives 36 plain and 76 extended. An extended code that is not listed gives nullopt and does not
// fall back to the plain table.
std::optional<std::uint16_t> mac_keycode(std::uint16_t scan_code, bool extended) {
  if (!extended) {
    if (scan_code >= kPlain.size() || kPlain[scan_code] == kNone) return std::nullopt;
    return static_cast<std::uint16_t>(kPlain[scan_code]);
  }
  switch (scan_code) {
    case 0x1C: return 76;
    case 0x1D: return 62;
    case 0x35: return 75;
    case 0x38: return 61;
    case 0x47: return 115;
    case 0x48: return 126;
    case 0x49: return 116;
    case 0x4B: return 123;
    case 0x4D: return 124;
    case 0x4F: return 119;
    case 0x50: return 125;
    case 0x51: return 121;
    case 0x52: return 114;
    case 0x53: return 117;
    case 0x5B: return 55;
    case 0x5C: return 54;
    default: return std::nullopt;
  }
}

}  // namespace mavu_input::macos

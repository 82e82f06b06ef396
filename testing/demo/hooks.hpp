#pragma once
// Whether an agent program was built with the test hooks, told from the
// program file itself: the hooks read MAVU_TEST_* variables whose names are
// in the program only when the hooks are (scripts/check_user_programs looks
// for the same names).
#include <cstddef>
#include <filesystem>
#include <istream>
#include <string_view>

namespace mavu_demo {

// Whether `needle` occurs in what `in` holds, read `chunk` bytes at a time
// (a match may straddle two reads).
bool contains(std::istream& in, std::string_view needle, std::size_t chunk = 1 << 20);

// Whether `agent` reads the variables the demo's account rows need: the
// extra TLS roots (the fake account service's test CA) and the extra
// issuers of controller certificates. False when the file cannot be read.
bool agent_has_test_hooks(const std::filesystem::path& agent);

}  // namespace mavu_demo

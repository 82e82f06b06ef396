#include "hooks.hpp"

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace mavu_demo {

bool contains(std::istream& in, std::string_view needle, std::size_t chunk) {
  if (needle.empty()) return true;
  chunk = std::max(chunk, needle.size());
  std::vector<char> buf(chunk + needle.size() - 1);
  std::size_t kept = 0;  // the end of the last read, where a match may start
  for (;;) {
    in.read(buf.data() + kept, static_cast<std::streamsize>(chunk));
    const auto got = static_cast<std::size_t>(in.gcount());
    const std::size_t have = kept + got;
    if (std::search(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(have), needle.begin(), needle.end()) !=
        buf.begin() + static_cast<std::ptrdiff_t>(have))
      return true;
    if (got == 0 || !in) return false;
    kept = std::min(have, needle.size() - 1);
    std::copy(buf.begin() + static_cast<std::ptrdiff_t>(have - kept), buf.begin() + static_cast<std::ptrdiff_t>(have),
              buf.begin());
  }
}

bool agent_has_test_hooks(const std::filesystem::path& agent) {
  // Only the first 16 bytes of each name: an optimising compiler may build a
  // longer name from a 16-byte constant and the rest, so the whole name is
  // not always in the file in one piece.
  for (std::string_view name : {std::string_view("MAVU_TEST_TLS_ROOTS"), std::string_view("MAVU_TEST_ISSUERS")}) {
    std::ifstream in(agent, std::ios::binary);
    if (!in || !contains(in, name.substr(0, 16))) return false;
  }
  return true;
}

}  // namespace mavu_demo

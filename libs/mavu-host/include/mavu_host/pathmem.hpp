#pragma once
// Remembered path estimates: the last estimate per controller key and IP
// address, kept in memory and in paths.txt so that a later session over the
// same path starts from it.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "mavu_base/clock.hpp"
#include "mavu_core/ratectl.hpp"

namespace mavu_host::pathmem {

using Key = std::array<std::uint8_t, 32>;
using PathEstimate = mavu_core::ratectl::PathEstimate;

// An IPv4 or IPv6 address; an IPv4 address and its mapped IPv6 form differ.
struct IpAddr {
  std::variant<std::array<std::uint8_t, 4>, std::array<std::uint8_t, 16>> bytes;
  // Dotted decimal, else IPv6 text; the whole text must be the address.
  static std::optional<IpAddr> parse(std::string_view text);
  std::string to_string() const;
  auto operator<=>(const IpAddr&) const = default;
};

inline constexpr std::size_t kMaxEntries = 64;
inline constexpr std::uint64_t kLimitedLife = 1'800;     // s
inline constexpr std::uint64_t kUnlimitedLife = 86'400;  // s

struct Stored {
  PathEstimate estimate;
  std::uint64_t stored = 0;  // Unix seconds
};

// One line of paths.txt, when it reads and has not expired at `now`.
std::optional<std::pair<std::pair<Key, IpAddr>, Stored>> read_line(std::string_view line, std::uint64_t now);

class Memory {
 public:
  explicit Memory(std::shared_ptr<const mavu_base::Clock> clock = mavu_base::Clock::system());
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;
  static Memory& process();

  void init(const std::filesystem::path& file);
  std::optional<PathEstimate> get(const Key& key, const IpAddr& ip);
  void put(const Key& key, const IpAddr& ip, PathEstimate estimate);
  std::size_t size();

 private:
  std::uint64_t now_secs() const;
  std::shared_ptr<const mavu_base::Clock> clock_;
  std::mutex mu_;
  std::map<std::pair<Key, IpAddr>, Stored> entries_;
  std::optional<std::filesystem::path> path_;
};

void init(const std::filesystem::path& file);
std::optional<PathEstimate> get(const Key& key, const IpAddr& ip);
void put(const Key& key, const IpAddr& ip, PathEstimate estimate);

}  // namespace mavu_host::pathmem

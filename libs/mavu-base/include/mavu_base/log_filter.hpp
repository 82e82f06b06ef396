#pragma once
// Which events pass: a default level and per-target levels, written as
// comma-separated directives ("info,mavu_net=debug,mavu_net::mux=error").
// A target directive covers the target and everything below it at "::"
// boundaries (mavu_net covers mavu_net::node, not mavu_network); the longest
// matching directive wins whatever the order; without a default level,
// targets no directive covers are off.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mavu_base/log.hpp"

namespace mavu_base::log {

class Filter {
 public:
  // Passes nothing.
  Filter() = default;
  // Passes `default_level` and below for every target.
  explicit Filter(Level default_level) : default_(default_level) {}

  // Strict: an unknown level, a malformed target, an empty directive or a
  // directive given twice is an Error naming the offending part.
  static Filter parse(std::string_view spec);
  // Lenient: directives that do not parse are left out.
  static Filter parse_lenient(std::string_view spec);

  Level level_for(std::string_view target) const;
  bool enabled(Level level, std::string_view target) const {
    return level != Level::off && level <= level_for(target);
  }
  // The most verbose level any target passes.
  Level max_level() const;
  // The directives in a canonical order (default first, then by target).
  std::string to_string() const;

 private:
  static Filter parse_impl(std::string_view spec, bool strict);
  Level default_ = Level::off;
  bool has_default_ = false;
  std::vector<std::pair<std::string, Level>> targets_;  // longest first
};

}  // namespace mavu_base::log

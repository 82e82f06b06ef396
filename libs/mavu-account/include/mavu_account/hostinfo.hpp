#pragma once
// The details of this computer reported to the account service: every field
// optional, written in a fixed order, absent fields left out.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mavu_base/json.hpp"

namespace mavu_account {

struct HostInfo {
  std::optional<std::string> model;
  std::optional<std::string> os;
  std::optional<std::string> cpu;
  std::optional<std::string> gpu;
  std::optional<std::uint64_t> memory_mb;
  std::optional<std::string> mac;
  std::vector<std::string> screens;  // "W×H" each; left out when empty
  std::optional<std::string> version;
  std::optional<std::string> hostname;
  friend bool operator==(const HostInfo&, const HostInfo&) = default;
};

// Keys model, os, cpu, gpu, memory_mb, mac, screens, version, hostname.
mavu_base::json::Json to_json(const HostInfo& info);

}  // namespace mavu_account

#pragma once
// The JSON description of one USB device that the helper's device list gives
// its local clients, with its members in their fixed order.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mavu_base/json.hpp"

namespace mavu_usbip::client {

struct DeviceInfo {
  std::string busid;
  uint16_t vid = 0;
  uint16_t pid = 0;
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
  std::optional<std::string> serial;
  uint8_t cls = 0;
  std::vector<uint8_t> interfaces;
  std::vector<std::array<uint8_t, 3>> triplets;
  std::string speed;
  bool captured_by_us = false;
  bool exportable = false;

  mavu_base::json::Json to_json() const;
  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

mavu_base::json::Json to_json(const std::vector<DeviceInfo>& list);

}  // namespace mavu_usbip::client

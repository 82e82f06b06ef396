#pragma once
// Our USB/IP client for tests: the operation phase (device list, import) and
// the request phase (submits, unlinks, replies matched to our own requests).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mavu_usbip/usbip.hpp"

namespace mavu_testing::usbd {

class UsbipClient {
 public:
  explicit UsbipClient(mavu_usbip::conn::Conn conn) : conn_(std::move(conn)) {}
  static UsbipClient unix_path(const std::filesystem::path& path);
  static UsbipClient tcp(uint16_t port);

  std::vector<mavu_usbip::ExportedDevice> devlist(uint16_t version = mavu_usbip::VERSION);
  struct Imported {
    uint32_t status = 0;
    std::optional<mavu_usbip::UsbDevice> device;
  };
  Imported import(const std::string& busid, uint16_t version = mavu_usbip::VERSION);

  // Sends a submit; returns its sequence number.
  uint32_t submit(uint32_t direction, uint32_t ep, int32_t length, std::vector<uint8_t> data = {},
                  std::array<uint8_t, 8> setup = {}, uint32_t flags = 0, int32_t packets = 0);
  uint32_t control(const mavu_usbip::Setup& setup, std::vector<uint8_t> data = {});
  uint32_t unlink(uint32_t target);
  void send_raw(const std::vector<uint8_t>& bytes);
  // The next reply; throws on a read failure (a time-out included).
  mavu_usbip::Pdu next(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  mavu_usbip::conn::Conn& conn() { return conn_; }

 private:
  mavu_usbip::conn::Conn conn_;
  uint32_t seq_ = 1;
  std::map<uint32_t, bool> in_;  // direction of our submits
};

}  // namespace mavu_testing::usbd

#pragma once
// The USB daemon: the library context with its event thread, the device list
// with USB/IP bus ids, the records and JSON descriptions, the imported set and
// the names cache.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "mavu_usbd/context.hpp"
#include "mavu_usbd/usb_backend.hpp"
#include "mavu_usbip/client.hpp"
#include "mavu_usbip/usbip.hpp"

namespace mavu_usbd::usb {

struct Names {
  std::optional<std::string> manufacturer, product, serial;
  friend bool operator==(const Names&, const Names&) = default;
};

using NamesKey = std::tuple<std::string, uint16_t, uint16_t, uint8_t>;

struct Listed {
  std::shared_ptr<Device> device;
  mavu_usbip::ExportedDevice exported;
  DeviceDescriptor descriptor;
};

// USB/IP speed code of a libusb speed, and the JSON name of a code.
uint32_t speed_code(int libusb_speed);
std::string_view speed_name(uint32_t code);

std::optional<mavu_usbip::ExportedDevice> describe(Device& device, const std::string& busid);
bool exportable(const mavu_usbip::ExportedDevice& device);
// "1-2.3", or none for a root hub, more than 7 ports or an unreadable path.
std::optional<std::string> bus_id(const Device& device);

class Daemon : public std::enable_shared_from_this<Daemon> {
 public:
  // Fails with "libusb init" when the backend cannot be had.
  static std::shared_ptr<Daemon> make(std::shared_ptr<Backend> backend, const Context& ctx);

  std::vector<Listed> scan();
  std::optional<Listed> find(const std::string& busid);
  std::vector<mavu_usbip::ExportedDevice> devlist();
  std::vector<mavu_usbip::client::DeviceInfo> info();
  Names names(Device& device, const DeviceDescriptor& desc, const NamesKey& key, bool captured);

  // The imported set: true when added (it was not there).
  bool add_imported(const std::string& busid);
  void remove_imported(const std::string& busid);
  bool imported(const std::string& busid) const;

  Backend& backend() { return *backend_; }
  const Context& context() const { return ctx_; }
  // Starts the "usb-events" thread (detached; it keeps the daemon alive).
  void start_events();

 private:
  Daemon(std::shared_ptr<Backend> backend, const Context& ctx) : backend_(std::move(backend)), ctx_(ctx) {}
  std::shared_ptr<Backend> backend_;
  Context ctx_;
  mutable std::mutex imported_mu_;
  std::set<std::string> imported_;
  std::mutex names_mu_;
  std::map<NamesKey, Names> names_;
};

}  // namespace mavu_usbd::usb

namespace mavu_usbd::mac {
// Creates the daemon on the given backend (null: libusb) and starts its event thread.
std::shared_ptr<usb::Daemon> start_daemon(const Context& ctx, std::shared_ptr<usb::Backend> backend = nullptr);
}  // namespace mavu_usbd::mac

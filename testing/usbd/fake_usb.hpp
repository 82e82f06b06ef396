#pragma once
// A scripted stand-in for the USB library behind the helper's USB face. It
// keeps the library's asynchronous rules: completions run only inside
// handle_events (the helper's event thread); a cancel ends the transfer as
// cancelled (and, when told, a sibling on the same endpoint too); transfers
// stay pending until the test completes or cancels them, or the device is
// unplugged (no device). An "echo" device answers by itself: bulk OUT data
// comes back on bulk IN, vendor control OUT data comes back on vendor control IN.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mavu_usbd/usb_backend.hpp"

namespace mavu_testing::usbd {

namespace usb = mavu_usbd::usb;

struct FakeDeviceSpec {
  uint8_t bus = 1;
  std::vector<uint8_t> ports{1};
  uint8_t address = 2;
  int speed = 3;
  usb::DeviceDescriptor desc{};
  std::optional<usb::ConfigDescriptor> config;  // none: the active configuration cannot be read
  std::map<uint8_t, std::string> strings;
  std::vector<uint16_t> langs{0x0409};
  int open_rc = 0;
  int claim_rc = 0;          // every claim answers this
  int claim_failures = 0;    // the first n claims answer claim_rc, later ones succeed (when > 0)
  int port_rc = 0;           // port numbers unreadable when not 0
  int desc_rc = 0;
  int configuration = 1;
  bool echo = false;
};

// A vendor device with bulk OUT 0x01 and bulk IN 0x81 on interface 0.
FakeDeviceSpec vendor_device(uint8_t bus, std::vector<uint8_t> ports, bool echo);

struct PendingTransfer {
  uint64_t id = 0;
  int device = 0;
  uint8_t endpoint = 0;
  usb::TransferType type = usb::TransferType::Bulk;
  std::vector<uint8_t> buffer;
  bool short_not_ok = false;
};

class FakeUsb : public std::enable_shared_from_this<FakeUsb> {
 public:
  static std::shared_ptr<FakeUsb> make();
  // The script the program's test hook reads (JSON).
  static std::shared_ptr<FakeUsb> from_json(const std::string& text);
  std::shared_ptr<usb::Backend> backend();

  int add(FakeDeviceSpec spec);
  void unplug(int device);
  void set_list_rc(int rc);
  void set_cancel_siblings(bool on);
  void set_alloc_fails(bool on);
  // Cancels report success but end nothing (a transfer that never finishes).
  void set_cancel_ignored(bool on);

  std::vector<PendingTransfer> pending(int device) const;
  bool wait_pending(int device, std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Completes a pending transfer: IN data is copied into its buffer (after the
  // setup packet for control); `actual` defaults to the data's size (IN) or
  // the buffer's length (OUT).
  void complete(uint64_t id, usb::TransferStatus status, std::vector<uint8_t> data = {},
                std::optional<int> actual = std::nullopt);
  std::vector<std::string> calls(int device) const;
  std::size_t opens(int device) const;
  // Transfers submitted to the device so far (resubmissions included).
  std::size_t submits(int device) const;
  bool wait_calls(int device, const std::string& call, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // Internal, used by the backend objects.
  struct Dev;
  struct Transfer;
  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::map<int, std::shared_ptr<Dev>> devices;
  std::map<uint64_t, Transfer*> live;  // pending
  std::deque<Transfer*> done;          // completions waiting for handle_events
  int next_device = 1;
  uint64_t next_transfer = 1;
  int list_rc = 0;
  bool cancel_siblings = false;
  bool alloc_fails = false;
  bool cancel_ignored = false;
  void record(int device, std::string call);  // mu held
  void finish(Transfer* t, usb::TransferStatus status, const std::vector<uint8_t>& data, std::optional<int> actual);  // mu held
  void run_echo(int device);  // mu held
};

}  // namespace mavu_testing::usbd

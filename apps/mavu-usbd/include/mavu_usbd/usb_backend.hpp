#pragma once
// The narrow face of the USB library that the helper uses: device lists and
// descriptors, open and close, kernel-driver detach and attach, interface
// claims, configuration and alternate settings, halt clearing, reset,
// asynchronous transfers with cancellation, string descriptors with a time-out,
// and the event loop. The libusb backend (usb_libusb.cpp) is reached through
// `create()`; tests use the scripted fake of testing/usbd.
//
// Return codes and transfer statuses are libusb's numbers. Transfer
// completions run inside `handle_events`, on the thread that calls it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mavu_usbd::usb {

namespace rc {
inline constexpr int SUCCESS = 0;
inline constexpr int IO = -1;
inline constexpr int INVALID_PARAM = -2;
inline constexpr int ACCESS = -3;
inline constexpr int NO_DEVICE = -4;
inline constexpr int NOT_FOUND = -5;
inline constexpr int BUSY = -6;
inline constexpr int TIMEOUT = -7;
inline constexpr int OVERFLOW = -8;
inline constexpr int PIPE = -9;
inline constexpr int INTERRUPTED = -10;
inline constexpr int NO_MEM = -11;
inline constexpr int NOT_SUPPORTED = -12;
inline constexpr int OTHER = -99;
}  // namespace rc

// libusb_error_name's text for a code.
std::string_view error_name(int code);

enum class TransferStatus : int { Completed = 0, Error = 1, TimedOut = 2, Cancelled = 3, Stall = 4, NoDevice = 5, Overflow = 6 };
enum class TransferType : uint8_t { Control = 0, Isochronous = 1, Bulk = 2, Interrupt = 3 };

struct DeviceDescriptor {
  uint16_t bcdUSB = 0x0200;
  uint8_t bDeviceClass = 0;
  uint8_t bDeviceSubClass = 0;
  uint8_t bDeviceProtocol = 0;
  uint8_t bMaxPacketSize0 = 64;
  uint16_t idVendor = 0;
  uint16_t idProduct = 0;
  uint16_t bcdDevice = 0;
  uint8_t iManufacturer = 0;
  uint8_t iProduct = 0;
  uint8_t iSerialNumber = 0;
  uint8_t bNumConfigurations = 1;
};

struct Endpoint {
  uint8_t address = 0;
  uint8_t attributes = 0;  // bmAttributes; & 3 is the transfer type
};

struct AltSetting {
  uint8_t interface_number = 0;
  uint8_t alternate = 0;
  uint8_t cls = 0;
  uint8_t subclass = 0;
  uint8_t protocol = 0;
  std::vector<Endpoint> endpoints;
};

struct Interface {
  std::vector<AltSetting> alts;  // at least one
};

struct ConfigDescriptor {
  uint8_t value = 1;
  std::vector<Interface> interfaces;
};

// Bytes that a plain resize leaves as they are: an IN buffer is written by the
// device, and only what it wrote is read back, so zero-filling 16 MiB first
// would only cost the memory.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  DefaultInitAllocator() = default;
  template <class U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};
using Buffer = std::vector<uint8_t, DefaultInitAllocator<uint8_t>>;

// One asynchronous transfer. The caller fills the request members, sets
// `callback` and submits; the callback runs once per submission on the event
// thread with `status` and `actual_length` set, and may free the transfer.
class Transfer {
 public:
  virtual ~Transfer() = default;
  uint8_t endpoint = 0;
  TransferType type = TransferType::Bulk;
  Buffer buffer;  // the whole buffer (control: setup packet first)
  bool short_not_ok = false;
  std::function<void(Transfer&)> callback;

  TransferStatus status = TransferStatus::Completed;
  int actual_length = 0;

  virtual int submit() = 0;
  virtual int cancel() = 0;
};

class Handle {
 public:
  virtual ~Handle() = default;  // closes the device
  virtual int string_languages(std::vector<uint16_t>& out, std::chrono::milliseconds timeout) = 0;
  // The string in UTF-8.
  virtual int string_descriptor(uint8_t index, uint16_t lang, std::string& out, std::chrono::milliseconds timeout) = 0;
  virtual int detach_kernel_driver(int interface) = 0;
  virtual int attach_kernel_driver(int interface) = 0;
  virtual int claim_interface(int interface) = 0;
  virtual int release_interface(int interface) = 0;
  virtual int get_configuration(int& value) = 0;
  virtual int set_configuration(int value) = 0;
  virtual int set_interface_alt_setting(int interface, int alternate) = 0;
  virtual int clear_halt(uint8_t endpoint) = 0;
  virtual int reset_device() = 0;
  // Null when no transfer can be allocated.
  virtual std::unique_ptr<Transfer> alloc_transfer() = 0;
};

class Device {
 public:
  virtual ~Device() = default;
  virtual uint8_t bus_number() const = 0;
  // Fills up to out.size() port numbers; the count, or a negative code (OVERFLOW when more).
  virtual int port_numbers(std::vector<uint8_t>& out, std::size_t max) const = 0;
  virtual uint8_t address() const = 0;
  virtual int speed() const = 0;  // libusb's speed number
  virtual int device_descriptor(DeviceDescriptor& out) const = 0;
  virtual int active_config(ConfigDescriptor& out) const = 0;
  virtual int open(std::unique_ptr<Handle>& out) = 0;
};

// libusb's log levels.
enum class LogLevel : int { None = 0, Error = 1, Warning = 2, Info = 3, Debug = 4 };
using LogCallback = std::function<void(LogLevel level, std::string_view message)>;

class Backend {
 public:
  virtual ~Backend() = default;
  virtual void set_log(LogCallback callback, LogLevel level) = 0;
  virtual int handle_events(std::chrono::milliseconds timeout) = 0;
  virtual int device_list(std::vector<std::shared_ptr<Device>>& out) = 0;
};

// The libusb backend; `rc` holds libusb_init's code when it returns null.
std::shared_ptr<Backend> create(int& rc);

}  // namespace mavu_usbd::usb

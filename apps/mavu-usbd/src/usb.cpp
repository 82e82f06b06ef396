/*
 * Turns the attached USB devices into the records that USB/IP clients see, and tracks which of
 * them are imported. A scan asks the backend for its device list, derives a bus id from the port
 * path and builds a description; lookup, export list and info list all start from a fresh scan.
 * Device names need USB traffic, so they are cached across scans. The name cache and the imported
 * set have separate mutexes, and neither is held while devices are scanned or read. A detached
 * thread pumps backend events once started.
 */
#include "mavu_usbd/usb.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "mavu_base/log.hpp"
#include "mavu_base/utf8.hpp"

namespace mavu_usbd::usb {

// Maps libusb speeds to USB/IP speed codes. They part after 3, because code 4 means wireless
// there: libusb's 4 (super) becomes 5 and its 5 becomes 6.
uint32_t speed_code(int s) {
  switch (s) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 3;
    case 4: return 5;
    case 5: return 6;
    default: return 0;
  }
}

std::string_view speed_name(uint32_t code) {
  switch (code) {
    case 1: return "low";
    case 2: return "full";
    case 3: return "high";
    case 4: return "wireless";
    case 5: return "super";
    case 6: return "super-plus";
    default: return "unknown";
  }
}

// Bus 1 with ports 2 and 4 gives "1-2.4". A device with no port path, such as a root hub, has no
// id and is left out of scans.
std::optional<std::string> bus_id(const Device& device) {
  std::vector<uint8_t> ports;
  int n = device.port_numbers(ports, 7);
  if (n <= 0) return std::nullopt;
  std::string id = std::to_string(device.bus_number()) + "-";
  for (int i = 0; i < n; ++i) {
    if (i) id += ".";
    id += std::to_string(ports[static_cast<std::size_t>(i)]);
  }
  return id;
}

std::optional<mavu_usbip::ExportedDevice> describe(Device& device, const std::string& busid) {
  DeviceDescriptor d;
  if (device.device_descriptor(d) != 0) return std::nullopt;
  mavu_usbip::ExportedDevice e;
  auto& r = e.device;
  r.path = "/mavu/usbd/" + busid;
  r.busid = busid;
  r.busnum = device.bus_number();
  r.devnum = device.address();
  r.speed = speed_code(device.speed());
  r.idVendor = d.idVendor;
  r.idProduct = d.idProduct;
  // Re-encoded from the decoded release number, as a libusb binding reports it.
  unsigned major = 10u * ((d.bcdDevice >> 12) & 0xF) + ((d.bcdDevice >> 8) & 0xF);
  // Decimal digits come back unchanged: 0x1234 gives major 12 and again 0x1234. A digit above 9
  // carries over: 0x1A05 gives major 20 and becomes 0x2005.
  r.bcdDevice = static_cast<uint16_t>(((major / 10) << 12) | ((major % 10) << 8) | (d.bcdDevice & 0xFF));
  r.bDeviceClass = d.bDeviceClass;
  r.bDeviceSubClass = d.bDeviceSubClass;
  r.bDeviceProtocol = d.bDeviceProtocol;
  r.bNumConfigurations = d.bNumConfigurations;
  ConfigDescriptor c;
  // Failure here is not fatal: a device without a readable active configuration is still
  // described, with no interfaces.
  if (device.active_config(c) == 0) {
    r.bConfigurationValue = c.value;
    for (const auto& itf : c.interfaces) {
      if (itf.alts.empty()) continue;
      // The first listed alternate setting stands for the interface, whichever one is currently
      // selected.
      const auto& a = itf.alts.front();
      e.interfaces.push_back({a.cls, a.subclass, a.protocol});
    }
  }
  // Counted from the list, so the number agrees with the entries even when an interface was
  // skipped.
  r.bNumInterfaces = static_cast<uint8_t>(e.interfaces.size());
  return e;
}

// Refuses hubs (class 9), whether the class is on the device or on an interface, and devices of
// vendor 0x05AC with a HID interface (class 3). One such interface is enough to refuse the whole
// device.
bool exportable(const mavu_usbip::ExportedDevice& d) {
  if (d.device.bDeviceClass == 9) return false;
  for (const auto& i : d.interfaces) {
    if (i.cls == 9) return false;
    if (d.device.idVendor == 0x05AC && i.cls == 3) return false;
  }
  return true;
}

// Uses the given backend, or creates a libusb one when it is null and throws if that fails. Events
// do not flow until start_events() is called.
std::shared_ptr<Daemon> Daemon::make(std::shared_ptr<Backend> backend, const Context& ctx) {
  if (!backend) {
    int rc = 0;
    backend = create(rc);
    if (!backend) throw mavu_base::Error(std::string(error_name(rc))).context("libusb init");
  }
  std::shared_ptr<Daemon> d(new Daemon(std::move(backend), ctx));
  LogLevel level = mavu_base::log::enabled(mavu_base::log::Level::debug, "mavu_usbd::usb") ? LogLevel::Debug
                                                                                         : LogLevel::Info;
  d->backend_->set_log(
      [](LogLevel l, std::string_view msg) {
        // Trailing line breaks are removed because the logger gets one message per call.
        std::string m(msg);
        while (!m.empty() && std::isspace(static_cast<unsigned char>(m.back()))) m.pop_back();
        switch (l) {
          case LogLevel::Error:
          case LogLevel::Warning: MAVU_WARN("libusb", m); break;
          case LogLevel::Info: MAVU_INFO("libusb", m); break;
          default: MAVU_DEBUG("libusb", m); break;
        }
      },
      level);
  return d;
}

void Daemon::start_events() {
  // The thread owns a reference and its loop has no exit, so the daemon lives until the process
  // ends.
  auto self = shared_from_this();
  std::thread([self] {
    ::pthread_setname_np(::pthread_self(), "usb-events");
    for (;;) {
      int rc = self->backend_->handle_events(self->ctx_.timings.events);
      if (rc < 0) {
        MAVU_WARN("mavu_usbd::mac", "libusb events: " + std::string(error_name(rc)));
        // The pause keeps a lasting error from turning the loop into a busy spin.
        std::this_thread::sleep_for(self->ctx_.timings.events_retry);
      }
    }
  }).detach();
}

std::vector<Listed> Daemon::scan() {
  std::vector<std::shared_ptr<Device>> devices;
  std::vector<Listed> out;
  if (backend_->device_list(devices) != 0) return out;
  for (auto& dev : devices) {
    auto id = bus_id(*dev);
    if (!id) continue;
    auto e = describe(*dev, *id);
    if (!e) continue;
    DeviceDescriptor d;
    dev->device_descriptor(d);
    out.push_back(Listed{dev, std::move(*e), d});
  }
  // Ids compare as text, so "1-10" sorts before "1-2".
  std::stable_sort(out.begin(), out.end(),
                   [](const Listed& a, const Listed& b) { return a.exported.device.busid < b.exported.device.busid; });
  return out;
}

// Looks at hubs and other devices that devlist() leaves out as well; a caller that needs an
// exportable device must check that itself.
std::optional<Listed> Daemon::find(const std::string& busid) {
  for (auto& l : scan()) {
    if (l.exported.device.busid == busid) return l;
  }
  return std::nullopt;
}

std::vector<mavu_usbip::ExportedDevice> Daemon::devlist() {
  std::vector<mavu_usbip::ExportedDevice> out;
  for (auto& l : scan()) {
    if (exportable(l.exported)) out.push_back(std::move(l.exported));
  }
  return out;
}

namespace {
// Strips NULs and ASCII blanks from both ends, then other white space: " Disk" followed by two
// NULs gives "Disk". A string with nothing left counts as absent.
std::optional<std::string> clean(std::string s) {
  auto is_trim = [](char c) { return c == '\0' || std::isspace(static_cast<unsigned char>(c)); };
  while (!s.empty() && is_trim(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && is_trim(s[i])) ++i;
  s.erase(0, i);
  std::string t(mavu_base::utf8::trim_white_space(s));
  if (t.empty()) return std::nullopt;
  return t;
}
}  // namespace

Names Daemon::names(Device& device, const DeviceDescriptor& desc, const NamesKey& key, bool captured) {
  {
    std::lock_guard lk(names_mu_);
    auto it = names_.find(key);
    // Empty results are cached as well, so a device that could not be opened is not asked again
    // until info() drops its entry.
    if (it != names_.end()) return it->second;
  }
  // Our own captured device is not opened again, and the empty answer is not cached, so a later
  // call can still read the names.
  if (captured) return {};
  Names n;
  std::unique_ptr<Handle> h;
  if (device.open(h) == 0 && h) {
    std::vector<uint16_t> langs;
    const auto t = ctx_.timings.names;
    if (h->string_languages(langs, t) == 0 && !langs.empty()) {
      auto read = [&](uint8_t idx) -> std::optional<std::string> {
        // Index 0 is how a descriptor says that it has no such string.
        if (idx == 0) return std::nullopt;
        std::string s;
        if (h->string_descriptor(idx, langs.front(), s, t) != 0) return std::nullopt;
        return clean(std::move(s));
      };
      n.manufacturer = read(desc.iManufacturer);
      n.product = read(desc.iProduct);
      n.serial = read(desc.iSerialNumber);
    }
    h.reset();
  }
  // Locked anew because the reads above can each wait for the time-out. Two threads may read the
  // same device at once; the later result stays.
  std::lock_guard lk(names_mu_);
  names_[key] = n;
  return n;
}

std::vector<mavu_usbip::client::DeviceInfo> Daemon::info() {
  std::set<std::string> captured;
  {
    std::lock_guard lk(imported_mu_);
    // A copy, so that imports need not wait for the scan and the name reads.
    captured = imported_;
  }
  std::vector<mavu_usbip::client::DeviceInfo> out;
  std::set<NamesKey> seen;
  for (auto& l : scan()) {
    const auto& r = l.exported.device;
    mavu_usbip::client::DeviceInfo i;
    i.busid = r.busid;
    i.vid = r.idVendor;
    i.pid = r.idProduct;
    i.captured_by_us = captured.count(r.busid) > 0;
    // The address is part of the key, so a device plugged in again under a new address gets its
    // names read afresh.
    NamesKey key{r.busid, r.idVendor, r.idProduct, l.device->address()};
    seen.insert(key);
    Names n = names(*l.device, l.descriptor, key, i.captured_by_us);
    i.manufacturer = n.manufacturer;
    i.product = n.product;
    i.serial = n.serial;
    i.cls = r.bDeviceClass;
    for (const auto& itf : l.exported.interfaces) {
      i.interfaces.push_back(itf.cls);
      i.triplets.push_back({itf.cls, itf.subclass, itf.protocol});
    }
    i.speed = std::string(speed_name(r.speed));
    i.exportable = exportable(l.exported);
    out.push_back(std::move(i));
  }
  std::lock_guard lk(names_mu_);
  // Drops names of devices this scan did not see, which keeps the cache from growing with every
  // replug.
  for (auto it = names_.begin(); it != names_.end();) {
    it = seen.count(it->first) ? std::next(it) : names_.erase(it);
  }
  return out;
}

bool Daemon::add_imported(const std::string& busid) {
  std::lock_guard lk(imported_mu_);
  // Test and insert happen under one lock: of two callers with the same bus id, only one gets
  // true.
  return imported_.insert(busid).second;
}

void Daemon::remove_imported(const std::string& busid) {
  std::lock_guard lk(imported_mu_);
  imported_.erase(busid);
}

bool Daemon::imported(const std::string& busid) const {
  std::lock_guard lk(imported_mu_);
  return imported_.count(busid) > 0;
}

}  // namespace mavu_usbd::usb

namespace mavu_usbd::mac {

std::shared_ptr<usb::Daemon> start_daemon(const Context& ctx, std::shared_ptr<usb::Backend> backend) {
  auto d = usb::Daemon::make(std::move(backend), ctx);
  if (!ctx.root_user) {
    MAVU_WARN("mavu_usbd::mac", "not running as root: devices with macOS drivers cannot be captured");
  }
  d->start_events();
  return d;
}

}  // namespace mavu_usbd::mac

/*
 * Plays a USB library in memory: the backend, device and handle objects share one FakeUsb, whose
 * mutex guards the device table, the pending transfers and the completion queue. A submitted
 * transfer goes into `live`; an echo answer, a cancel, an unplug or a call to complete() moves it
 * through finish() into `done`, and handle_events later runs its callback. So a callback does not
 * run inside the call that ended its transfer. record, finish and run_echo expect the mutex to be
 * held and must not lock it again.
 */
#include "fake_usb.hpp"

#include <algorithm>

#include "mavu_base/json.hpp"

namespace mavu_testing::usbd {

// The live state of one device, shared by all its handles. `spec` here can change after listing,
// while a FakeDevice keeps the copy it was listed with.
struct FakeUsb::Dev {
  int id = 0;
  FakeDeviceSpec spec;
  bool plugged = true;
  std::vector<std::string> calls;
  std::size_t opens = 0;
  std::size_t submits = 0;
  int claims = 0;
  std::deque<uint8_t> echo_bulk;
  std::vector<uint8_t> echo_control;
};

struct FakeUsb::Transfer final : usb::Transfer {
  std::shared_ptr<FakeUsb> fake;
  int device = 0;
  uint64_t id = 0;
  bool is_pending = false;

  int submit() override {
    std::lock_guard lk(fake->mu);
    auto it = fake->devices.find(device);
    // A refused submit leaves no trace: no id, no count and no later callback.
    if (it == fake->devices.end() || !it->second->plugged) return usb::rc::NO_DEVICE;
    // Each submission takes a new, larger id, also when the same object is submitted again, so
    // walking `live` goes in submission order.
    id = fake->next_transfer++;
    it->second->submits += 1;
    is_pending = true;
    fake->live[id] = this;
    fake->changed.notify_all();
    // An echo device may finish this transfer before submit returns; the callback still waits for
    // handle_events.
    if (it->second->spec.echo) fake->run_echo(device);
    return 0;
  }
  int cancel() override {
    std::lock_guard lk(fake->mu);
    // A transfer that has already ended is refused, which keeps it from being queued in `done`
    // twice.
    if (!is_pending) return usb::rc::NOT_FOUND;
    if (fake->cancel_ignored) return 0;
    // The siblings are gathered before any is finished, because finish() erases from `live` and
    // would invalidate the loop's iterator.
    const uint8_t ep = endpoint;
    fake->finish(this, usb::TransferStatus::Cancelled, {}, 0);
    if (fake->cancel_siblings) {
      std::vector<Transfer*> sib;
      for (auto& [tid, t] : fake->live) {
        if (t->device == device && t->endpoint == ep) sib.push_back(t);
      }
      for (auto* t : sib) fake->finish(t, usb::TransferStatus::Cancelled, {}, 0);
    }
    return 0;
  }
};

namespace {

// Writes most calls as text into the device's call list, numbers in decimal: clear_halt(0x81)
// becomes "clear_halt 129". Reading the configuration and allocating a transfer leave no entry.
class FakeHandle final : public usb::Handle {
 public:
  FakeHandle(std::shared_ptr<FakeUsb> f, int dev) : f_(std::move(f)), dev_(dev) {}
  ~FakeHandle() override { call("close"); }

  int string_languages(std::vector<uint16_t>& out, std::chrono::milliseconds) override {
    std::lock_guard lk(f_->mu);
    auto& d = *f_->devices.at(dev_);
    f_->record(dev_, "languages");
    // A device without languages answers as a stalled request would, and so does a missing string
    // index below.
    if (d.spec.langs.empty()) return usb::rc::PIPE;
    out = d.spec.langs;
    return 0;
  }
  int string_descriptor(uint8_t index, uint16_t, std::string& out, std::chrono::milliseconds) override {
    std::lock_guard lk(f_->mu);
    auto& d = *f_->devices.at(dev_);
    f_->record(dev_, "string " + std::to_string(index));
    auto it = d.spec.strings.find(index);
    if (it == d.spec.strings.end()) return usb::rc::PIPE;
    out = it->second;
    return 0;
  }
  int detach_kernel_driver(int i) override { return call("detach " + std::to_string(i)); }
  int attach_kernel_driver(int i) override { return call("attach " + std::to_string(i)); }
  int claim_interface(int i) override {
    std::lock_guard lk(f_->mu);
    auto& d = *f_->devices.at(dev_);
    f_->record(dev_, "claim " + std::to_string(i));
    if (!d.plugged) return usb::rc::NO_DEVICE;
    // With claim_failures = 2 the first two claims return claim_rc and the third returns 0. The
    // count belongs to the device, so reopening it does not start the failures afresh. With 0,
    // every claim returns claim_rc.
    if (d.spec.claim_failures > 0) {
      return d.claims++ < d.spec.claim_failures ? d.spec.claim_rc : 0;
    }
    return d.spec.claim_rc;
  }
  int release_interface(int i) override { return call("release " + std::to_string(i)); }
  int get_configuration(int& v) override {
    std::lock_guard lk(f_->mu);
    v = f_->devices.at(dev_)->spec.configuration;
    return 0;
  }
  int set_configuration(int v) override {
    std::lock_guard lk(f_->mu);
    f_->record(dev_, "set_configuration " + std::to_string(v));
    auto& d = *f_->devices.at(dev_);
    d.spec.configuration = v;
    // active_config reads this same spec, so devices listed earlier report the new value too.
    if (d.spec.config) d.spec.config->value = static_cast<uint8_t>(v);
    return 0;
  }
  int set_interface_alt_setting(int i, int a) override {
    return call("set_alt " + std::to_string(i) + " " + std::to_string(a));
  }
  int clear_halt(uint8_t ep) override { return call("clear_halt " + std::to_string(ep)); }
  int reset_device() override { return call("reset"); }
  std::unique_ptr<usb::Transfer> alloc_transfer() override {
    std::lock_guard lk(f_->mu);
    if (f_->alloc_fails) return nullptr;
    auto t = std::make_unique<FakeUsb::Transfer>();
    t->fake = f_;
    t->device = dev_;
    return t;
  }

 private:
  // The call is recorded even when the device is unplugged, so tests can still see cleanup that
  // was tried after the device went away.
  int call(std::string c) {
    std::lock_guard lk(f_->mu);
    f_->record(dev_, std::move(c));
    return f_->devices.at(dev_)->plugged ? 0 : usb::rc::NO_DEVICE;
  }
  std::shared_ptr<FakeUsb> f_;
  int dev_;
};

// Answers from the spec copied at listing time, except for the active configuration, which comes
// from the live entry. Unplugging therefore leaves the descriptors of a listed device readable but
// makes open() fail.
class FakeDevice final : public usb::Device {
 public:
  FakeDevice(std::shared_ptr<FakeUsb> f, int dev, FakeDeviceSpec spec) : f_(std::move(f)), dev_(dev), s_(std::move(spec)) {}
  uint8_t bus_number() const override { return s_.bus; }
  int port_numbers(std::vector<uint8_t>& out, std::size_t max) const override {
    // A set port_rc takes the place of the port count, which is the normal return value.
    if (s_.port_rc) return s_.port_rc;
    if (s_.ports.size() > max) return usb::rc::OVERFLOW;
    out = s_.ports;
    return static_cast<int>(out.size());
  }
  uint8_t address() const override { return s_.address; }
  int speed() const override { return s_.speed; }
  int device_descriptor(usb::DeviceDescriptor& o) const override {
    if (s_.desc_rc) return s_.desc_rc;
    o = s_.desc;
    return 0;
  }
  int active_config(usb::ConfigDescriptor& o) const override {
    std::lock_guard lk(f_->mu);
    auto it = f_->devices.find(dev_);
    const auto& cfg = it != f_->devices.end() ? it->second->spec.config : s_.config;
    if (!cfg) return usb::rc::NOT_FOUND;
    o = *cfg;
    return 0;
  }
  int open(std::unique_ptr<usb::Handle>& out) override {
    std::lock_guard lk(f_->mu);
    auto it = f_->devices.find(dev_);
    if (it == f_->devices.end() || !it->second->plugged) return usb::rc::NO_DEVICE;
    f_->record(dev_, "open");
    // Counted before open_rc is looked at, so refused opens are included in opens().
    it->second->opens += 1;
    if (s_.open_rc) return s_.open_rc;
    out = std::make_unique<FakeHandle>(f_, dev_);
    return 0;
  }

 private:
  std::shared_ptr<FakeUsb> f_;
  int dev_;
  FakeDeviceSpec s_;
};

class FakeBackend final : public usb::Backend {
 public:
  explicit FakeBackend(std::shared_ptr<FakeUsb> f) : f_(std::move(f)) {}
  void set_log(usb::LogCallback cb, usb::LogLevel) override {
    if (cb) cb(usb::LogLevel::Debug, "fake backend ready \n");
  }
  int handle_events(std::chrono::milliseconds timeout) override {
    std::deque<FakeUsb::Transfer*> ready;
    {
      // The queue is emptied under the lock but the callbacks run after it is released: a callback
      // may submit or cancel, and both lock the same mutex. Completions queued meanwhile wait for
      // the next call. When the timeout passes with nothing queued, no callback runs and the
      // result is still 0.
      std::unique_lock lk(f_->mu);
      f_->changed.wait_for(lk, timeout, [&] { return !f_->done.empty(); });
      ready.swap(f_->done);
    }
    for (auto* t : ready) {
      // The callback may free the transfer.
      auto cb = t->callback;
      if (cb) cb(*t);
    }
    return 0;
  }
  int device_list(std::vector<std::shared_ptr<usb::Device>>& out) override {
    std::lock_guard lk(f_->mu);
    if (f_->list_rc) return f_->list_rc;
    out.clear();
    for (auto& [id, d] : f_->devices) {
      // Unplugged devices are left out of the list but stay in the table, so their calls and
      // counters can still be read.
      if (d->plugged) out.push_back(std::make_shared<FakeDevice>(f_, id, d->spec));
    }
    return 0;
  }

 private:
  std::shared_ptr<FakeUsb> f_;
};

}  // namespace

FakeDeviceSpec vendor_device(uint8_t bus, std::vector<uint8_t> ports, bool echo) {
  FakeDeviceSpec s;
  s.bus = bus;
  s.ports = std::move(ports);
  s.desc.idVendor = 0x1209;
  s.desc.idProduct = 0x0001;
  s.desc.bcdDevice = 0x0102;
  s.desc.iManufacturer = 1;
  s.desc.iProduct = 2;
  s.desc.iSerialNumber = 3;
  s.strings = {{1, "Mavu Test"}, {2, "Echo Device"}, {3, "E-0001"}};
  // The echo code feeds only 0x81 of the two IN endpoints; a transfer on 0x82 stays pending until
  // something else ends it.
  usb::AltSetting alt{0, 0, 0xFF, 0, 0, {{0x01, 2}, {0x81, 2}, {0x82, 3}}};
  s.config = usb::ConfigDescriptor{1, {usb::Interface{{alt}}}};
  s.echo = echo;
  return s;
}

std::shared_ptr<FakeUsb> FakeUsb::make() { return std::shared_ptr<FakeUsb>(new FakeUsb()); }

// shared_from_this needs an object already owned by a shared_ptr, which is what make() provides.
std::shared_ptr<usb::Backend> FakeUsb::backend() { return std::make_shared<FakeBackend>(shared_from_this()); }

// Ids start at 1 and are not reused, so an id keeps naming the same device after an unplug.
int FakeUsb::add(FakeDeviceSpec spec) {
  std::lock_guard lk(mu);
  auto d = std::make_shared<Dev>();
  d->id = next_device++;
  d->spec = std::move(spec);
  devices[d->id] = d;
  return d->id;
}

void FakeUsb::unplug(int device) {
  std::lock_guard lk(mu);
  devices.at(device)->plugged = false;
  // Collected first, since finish() removes entries from `live`.
  std::vector<Transfer*> mine;
  for (auto& [id, t] : live) {
    if (t->device == device) mine.push_back(t);
  }
  for (auto* t : mine) finish(t, usb::TransferStatus::NoDevice, {}, 0);
}

void FakeUsb::set_list_rc(int rc) {
  std::lock_guard lk(mu);
  list_rc = rc;
}

void FakeUsb::set_cancel_siblings(bool on) {
  std::lock_guard lk(mu);
  cancel_siblings = on;
}

void FakeUsb::set_alloc_fails(bool on) {
  std::lock_guard lk(mu);
  alloc_fails = on;
}

void FakeUsb::set_cancel_ignored(bool on) {
  std::lock_guard lk(mu);
  cancel_ignored = on;
}

void FakeUsb::record(int device, std::string call) { devices.at(device)->calls.push_back(std::move(call)); }

// Ends a transfer and queues it for handle_events. Data is copied only for IN transfers and is cut
// to the room in the buffer. For a control IN buffer of 72 bytes and 18 bytes of data, room is 64,
// the data lands at offsets 8 to 25 and the length reported is 18. An OUT transfer without
// `actual` reports its whole room as sent.
void FakeUsb::finish(Transfer* t, usb::TransferStatus status, const std::vector<uint8_t>& data, std::optional<int> actual) {
  live.erase(t->id);
  t->is_pending = false;
  const std::size_t off = t->type == usb::TransferType::Control ? 8 : 0;
  // Control transfers also carry their direction in the top bit of the first setup byte, so the
  // endpoint number alone does not settle it.
  const bool in = (t->endpoint & 0x80) != 0 || (t->type == usb::TransferType::Control && (t->buffer[0] & 0x80));
  std::size_t room = t->buffer.size() > off ? t->buffer.size() - off : 0;
  std::size_t n = std::min(room, data.size());
  if (in) std::copy_n(data.begin(), n, t->buffer.begin() + static_cast<std::ptrdiff_t>(off));
  t->status = status;
  t->actual_length = actual ? *actual : (in ? static_cast<int>(n) : static_cast<int>(room));
  done.push_back(t);
  changed.notify_all();
}

// Answers what it can in two passes over the device's pending transfers: control and bulk OUT
// first, then bulk IN. The order lets an IN transfer that was already waiting receive the data of
// an OUT transfer submitted just now.
void FakeUsb::run_echo(int device) {
  auto& d = *devices.at(device);
  std::vector<Transfer*> mine;
  for (auto& [id, t] : live) {
    if (t->device == device) mine.push_back(t);
  }
  for (auto* t : mine) {
    if (t->type == usb::TransferType::Control) {
      uint8_t rt = t->buffer[0], req = t->buffer[1];
      // The length in a setup packet is little-endian: bytes 0x12 0x01 give 274.
      uint16_t len = static_cast<uint16_t>(t->buffer[6] | (t->buffer[7] << 8));
      // Only vendor request 1 is known: 0x40 stores the data, 0xC0 returns what was last stored.
      // Other requests stall.
      if (rt == 0x40 && req == 1) {
        d.echo_control.assign(t->buffer.begin() + 8, t->buffer.begin() + 8 + len);
        finish(t, usb::TransferStatus::Completed, {}, len);
      } else if (rt == 0xC0 && req == 1) {
        finish(t, usb::TransferStatus::Completed, d.echo_control, std::nullopt);
      } else {
        finish(t, usb::TransferStatus::Stall, {}, 0);
      }
    } else if ((t->endpoint & 0x80) == 0) {
      d.echo_bulk.insert(d.echo_bulk.end(), t->buffer.begin(), t->buffer.end());
      finish(t, usb::TransferStatus::Completed, {}, static_cast<int>(t->buffer.size()));
    }
  }
  // Walks a copy of the map because finish() erases from the original. With 100 bytes stored and
  // two 64-byte IN transfers waiting, the older one gets 64 and the next 36; a third would stay
  // pending.
  for (auto& [id, t] : std::map<uint64_t, Transfer*>(live)) {
    if (t->device != device || t->type == usb::TransferType::Control || !(t->endpoint & 0x80)) continue;
    if (d.echo_bulk.empty() || t->endpoint != 0x81) continue;
    std::size_t n = std::min(t->buffer.size(), d.echo_bulk.size());
    std::vector<uint8_t> data(d.echo_bulk.begin(), d.echo_bulk.begin() + static_cast<std::ptrdiff_t>(n));
    d.echo_bulk.erase(d.echo_bulk.begin(), d.echo_bulk.begin() + static_cast<std::ptrdiff_t>(n));
    finish(t, usb::TransferStatus::Completed, data, std::nullopt);
  }
}

// Returns copies, so the result stays valid after the transfers end. A control buffer includes its
// 8 setup bytes.
std::vector<PendingTransfer> FakeUsb::pending(int device) const {
  std::lock_guard lk(mu);
  std::vector<PendingTransfer> out;
  for (auto& [id, t] : live) {
    if (t->device == device) {
      out.push_back({id, device, t->endpoint, t->type, {t->buffer.begin(), t->buffer.end()}, t->short_not_ok});
    }
  }
  return out;
}

bool FakeUsb::wait_pending(int device, std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lk(mu);
  // Waits for exactly n pending transfers, not at least n; submit and finish both wake it.
  return changed.wait_for(lk, limit, [&] {
    std::size_t c = 0;
    for (auto& [id, t] : live) c += t->device == device;
    return c == n;
  });
}

void FakeUsb::complete(uint64_t id, usb::TransferStatus status, std::vector<uint8_t> data, std::optional<int> actual) {
  std::lock_guard lk(mu);
  auto it = live.find(id);
  // An id that has already ended or was never given out is ignored.
  if (it == live.end()) return;
  finish(it->second, status, data, actual);
}

std::vector<std::string> FakeUsb::calls(int device) const {
  std::lock_guard lk(mu);
  return devices.at(device)->calls;
}

std::size_t FakeUsb::submits(int device) const {
  std::lock_guard lk(mu);
  return devices.at(device)->submits;
}

std::size_t FakeUsb::opens(int device) const {
  std::lock_guard lk(mu);
  return devices.at(device)->opens;
}

bool FakeUsb::wait_calls(int device, const std::string& call, std::chrono::milliseconds limit) const {
  std::unique_lock lk(mu);
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto& c = devices.at(device)->calls;
    if (std::find(c.begin(), c.end(), call) != c.end()) return true;
    // record() does not signal `changed`, so the wait is cut into steps of at most 20 ms and the
    // list is searched again after each. The call gives up only once the full limit has passed.
    if (changed.wait_until(lk, std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= end) {
      return false;
    }
  }
}

// Builds the devices from a JSON script, starting each from vendor_device, so keys left out keep
// usable defaults; echo is on unless the script turns it off.
std::shared_ptr<FakeUsb> FakeUsb::from_json(const std::string& text) {
  auto j = mavu_base::json::Json::parse(text);
  auto f = make();
  for (const auto& d : j.at("devices")) {
    FakeDeviceSpec s = vendor_device(d.value("bus", 1), d.value("ports", std::vector<uint8_t>{1}), d.value("echo", true));
    s.address = d.value("address", 2);
    s.speed = d.value("speed", 3);
    s.desc.idVendor = d.value("vid", 0x1209);
    s.desc.idProduct = d.value("pid", 1);
    s.desc.bDeviceClass = d.value("class", 0);
    if (d.contains("interface_class")) s.config->interfaces[0].alts[0].cls = d["interface_class"];
    // String 2 is the one iProduct points to.
    if (d.contains("product")) s.strings[2] = d["product"];
    f->add(std::move(s));
  }
  return f;
}

}  // namespace mavu_testing::usbd

// The libusb 1.0 backend of the USB face. On Linux libusb detaches kernel
// drivers per interface; the session asks for each interface in turn.
#include <libusb-1.0/libusb.h>

#include <map>
#include <mutex>

#include "mavu_base/utf8.hpp"
#include "mavu_usbd/usb_backend.hpp"

namespace mavu_usbd::usb {
namespace {

// Owns the libusb context. Devices, handles and transfers share it, so libusb_exit runs only after
// the last of them has let go.
class Context {
 public:
  explicit Context(libusb_context* ctx) : ctx(ctx) {}
  ~Context() { libusb_exit(ctx); }
  libusb_context* ctx;
};

std::mutex g_log_mu;
// Allocated once and not freed, so messages logged during process shutdown still find a valid map.
// Access needs g_log_mu.
std::map<libusb_context*, LogCallback>& log_callbacks() {
  static auto* m = new std::map<libusb_context*, LogCallback>;
  return *m;
}

void log_trampoline(libusb_context* ctx, enum libusb_log_level level, const char* str) {
  LogCallback cb;
  {
    std::lock_guard lk(g_log_mu);
    auto it = log_callbacks().find(ctx);
    if (it == log_callbacks().end()) return;
    // Copied so that the callback runs without the lock and may itself call set_log(). Messages
    // for a context with no entry are dropped.
    cb = it->second;
  }
  if (cb) cb(static_cast<LogLevel>(level), str ? str : "");
}

// Wraps one libusb transfer. It keeps the context alive but only borrows the device handle, so it
// must not be submitted after that handle is closed. It must also not be destroyed while in
// flight, because libusb forbids freeing an active transfer.
class LibusbTransfer final : public Transfer {
 public:
  LibusbTransfer(std::shared_ptr<Context> ctx, libusb_device_handle* h, libusb_transfer* t)
      : ctx_(std::move(ctx)), handle_(h), t_(t) {}
  ~LibusbTransfer() override { libusb_free_transfer(t_); }

  // Fills in every field again, so the same object can be submitted repeatedly with new settings.
  // The buffer is lent to libusb by address and must not be resized before the callback runs.
  int submit() override {
    t_->dev_handle = handle_;
    t_->endpoint = endpoint;
    t_->type = static_cast<unsigned char>(type);
    // Zero means no time-out: the transfer stays pending until it completes, fails or is
    // cancelled.
    t_->timeout = 0;
    t_->buffer = buffer.data();
    t_->length = static_cast<int>(buffer.size());
    t_->flags = short_not_ok ? LIBUSB_TRANSFER_SHORT_NOT_OK : 0;
    t_->num_iso_packets = 0;
    t_->callback = &LibusbTransfer::done;
    t_->user_data = this;
    return libusb_submit_transfer(t_);
  }
  // Only requests the cancellation. The transfer is finished when done() runs, and its buffer
  // stays in use until then.
  int cancel() override { return libusb_cancel_transfer(t_); }

 private:
  // Runs on a thread that is handling libusb events. Status and length are stored first so that
  // the callback can read them from the transfer.
  static void LIBUSB_CALL done(libusb_transfer* t) {
    auto* self = static_cast<LibusbTransfer*>(t->user_data);
    self->status = static_cast<TransferStatus>(t->status);
    self->actual_length = t->actual_length;
    // The callback may free the transfer: nothing of `self` after it.
    auto cb = self->callback;
    if (cb) cb(*self);
  }
  std::shared_ptr<Context> ctx_;
  libusb_device_handle* handle_;
  libusb_transfer* t_;
};

// Closes the device handle in its destructor body, before the context reference is released, as
// libusb_exit must come after the close.
class LibusbHandle final : public Handle {
 public:
  LibusbHandle(std::shared_ptr<Context> ctx, libusb_device_handle* h) : ctx_(std::move(ctx)), h_(h) {}
  ~LibusbHandle() override { libusb_close(h_); }

  // Returns 0 or a libusb error code. A time-out of 0 ms would mean waiting without limit.
  int string_languages(std::vector<uint16_t>& out, std::chrono::milliseconds timeout) override {
    unsigned char buf[255];
    // A control transfer of our own: libusb's string helpers fix their own time-out.
    int n = libusb_control_transfer(h_, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                    LIBUSB_DT_STRING << 8, 0, buf, sizeof buf, static_cast<unsigned>(timeout.count()));
    if (n < 0) return n;
    if (n < 2 || buf[1] != LIBUSB_DT_STRING) return LIBUSB_ERROR_IO;
    out.clear();
    // Reads up to the smaller of the bytes received and the length the device declares, so a false
    // length cannot lead past the data. The bytes 04 03 09 04 give one language, 0x0409.
    for (int i = 2; i + 1 < std::min<int>(n, buf[0]); i += 2) out.push_back(uint16_t(buf[i] | (buf[i + 1] << 8)));
    return 0;
  }

  int string_descriptor(uint8_t index, uint16_t lang, std::string& out, std::chrono::milliseconds timeout) override {
    unsigned char buf[255];
    int n = libusb_control_transfer(h_, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                    static_cast<uint16_t>((LIBUSB_DT_STRING << 8) | index), lang, buf, sizeof buf,
                                    static_cast<unsigned>(timeout.count()));
    if (n < 0) return n;
    if (n < 2 || buf[1] != LIBUSB_DT_STRING) return LIBUSB_ERROR_IO;
    out.clear();
    int end = std::min<int>(n, buf[0]);
    // Two bytes form one UTF-16 unit, low byte first: 06 03 41 00 42 00 gives "AB". An odd last
    // byte is ignored.
    for (int i = 2; i + 1 < end; i += 2) {
      char32_t cp = char32_t(buf[i] | (buf[i + 1] << 8));
      // Halves are replaced one by one, so a character outside the basic plane becomes two
      // replacement characters.
      if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // no surrogate pairs in practice
      mavu_base::utf8::append(out, cp);
    }
    return 0;
  }

  int detach_kernel_driver(int i) override { return libusb_detach_kernel_driver(h_, i); }
  int attach_kernel_driver(int i) override { return libusb_attach_kernel_driver(h_, i); }
  int claim_interface(int i) override { return libusb_claim_interface(h_, i); }
  int release_interface(int i) override { return libusb_release_interface(h_, i); }
  int get_configuration(int& v) override { return libusb_get_configuration(h_, &v); }
  int set_configuration(int v) override { return libusb_set_configuration(h_, v); }
  int set_interface_alt_setting(int i, int a) override { return libusb_set_interface_alt_setting(h_, i, a); }
  int clear_halt(uint8_t ep) override { return libusb_clear_halt(h_, ep); }
  int reset_device() override { return libusb_reset_device(h_); }
  std::unique_ptr<Transfer> alloc_transfer() override {
    // Zero isochronous packets, matching the count that submit() sets.
    libusb_transfer* t = libusb_alloc_transfer(0);
    if (!t) return nullptr;
    return std::make_unique<LibusbTransfer>(ctx_, h_, t);
  }

 private:
  std::shared_ptr<Context> ctx_;
  libusb_device_handle* h_;
};

class LibusbDevice final : public Device {
 public:
  // Takes its own reference, so the device outlives the list it came from.
  LibusbDevice(std::shared_ptr<Context> ctx, libusb_device* d) : ctx_(std::move(ctx)), d_(libusb_ref_device(d)) {}
  ~LibusbDevice() override { libusb_unref_device(d_); }

  uint8_t bus_number() const override { return libusb_get_bus_number(d_); }
  // On failure returns the negative code and leaves out empty; otherwise out holds exactly the
  // ports reported.
  int port_numbers(std::vector<uint8_t>& out, std::size_t max) const override {
    out.assign(max, 0);
    int n = libusb_get_port_numbers(d_, out.data(), static_cast<int>(max));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return n;
  }
  uint8_t address() const override { return libusb_get_device_address(d_); }
  int speed() const override { return libusb_get_device_speed(d_); }
  int device_descriptor(DeviceDescriptor& o) const override {
    libusb_device_descriptor d{};
    int r = libusb_get_device_descriptor(d_, &d);
    if (r != 0) return r;
    o = DeviceDescriptor{d.bcdUSB, d.bDeviceClass, d.bDeviceSubClass, d.bDeviceProtocol, d.bMaxPacketSize0,
                         d.idVendor, d.idProduct, d.bcdDevice, d.iManufacturer, d.iProduct, d.iSerialNumber,
                         d.bNumConfigurations};
    return 0;
  }
  // Copies the whole descriptor tree, since libusb's version is freed before returning. An
  // unconfigured device yields an error and o stays untouched.
  int active_config(ConfigDescriptor& o) const override {
    libusb_config_descriptor* c = nullptr;
    int r = libusb_get_active_config_descriptor(d_, &c);
    if (r != 0) return r;
    o = ConfigDescriptor{c->bConfigurationValue, {}};
    for (int i = 0; i < c->bNumInterfaces; ++i) {
      Interface itf;
      const libusb_interface& li = c->interface[i];
      for (int a = 0; a < li.num_altsetting; ++a) {
        const libusb_interface_descriptor& id = li.altsetting[a];
        AltSetting alt{id.bInterfaceNumber, id.bAlternateSetting, id.bInterfaceClass, id.bInterfaceSubClass,
                       id.bInterfaceProtocol, {}};
        for (int e = 0; e < id.bNumEndpoints; ++e) {
          alt.endpoints.push_back(Endpoint{id.endpoint[e].bEndpointAddress, id.endpoint[e].bmAttributes});
        }
        itf.alts.push_back(std::move(alt));
      }
      o.interfaces.push_back(std::move(itf));
    }
    libusb_free_config_descriptor(c);
    return 0;
  }
  // On failure out is left as it was. The new handle shares the context, so it may outlive this
  // device object.
  int open(std::unique_ptr<Handle>& out) override {
    libusb_device_handle* h = nullptr;
    int r = libusb_open(d_, &h);
    if (r != 0) return r;
    out = std::make_unique<LibusbHandle>(ctx_, h);
    return 0;
  }

 private:
  std::shared_ptr<Context> ctx_;
  libusb_device* d_;
};

class LibusbBackend final : public Backend {
 public:
  explicit LibusbBackend(std::shared_ptr<Context> ctx) : ctx_(std::move(ctx)) {}
  ~LibusbBackend() override {
    std::lock_guard lk(g_log_mu);
    // Removed before the context reference goes, so messages from libusb_exit are dropped and a
    // later context at the same address does not inherit this callback.
    log_callbacks().erase(ctx_->ctx);
  }
  void set_log(LogCallback cb, LogLevel level) override {
    {
      std::lock_guard lk(g_log_mu);
      // Stored before the trampoline is installed, so the first message already finds it.
      log_callbacks()[ctx_->ctx] = std::move(cb);
    }
    libusb_set_log_cb(ctx_->ctx, &log_trampoline, LIBUSB_LOG_CB_CONTEXT);
    libusb_set_option(ctx_->ctx, LIBUSB_OPTION_LOG_LEVEL, static_cast<int>(level));
  }
  int handle_events(std::chrono::milliseconds timeout) override {
    timeval tv{};
    // Splits the time because tv_usec has to stay below one million: 1500 ms becomes 1 s and
    // 500000 us.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    return libusb_handle_events_timeout_completed(ctx_->ctx, &tv, nullptr);
  }
  int device_list(std::vector<std::shared_ptr<Device>>& out) override {
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(ctx_->ctx, &list);
    if (n < 0) return static_cast<int>(n);
    out.clear();
    for (ssize_t i = 0; i < n; ++i) out.push_back(std::make_shared<LibusbDevice>(ctx_, list[i]));
    // The 1 drops the list's own references. The wrappers made above already hold theirs, so the
    // devices stay valid.
    libusb_free_device_list(list, 1);
    return 0;
  }

 private:
  std::shared_ptr<Context> ctx_;
};

}  // namespace

std::string_view error_name(int code) { return libusb_error_name(code); }

// On failure returns null and leaves the libusb error in rc; on success rc is 0 and the backend
// owns the context.
std::shared_ptr<Backend> create(int& rc) {
  libusb_context* ctx = nullptr;
  rc = libusb_init(&ctx);
  if (rc != 0) return nullptr;
  return std::make_shared<LibusbBackend>(std::make_shared<Context>(ctx));
}

}  // namespace mavu_usbd::usb

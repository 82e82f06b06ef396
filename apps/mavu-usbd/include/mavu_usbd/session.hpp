#pragma once
// One imported device: opening unmounts its disks, captures it from the
// system and claims its interfaces; every submit becomes one asynchronous
// transfer whose completion (on the USB event thread) is encoded and queued
// for the writer thread; a few standard control requests are carried out
// locally; unlinks cancel; closing cancels what is left, waits a bounded time
// and gives the device back.
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mavu_usbd/context.hpp"
#include "mavu_usbd/usb_backend.hpp"
#include "mavu_usbip/conn.hpp"
#include "mavu_usbip/usbip.hpp"

namespace mavu_usbd::session {

// At most this many transfers are in flight per device; the reader waits beyond.
inline constexpr std::size_t MAX_IN_FLIGHT = 1024;
// The buffers of the transfers in flight per device hold at most this many
// bytes: a 48-byte request may ask for a 16 MiB IN buffer.
inline constexpr std::size_t MAX_PENDING_BYTES = 64u << 20;
// Any single transfer fits, so a lone request never waits for ever.
static_assert(MAX_PENDING_BYTES >= static_cast<std::size_t>(mavu_usbip::MAX_TRANSFER) + 8 + 0xFFFF);

// The reply channel: unbounded, in sending order; closed when the sending side goes.
class Replies {
 public:
  void send(std::vector<uint8_t> msg);
  void close();
  // Blocks; none once closed and drained.
  std::optional<std::vector<uint8_t>> recv();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::vector<uint8_t>> q_;
  bool closed_ = false;
};

struct Entry {
  bool unlinked = false;
  uint32_t unlink_seqnum = 0;
  usb::Transfer* transfer = nullptr;
};
using Pending = std::map<uint32_t, Entry>;

struct Shared {
  std::shared_ptr<Replies> tx;
  mavu_usbip::conn::Conn conn;  // the client, duplicated
  // Ends the connection once the writer has written what is queued before.
  std::string busid;
  std::mutex mu;
  Pending pending;
  bool closing = false;
  std::size_t pending_bytes = 0;  // the buffers of the transfers in flight
  std::condition_variable changed;  // the table shrank (emptied, or room for one more)
  // The reader waits for room on this pipe and on the client's socket at
  // once, so that a client that hangs up meanwhile is noticed.
  int wake_rd = -1, wake_wr = -1;
  bool reader_waiting = false;  // under mu
  void send(std::vector<uint8_t> msg) { tx->send(std::move(msg)); }
  void shutdown_client();
  void wake_reader();  // mu held
  ~Shared();
};

struct Urb {
  std::shared_ptr<Shared> shared;
  std::unique_ptr<usb::Transfer> transfer;
  uint32_t seqnum = 0;
  uint32_t devid = 0;
  bool in = false;
  bool control = false;
  bool short_not_ok = false;
};

// USB/IP statuses (negative Linux errno values).
int32_t status_of_transfer(usb::TransferStatus s);
int32_t status_of_error(int libusb_code);

class Session {
 public:
  using Opened = std::pair<std::unique_ptr<Session>, std::shared_ptr<Replies>>;
  // Throws disks::InUse, "capture: {}", "claim: {}", or the library's error.
  static Opened open(std::shared_ptr<usb::Device> device, const std::string& busid,
                     const mavu_usbip::conn::Conn& client, const Context& ctx);
  ~Session();

  // Throws when the connection ends while the request waits for room.
  void submit(const mavu_usbip::CmdSubmit& req);
  void unlink(const mavu_usbip::Header& header, uint32_t unlink_seqnum);
  static void close(std::unique_ptr<Session> session);
  int claim_all();

  std::size_t in_flight() const;

 private:
  Session() = default;
  // Until the table has room for a transfer of `bytes`, lock held; false when
  // the connection ended (or the session closes) first.
  bool wait_for_room(std::unique_lock<std::mutex>& lk, std::size_t bytes);
  // An answer of its own for a standard request, or none to pass it on.
  bool special(const mavu_usbip::CmdSubmit& req);
  void release_all();
  void give_back();

  std::unique_ptr<usb::Handle> handle_;
  std::shared_ptr<usb::Device> device_;
  std::string busid_;
  std::shared_ptr<Shared> shared_;
  std::vector<int> claimed_;
  bool captured_ = false;
  std::vector<int> detached_;
  std::map<uint8_t, uint8_t> ep_types_;
  Context ctx_;
};

void on_complete(Urb* urb);
void write_loop(mavu_usbip::conn::Conn conn, std::shared_ptr<Replies> rx);

}  // namespace mavu_usbd::session

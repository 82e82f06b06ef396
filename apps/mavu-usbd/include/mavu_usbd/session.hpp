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

// The device's budget: a request holds its place from the moment the reader
// takes it until its answer has been written to the client, in flight on the
// device and then queued for the writer. At most this many places per device;
// the reader waits beyond, and so stops reading a client that does not read.
inline constexpr std::size_t MAX_IN_FLIGHT = 1024;
// The buffers of the transfers in flight and the answers not yet written hold
// at most this many bytes per device: a 48-byte request may ask for a 16 MiB
// IN buffer.
inline constexpr std::size_t MAX_PENDING_BYTES = 64u << 20;
// Any single transfer fits, so a lone request never waits for ever.
static_assert(MAX_PENDING_BYTES >= static_cast<std::size_t>(mavu_usbip::MAX_TRANSFER) + 8 + 0xFFFF);

// The reply channel: in sending order; closed when the sending side goes.
// What it holds counts against the device's budget until the writer reports
// it written; every change of that count wakes a reader that waits for room.
class Replies {
 public:
  Replies();
  ~Replies();
  Replies(const Replies&) = delete;
  Replies& operator=(const Replies&) = delete;

  // An empty message asks the writer to end the connection; it holds nothing.
  void send(std::vector<uint8_t> msg);
  void close();
  // Blocks; none once closed and drained.
  std::optional<std::vector<uint8_t>> recv();
  // The writer has written a message of `size` bytes that recv gave it.
  void written(std::size_t size);

  struct Held {
    std::size_t count = 0;  // messages queued or being written
    std::size_t bytes = 0;
  };
  Held held() const;
  // The reader's side of a wait for room: `waiting` says whether a change
  // should wake it through wake_fd().
  void set_waiting(bool waiting);
  int wake_fd() const { return wake_rd_; }
  void drain_wakes();

 private:
  void wake();  // mu_ held
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::vector<uint8_t>> q_;
  bool closed_ = false;
  Held held_;
  bool waiting_ = false;
  int wake_rd_ = -1, wake_wr_ = -1;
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
  std::string busid;
  std::mutex mu;
  Pending pending;
  bool closing = false;
  std::size_t pending_bytes = 0;  // the buffers of the transfers in flight
  std::condition_variable changed;  // the table emptied
  void send(std::vector<uint8_t> msg) { tx->send(std::move(msg)); }
  // Ends the connection once the writer has written what is queued before.
  void shutdown_client();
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
  // What waits for room: a transfer, whose place is counted with the
  // transfers in flight, or an answer given at once, which waits only for the
  // answers not yet written, so that an unlink or a local request still gets
  // past transfers the device holds.
  enum class Room { Transfer, Answer };
  // Until the budget has room for `bytes` more, lock held; false when the
  // connection ended (or the session closes) first.
  bool wait_for_room(std::unique_lock<std::mutex>& lk, std::size_t bytes, Room what);
  // The same for an answer of `bytes` given at once; throws when the
  // connection ended first.
  void await_answer_room(std::size_t bytes);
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

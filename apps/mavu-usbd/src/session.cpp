/*
 * Serves one USB device to one remote client over USB/IP. Session::open() frees the device from
 * the system and claims it, submit() and unlink() turn client requests into transfers, and
 * on_complete() turns their results into replies, which write_loop() sends. The request side and
 * the completions meet in Shared, whose mutex guards the table of pending transfers and their byte
 * count; the reply queue has a lock of its own. When too much is pending or unsent, the request
 * side waits and stops reading. A session must end through close(), which cancels the transfers
 * and gives the device back.
 */
#include "mavu_usbd/session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "mavu_base/log.hpp"
#include "mavu_usbd/disks.hpp"

namespace mavu_usbd::session {

using mavu_usbip::Bytes;
using mavu_usbip::CmdSubmit;
using mavu_usbip::Header;
using mavu_usbip::Pdu;
using mavu_usbip::RetSubmit;
using mavu_usbip::RetUnlink;
using Clock = std::chrono::steady_clock;
constexpr const char* T = "mavu_usbd::session";

// Both pipe ends are non-blocking: wake() writes while holding the lock and must not stall, and
// drain_wakes() reads until nothing is left and must then return.
Replies::Replies() {
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) throw mavu_base::Error(std::string("pipe: ") + std::strerror(errno));
  wake_rd_ = wake[0];
  wake_wr_ = wake[1];
}

Replies::~Replies() {
  ::close(wake_rd_);
  ::close(wake_wr_);
}

// Queues one reply. An empty message is not data but the order to shut the connection down, so it
// is not counted. A counted message stays in held_ until written() is called, which includes the
// time the writer spends sending it. After close() messages are dropped.
void Replies::send(std::vector<uint8_t> msg) {
  std::lock_guard lk(mu_);
  if (closed_) return;
  if (!msg.empty()) {
    held_.count += 1;
    held_.bytes += msg.size();
    // A completion removes its transfer from the pending table and then sends the reply, so the
    // total may have fallen and the waiting reader has to look again.
    wake();
  }
  q_.push_back(std::move(msg));
  cv_.notify_one();
}

void Replies::close() {
  std::lock_guard lk(mu_);
  closed_ = true;
  cv_.notify_all();
}

// Blocks until there is a message or the queue is closed. Messages queued before close() are still
// handed out; nullopt comes after the last of them, so the writer loses no reply.
std::optional<std::vector<uint8_t>> Replies::recv() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return !q_.empty() || closed_; });
  if (q_.empty()) return std::nullopt;
  auto m = std::move(q_.front());
  q_.pop_front();
  return m;
}

// The size must be that of the message given to send(). Both counters are unsigned, and the
// minimum keeps them from wrapping below zero.
void Replies::written(std::size_t size) {
  std::lock_guard lk(mu_);
  held_.count -= std::min<std::size_t>(held_.count, 1);
  held_.bytes -= std::min(held_.bytes, size);
  wake();
}

Replies::Held Replies::held() const {
  std::lock_guard lk(mu_);
  return held_;
}

void Replies::set_waiting(bool waiting) {
  std::lock_guard lk(mu_);
  waiting_ = waiting;
}

// Called with mu_ held, which also guards waiting_. Nothing is written while no one waits, so the
// pipe does not fill up in normal running.
void Replies::wake() {
  if (!waiting_) return;
  const uint8_t b = 1;
  // A full pipe already wakes the reader.
  (void)!::write(wake_wr_, &b, 1);
}

void Replies::drain_wakes() {
  uint8_t drain[64];
  while (::read(wake_rd_, drain, sizeof drain) > 0) {
  }
}

void Shared::shutdown_client() {
  // Through the writer, behind the replies already queued: shutting the socket
  // down here could lose the reply that says the device is gone.
  tx->send({});
}

// Each Urb holds a reference to Shared, so this does not run while a completion is outstanding.
// Closing the queue lets write_loop() send what is left and end.
Shared::~Shared() { tx->close(); }

// USB/IP carries Linux errno values, so they are written as numbers and do not depend on the
// host's own errno table. A stall is -32 (EPIPE), and a vanished device is -108 (ESHUTDOWN).
int32_t status_of_transfer(usb::TransferStatus s) {
  switch (s) {
    case usb::TransferStatus::Completed: return 0;
    case usb::TransferStatus::Error: return -71;
    case usb::TransferStatus::TimedOut: return -110;
    case usb::TransferStatus::Cancelled: return -104;
    case usb::TransferStatus::Stall: return -32;
    case usb::TransferStatus::NoDevice: return -108;
    case usb::TransferStatus::Overflow: return -75;
  }
  return -71;
}

// The same kind of mapping for the library's return codes, used when a call fails before a
// transfer exists. Codes without an entry become -71 (EPROTO), a general protocol error.
int32_t status_of_error(int code) {
  switch (code) {
    case usb::rc::INVALID_PARAM: return -22;
    case usb::rc::NO_DEVICE: return -108;
    case usb::rc::NOT_FOUND: return -19;
    case usb::rc::TIMEOUT: return -110;
    case usb::rc::OVERFLOW: return -75;
    case usb::rc::PIPE: return -32;
    case usb::rc::NO_MEM: return -12;
    default: return -71;
  }
}

namespace {

Bytes ret_submit(uint32_t seq, uint32_t devid, uint32_t dir, int32_t status, int32_t actual, Bytes data = {}) {
  RetSubmit r;
  r.header = Header{mavu_usbip::RET_SUBMIT, seq, devid, dir, 0};
  r.status = status;
  r.actual_length = actual;
  r.data = std::move(data);
  return Pdu{std::move(r)}.encode();
}

Bytes ret_unlink(uint32_t seq, uint32_t devid, int32_t status) {
  return Pdu{RetUnlink{Header{mavu_usbip::RET_UNLINK, seq, devid, 0, 0}, status}}.encode();
}

std::string hex_bytes(const uint8_t* p, std::size_t n) {
  std::string s;
  char b[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

std::string lib_error(int code) { return std::string(usb::error_name(code)); }

// The reader's end while it waited for room.
mavu_usbip::IoError busy_end() {
  return mavu_usbip::IoError(mavu_usbip::IoError::Kind::Eof, 0, "connection ended while the device was busy");
}

}  // namespace

// Takes the device from the system and returns the session with the queue that write_loop() must
// serve. Disks are unmounted before the device is opened, so a volume in use ends the attempt with
// InUse before any driver is touched. Without root, unmounting, detaching drivers and the later
// disk check are all skipped.
Session::Opened Session::open(std::shared_ptr<usb::Device> device, const std::string& busid,
                              const mavu_usbip::conn::Conn& client, const Context& ctx) {
  if (ctx.root_user) disks::unmount(ctx, busid);
  std::unique_ptr<usb::Handle> handle;
  int r = device->open(handle);
  if (r != 0) throw mavu_base::Error(lib_error(r));

  std::unique_ptr<Session> s(new Session());
  s->ctx_ = ctx;
  s->device_ = device;
  s->busid_ = busid;
  s->handle_ = std::move(handle);
  if (!ctx.root_user) {
    MAVU_WARN(T, "not root: no capture, claiming only works for driverless devices", {{"busid", busid}});
  } else {
    // libusb on Linux detaches per interface: every interface's driver goes.
    usb::ConfigDescriptor c;
    if (device->active_config(c) == 0) {
      for (const auto& itf : c.interfaces) {
        if (itf.alts.empty()) continue;
        int n = itf.alts.front().interface_number;
        int d = s->handle_->detach_kernel_driver(n);
        if (d == 0) {
          // Only interfaces that had a driver are noted, so give_back() attaches no more than was
          // detached. NOT_FOUND means that no driver was bound, which is no failure.
          s->detached_.push_back(n);
        } else if (d != usb::rc::NOT_FOUND) {
          // close() cannot clean up here because shared_ is not set yet, so the drivers detached
          // so far are attached again by hand.
          for (int back : s->detached_) s->handle_->attach_kernel_driver(back);
          throw mavu_base::Error("capture: " + lib_error(d));
        }
      }
    }
    s->captured_ = true;
  }

  auto tx = std::make_shared<Replies>();
  auto shared = std::make_shared<Shared>();
  shared->tx = tx;
  shared->conn = client.try_clone();
  shared->busid = busid;
  s->shared_ = shared;

  const auto start = Clock::now();
  uint32_t tries = 0;
  for (;;) {
    ++tries;
    int c = s->claim_all();
    if (c == 0) break;
    // Checked after a failed attempt, so at least one claim is made even with a limit of zero.
    if (Clock::now() - start >= ctx.timings.claim_give_up) {
      MAVU_WARN(T, "claim failed: " + lib_error(c), {{"busid", busid}, {"tries", tries}});
      close(std::move(s));
      throw mavu_base::Error("claim: " + lib_error(c));
    }
    MAVU_DEBUG(T, "claim: " + lib_error(c) + "; retrying", {{"busid", busid}, {"tries", tries}});
    // claim_all() may have claimed some interfaces before it failed. Releasing them makes the next
    // attempt start from nothing and keeps claimed_ free of duplicates.
    s->release_all();
    std::this_thread::sleep_for(ctx.timings.claim_retry);
  }
  if (s->captured_) {
    for (;;) {
      if (disks::disks(ctx, busid).empty()) break;
      // The time runs from before the first claim, so a slow claim uses up part of this limit too.
      if (Clock::now() - start > ctx.timings.disks_give_up) {
        auto names = disks::disks(ctx, busid);
        std::string joined;
        for (const auto& n : names) joined += (joined.empty() ? "" : ", ") + n;
        MAVU_WARN(T, "macOS kept the disk after the capture: refused", {{"busid", busid}, {"disks", joined}});
        close(std::move(s));
        throw disks::InUse(joined);
      }
      std::this_thread::sleep_for(ctx.timings.disks_poll);
    }
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  MAVU_INFO(T, "device captured", {{"busid", busid}, {"tries", tries}, {"ms", ms}, {"captured", s->captured_}});
  return {std::move(s), tx};
}

Session::~Session() = default;

// Claims the interfaces of the active configuration and notes the type of their endpoints for
// submit(). A device without an active configuration has nothing to claim and counts as success.
// On failure the interfaces claimed so far stay in claimed_, and the caller must release them.
int Session::claim_all() {
  ep_types_.clear();
  usb::ConfigDescriptor c;
  if (device_->active_config(c) != 0) return 0;
  for (const auto& itf : c.interfaces) {
    if (itf.alts.empty()) continue;
    int n = itf.alts.front().interface_number;
    int r = handle_->claim_interface(n);
    if (r != 0) return r;
    claimed_.push_back(n);
    for (const auto& alt : itf.alts) {
      // The low two bits of the attributes give the type: 0 control, 1 isochronous, 2 bulk, 3
      // interrupt. All alternate settings are entered; if two use the same address, the later one
      // wins.
      for (const auto& ep : alt.endpoints) ep_types_[ep.address] = ep.attributes & 3;
    }
  }
  return 0;
}

void Session::release_all() {
  for (int n : claimed_) handle_->release_interface(n);
  claimed_.clear();
}

void Session::give_back() {
  for (int n : detached_) {
    int r = handle_->attach_kernel_driver(n);
    if (r != 0) MAVU_WARN(T, "release capture: " + lib_error(r), {{"busid", busid_}});
  }
  detached_.clear();
}

std::size_t Session::in_flight() const {
  std::lock_guard lk(shared_->mu);
  return shared_->pending.size();
}

// Handles the control requests that change state which the library or the kernel also tracks. They
// go through the handle's own calls, because a raw transfer would change the device behind their
// back. Returns true if the request was answered here, and false if submit() must forward it.
bool Session::special(const CmdSubmit& req) {
  const auto s = mavu_usbip::Setup::of(req.setup);
  const uint32_t seq = req.header.seqnum;
  int r = 0;
  auto setup_hex = hex_bytes(req.setup.data(), 8);
  // Requests 1 and 3 clear and set a feature; 48 to 50 are the USB 3 device features for link
  // power. r stays 0, so the client is told that it worked.
  if (s.request_type == 0x00 && (s.request == 1 || s.request == 3) &&
      (s.value == 48 || s.value == 49 || s.value == 50)) {
    MAVU_DEBUG(T, "link power feature not forwarded",
               {{"busid", busid_}, {"feature", s.value}, {"set", s.request == 3}});
  } else if (s.request_type == 0x00 && s.request == 9) {
    MAVU_INFO(T, "set configuration", {{"busid", busid_}, {"config", s.value}});
    int active = -1;
    // Setting the active configuration again would reset the device's interfaces, so it is skipped
    // while they are claimed. With nothing claimed the full path runs, so that the claims are
    // made.
    if (handle_->get_configuration(active) == 0 && active == (s.value & 0xFF) && !claimed_.empty()) {
      // already so
    } else {
      // The kernel refuses a new configuration while interfaces are claimed. They are claimed
      // afresh afterwards, because the new configuration has its own interfaces and endpoint
      // types.
      release_all();
      r = handle_->set_configuration(s.value);
      if (r == 0) r = claim_all();
    }
  } else if (s.request_type == 0x01 && s.request == 11) {
    MAVU_DEBUG(T, "set interface", {{"busid", busid_}, {"iface", s.index}, {"alt", s.value}});
    // An interface with a single setting may stall this request under the USB standard, so
    // selecting setting 0 on it is answered as done without asking the device.
    bool only_one = false;
    usb::ConfigDescriptor c;
    if (s.value == 0 && device_->active_config(c) == 0) {
      for (const auto& itf : c.interfaces) {
        if (!itf.alts.empty() && itf.alts.front().interface_number == (s.index & 0xFF)) {
          only_one = itf.alts.size() == 1;
        }
      }
    }
    if (!only_one) r = handle_->set_interface_alt_setting(s.index & 0xFF, s.value);
  } else if (s.request_type == 0x02 && s.request == 1 && s.value == 0) {
    MAVU_DEBUG(T, "clear halt", {{"busid", busid_}, {"ep", s.index & 0xFF}});
    // The library call also resets the host's data toggle, which a bare control transfer would
    // leave out of step with the device.
    r = handle_->clear_halt(static_cast<uint8_t>(s.index & 0xFF));
  } else if (s.request_type == 0x23 && s.request == 3 && s.value == 4) {
    // This is the hub request "set feature, port reset"; it becomes a reset of the one device
    // served here.
    MAVU_INFO(T, "reset", {{"busid", busid_}});
    r = handle_->reset_device();
  } else {
    return false;
  }
  int32_t status = 0;
  if (r != 0) {
    MAVU_WARN(T, "special request failed: " + lib_error(r), {{"busid", busid_}, {"s", setup_hex}});
    status = status_of_error(r);
  }
  shared_->send(ret_submit(seq, req.header.devid, req.header.direction, status, 0));
  return true;
}

// Starts one transfer for a client request. Refusals and failures are answered here; once the
// transfer has started, on_complete() owns the Urb and sends the reply. Throws IoError if the
// connection ends while waiting for room.
void Session::submit(const CmdSubmit& req) {
  const uint32_t seq = req.header.seqnum;
  const int32_t len = std::max(0, req.transfer_buffer_length);
  const bool in = req.header.direction == mavu_usbip::DIR_IN;
  // Builds the endpoint address used as the key in ep_types_: endpoint 1 gives 0x81 for input and
  // 0x01 for output.
  const uint8_t ep = static_cast<uint8_t>((in ? 0x80 : 0) | (req.header.ep & 0x0F));
  uint8_t type = 0;
  if ((ep & 0x0F) != 0) {
    auto it = ep_types_.find(ep);
    // An endpoint that no claimed interface lists is treated as bulk, type 2.
    type = it == ep_types_.end() ? 2 : it->second;
  }
  if (type == 1 || req.number_of_packets > 0) {
    MAVU_DEBUG(T, "isochronous URB refused", {{"busid", busid_}, {"seqnum", seq}, {"ep", ep}});
    // The reply lists every packet again at 16 bytes each, so a request with 8 packets needs 128
    // bytes beyond the header.
    await_answer_room(mavu_usbip::HEADER_SIZE + 16 * req.iso.size());
    RetSubmit r;
    r.header = Header{mavu_usbip::RET_SUBMIT, seq, req.header.devid, req.header.direction, 0};
    r.status = -22;
    r.number_of_packets = std::max(0, req.number_of_packets);
    r.error_count = r.number_of_packets;
    for (const auto& p : req.iso) r.iso.push_back({p.offset, p.length, 0, -22});
    shared_->send(Pdu{std::move(r)}.encode());
    return;
  }
  usb::Buffer buffer;
  const bool control = type == 0;
  if (!control) {
    if (mavu_base::log::enabled(mavu_base::log::Level::trace, T)) {
      MAVU_TRACE(T, "submit",
                 {{"busid", busid_}, {"seqnum", seq}, {"ep", ep}, {"len", len},
                  {"head", hex_bytes(req.data.data(), std::min<std::size_t>(req.data.size(), 16))}});
    }
    // Not zero-filled: the device writes it, and only what it wrote goes back.
    buffer = in ? usb::Buffer(static_cast<std::size_t>(len)) : usb::Buffer(req.data.begin(), req.data.end());
  } else {
    MAVU_TRACE(T, "control", {{"busid", busid_}, {"seqnum", seq}, {"setup", hex_bytes(req.setup.data(), 8)}});
    // A standard request done here is answered at once.
    await_answer_room(mavu_usbip::HEADER_SIZE);
    if (special(req)) return;
    const auto s = mavu_usbip::Setup::of(req.setup);
    // The transfer covers the setup packet and wLength bytes.
    buffer.assign(req.setup.begin(), req.setup.end());
    // Eight bytes of setup packet come first: a wLength of 18 makes a buffer of 26 bytes. Output
    // data beyond wLength is cut off, and missing data stays zero.
    buffer.resize(8 + s.length, 0);
    if (!in) std::copy_n(req.data.begin(), std::min<std::size_t>(req.data.size(), s.length), buffer.begin() + 8);
  }

  auto urb = std::make_unique<Urb>(
      Urb{shared_, nullptr, seq, req.header.devid, in, control, in && (req.transfer_flags & 1) != 0});
  const std::size_t bytes = buffer.size();
  std::unique_lock lk(shared_->mu);
  // Bounded in flight and in answers not yet written, in number and in
  // bytes: the reader waits here, and so stops reading the client.
  if (!wait_for_room(lk, bytes, Room::Transfer)) throw busy_end();
  urb->transfer = handle_->alloc_transfer();
  if (!urb->transfer) {
    lk.unlock();
    shared_->send(ret_submit(seq, req.header.devid, req.header.direction, -12, 0));
    return;
  }
  usb::Transfer& t = *urb->transfer;
  t.endpoint = control ? 0 : ep;
  t.type = control ? usb::TransferType::Control : static_cast<usb::TransferType>(type);
  t.buffer = std::move(buffer);
  t.short_not_ok = urb->short_not_ok;
  t.callback = [u = urb.get()](usb::Transfer&) { on_complete(u); };
  // Entered before submit() and with the mutex held until pending_bytes is updated. A completion
  // on another thread waits for the mutex, so it finds both in place however fast the device is.
  shared_->pending[seq] = Entry{false, 0, &t};
  int r = t.submit();
  if (r == 0) {
    shared_->pending_bytes += bytes;
    (void)urb.release();  // freed by its completion
    return;
  }
  shared_->pending.erase(seq);
  lk.unlock();
  urb.reset();
  MAVU_DEBUG(T, "submit failed", {{"busid", busid_}, {"seqnum", seq}, {"ep", ep}, {"rc", r}});
  shared_->send(ret_submit(seq, req.header.devid, req.header.direction, status_of_error(r), 0));
  // Queued after the reply, so the client still receives the error before the connection goes
  // down.
  if (r == usb::rc::NO_DEVICE) shared_->shutdown_client();
}

// Entered and left with lk held; the lock is released just for the poll, so that completions can
// make room. A Transfer is measured against pending transfers and unsent replies together, an
// Answer against unsent replies alone. Returns false when the session is closing or the connection
// has ended. The reply queue's lock is taken inside Shared's mutex, so queue code must not take
// them the other way round.
bool Session::wait_for_room(std::unique_lock<std::mutex>& lk, std::size_t bytes, Room what) {
  Shared& sh = *shared_;
  Replies& tx = *sh.tx;
  auto room = [&] {
    const Replies::Held held = tx.held();
    std::size_t count = held.count, used = held.bytes;
    if (what == Room::Transfer) {
      count += sh.pending.size();
      used += sh.pending_bytes;
    }
    return count < MAX_IN_FLIGHT && used + bytes <= MAX_PENDING_BYTES;
  };
  // Set before the first look, so that a change after any look writes to the
  // wake pipe the poll below watches.
  tx.set_waiting(true);
  bool ok = true;
  while (ok && !room()) {
    if (sh.closing) {
      ok = false;
      break;
    }
    const int fd = sh.conn.fd();
    lk.unlock();
    // An in-memory connection cannot hang up: only the wake-ups count.
    pollfd p[2] = {{tx.wake_fd(), POLLIN, 0}, {fd, POLLRDHUP, 0}};
    const nfds_t n = fd < 0 ? 1 : 2;
    // No wake-up is lost; the bound is only a safety net.
    int r;
    do {
      r = ::poll(p, n, 250);
    } while (r < 0 && errno == EINTR);
    // Drained before room() looks again: a change made after this point leaves a new byte in the
    // pipe, and the next poll returns at once.
    tx.drain_wakes();
    lk.lock();
    // The peer's hang-up, or our own shutdown of the socket.
    if (r < 0 || (n == 2 && (p[1].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0)) ok = false;
  }
  tx.set_waiting(false);
  return ok;
}

// Waits for room without reserving it. The lock is released on return, so completions may queue
// replies before the caller does.
void Session::await_answer_room(std::size_t bytes) {
  std::unique_lock lk(shared_->mu);
  if (!wait_for_room(lk, bytes, Room::Answer)) throw busy_end();
}

// Cancels a pending transfer on the client's request. If the target is no longer pending, its
// reply is already queued and status 0 says so; otherwise on_complete() sends the unlink reply.
void Session::unlink(const Header& header, uint32_t target) {
  std::unique_lock lk(shared_->mu);
  auto it = shared_->pending.find(target);
  if (it == shared_->pending.end()) {
    // Answered at once. Only this thread adds to the table, so the target
    // is still not there after a wait.
    if (!wait_for_room(lk, mavu_usbip::HEADER_SIZE, Room::Answer)) throw busy_end();
    lk.unlock();
    shared_->send(ret_unlink(header.seqnum, header.devid, 0));
    return;
  }
  if (it->second.unlinked) return;
  // Marked before the cancel, and under the mutex, so that on_complete() sees a cancel the client
  // asked for and does not run the transfer again. A failing cancel is just logged, because the
  // transfer still completes and the reply comes from there.
  it->second.unlinked = true;
  it->second.unlink_seqnum = header.seqnum;
  int r = it->second.transfer->cancel();
  MAVU_DEBUG(T, "unlink", {{"busid", busid_}, {"target", target}, {"rc", r}});
}

// Runs when a transfer ends, queues its replies and deletes the Urb. The one exception is a
// transfer started again, which keeps its Urb, its table entry and its share of pending_bytes.
void on_complete(Urb* urb) {
  // This copy keeps Shared, and the mutex locked below, alive after the Urb with its own reference
  // is deleted.
  std::shared_ptr<Shared> sh = urb->shared;
  usb::Transfer& t = *urb->transfer;
  std::unique_lock lk(sh->mu);
  const int actual = std::max(0, t.actual_length);
  auto it = sh->pending.find(urb->seqnum);
  const bool unlinked = it != sh->pending.end() && it->second.unlinked;
  // Repeating is allowed only when no data has moved, as a second run would otherwise lose or
  // duplicate bytes. During close() nothing is repeated, or the table would not empty.
  if (t.status == usb::TransferStatus::Cancelled && !unlinked && !sh->closing && actual == 0) {
    // Ended by a cancel meant for a sibling on the endpoint: run it again.
    if (t.submit() == 0) return;
  }
  Entry entry = it != sh->pending.end() ? it->second : Entry{};
  if (it != sh->pending.end()) sh->pending.erase(it);
  sh->pending_bytes -= std::min(sh->pending_bytes, t.buffer.size());
  int32_t status = status_of_transfer(t.status);
  MAVU_TRACE(T, "complete", {{"seqnum", urb->seqnum}, {"ep", t.endpoint}, {"status", static_cast<int>(t.status)},
                             {"actual", actual}});
  // The setup packet is not part of the data: a control buffer of 26 bytes asked for 18. If the
  // transfer ends in Error with 10 of them and the client allows no short reads, the status
  // becomes -121 (EREMOTEIO).
  const int requested = std::max<int>(0, static_cast<int>(t.buffer.size()) - (urb->control ? 8 : 0));
  if (t.status == usb::TransferStatus::Error && urb->short_not_ok && actual < requested) status = -121;
  const uint32_t dir = urb->in ? mavu_usbip::DIR_IN : mavu_usbip::DIR_OUT;
  // A cancelled target gets the unlink reply alone, with -104. If the transfer finished before the
  // cancel took effect, the client receives its normal result first and then an unlink reply with
  // status 0.
  if (t.status == usb::TransferStatus::Cancelled && entry.unlinked) {
    sh->send(ret_unlink(entry.unlink_seqnum, urb->devid, -104));
  } else {
    Bytes data;
    if (urb->in) {
      std::size_t off = urb->control ? 8 : 0;
      std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(actual), t.buffer.size() - std::min(off, t.buffer.size()));
      data.assign(t.buffer.begin() + static_cast<std::ptrdiff_t>(off),
                  t.buffer.begin() + static_cast<std::ptrdiff_t>(off + n));
    }
    sh->send(ret_submit(urb->seqnum, urb->devid, dir, status, actual, std::move(data)));
    if (entry.unlinked) sh->send(ret_unlink(entry.unlink_seqnum, urb->devid, 0));
  }
  if (t.status == usb::TransferStatus::NoDevice) sh->shutdown_client();
  if (sh->pending.empty()) sh->changed.notify_all();
  lk.unlock();
  delete urb;
}

// Ends the session and takes ownership of it. Cancels what is pending, waits up to close_wait for
// the completions, and then returns the interfaces and drivers to the system.
void Session::close(std::unique_ptr<Session> s) {
  // Held separately because the session is moved or destroyed below while the lock still refers to
  // this mutex.
  auto sh = s->shared_;
  std::unique_lock lk(sh->mu);
  // Set before the cancels, so that on_complete() does not restart a cancelled transfer and
  // wait_for_room() gives up. Completions need the mutex, so the table does not change during the
  // loop; the wait below releases it for them.
  sh->closing = true;
  for (auto& [seq, e] : sh->pending) e.transfer->cancel();
  sh->changed.notify_all();
  bool done = sh->changed.wait_for(lk, s->ctx_.timings.close_wait, [&] { return sh->pending.empty(); });
  if (!done) {
    std::size_t stuck = sh->pending.size();
    lk.unlock();
    MAVU_WARN(T, "transfers did not finish; leaking the handle", {{"busid", s->busid_}, {"stuck", stuck}});
    // The pending transfers still refer to the handle: it stays for the process's life.
    static std::mutex parked_mu;
    // Allocated and not freed, so the parked sessions are not destroyed at process exit either.
    static auto* parked = new std::vector<std::unique_ptr<Session>>();
    std::lock_guard plk(parked_mu);
    parked->push_back(std::move(s));
    return;
  }
  lk.unlock();
  // Interfaces are released first, since a kernel driver cannot be attached to one that is still
  // claimed.
  s->release_all();
  if (s->captured_) s->give_back();
  MAVU_INFO(T, "device returned to macOS", {{"busid", s->busid_}});
  s.reset();
}

// Sends the queued replies in order until the queue is closed and empty, the shutdown message
// arrives or a write fails. A failed write shuts down both directions, which also wakes a reader
// waiting in wait_for_room(). A reply counts as written only after write_all() returns, so one
// stuck in a slow connection still takes up room.
void write_loop(mavu_usbip::conn::Conn conn, std::shared_ptr<Replies> rx) {
  while (auto msg = rx->recv()) {
    if (msg->empty()) {
      try {
        conn.shutdown(mavu_usbip::conn::Shutdown::Both);
      } catch (const mavu_base::Error&) {
      }
      break;
    }
    try {
      conn.write_all(*msg);
    } catch (const mavu_base::Error&) {
      try {
        conn.shutdown(mavu_usbip::conn::Shutdown::Both);
      } catch (const mavu_base::Error&) {
      }
      break;
    }
    // Room for the reader again.
    rx->written(msg->size());
  }
  conn.close();
}

}  // namespace mavu_usbd::session

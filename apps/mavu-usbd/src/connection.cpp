/*
 * Serves one USB/IP client from its first request to the end of the connection. A device list
 * request is answered and done with. An import claims the bus id, opens a session on the device
 * and sends the reply. From then on this thread reads commands into the session, while a detached
 * thread writes the session's answers to a clone of the connection.
 */
#include "mavu_usbd/connection.hpp"

#include <pthread.h>

#include <cstdio>
#include <thread>
#include <utility>

#include "mavu_base/log.hpp"
#include "mavu_usbd/disks.hpp"
#include "mavu_usbd/session.hpp"

namespace mavu_usbd::mac {

using mavu_usbip::conn::Conn;
constexpr const char* T = "mavu_usbd::mac";

namespace {

std::string hex4(uint16_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04x", v);
  return b;
}

std::string hexcode(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%x", v);
  return b;
}

// Removes the bus id from the imported set however the import ends, once:
// a second removal could erase another connection's import of the device.
struct Imported {
  usb::Daemon& daemon;
  std::string busid;
  bool held = true;
  void release() {
    if (std::exchange(held, false)) daemon.remove_imported(busid);
  }
  ~Imported() { release(); }
};

}  // namespace

void import(const std::string& busid, Conn& conn, uint32_t status, const std::string& reason) {
  MAVU_WARN(T, "import refused: " + reason, {{"busid", busid}, {"status", status}});
  conn.write_all(mavu_usbip::encode_rep_import(status, nullptr));
}

// Has no successful end: a closed connection, a failed read, an error thrown by the session or an
// unexpected message all come back as the reason for stopping.
mavu_base::Error serve(Conn& conn, session::Session& s) {
  for (;;) {
    try {
      mavu_usbip::Pdu p = mavu_usbip::Pdu::read(conn, [](uint32_t) { return false; });
      if (auto* sub = std::get_if<mavu_usbip::CmdSubmit>(&p.msg)) {
        s.submit(*sub);
      } else if (auto* un = std::get_if<mavu_usbip::CmdUnlink>(&p.msg)) {
        s.unlink(un->header, un->unlink_seqnum);
      } else {
        return mavu_base::Error("unexpected " + p.debug());
      }
    } catch (const mavu_base::Error& e) {
      return e;
    }
  }
}

void connection(Conn conn, const std::shared_ptr<usb::Daemon>& daemon) {
  const Context& ctx = daemon->context();
  // Limits how long a client may stay silent before its request is complete. It is lifted before
  // serve(), where an idle device may send nothing for a long time.
  conn.set_read_timeout(ctx.timings.op_phase);
  auto op = mavu_usbip::OpHeader::read(conn);
  if (op.version != mavu_usbip::VERSION) MAVU_DEBUG(T, "client protocol version differs", {{"version", op.version}});
  if (op.code == mavu_usbip::OP_REQ_DEVLIST) {
    auto list = daemon->devlist();
    MAVU_DEBUG(T, "devlist", {{"n", list.size()}});
    conn.write_all(mavu_usbip::encode_rep_devlist(list));
    return;
  }
  if (op.code != mavu_usbip::OP_REQ_IMPORT) throw mavu_base::Error("unknown op " + hexcode(op.code));

  const std::string busid = mavu_usbip::read_import_body(conn);
  auto found = daemon->find(busid);
  if (!found) return import(busid, conn, 4, "no such device");
  if (!usb::exportable(found->exported)) return import(busid, conn, 1, "not exportable");
  if (!daemon->add_imported(busid)) return import(busid, conn, 2, "already imported");
  // Built only after add_imported succeeded, since a refused connection would otherwise remove the
  // entry of the one that holds the device. It is declared before the session, so on an exception
  // the session is destroyed first and the bus id freed after it.
  Imported hold{*daemon, busid};

  session::Session::Opened opened;
  try {
    opened = session::Session::open(found->device, busid, conn, ctx);
  } catch (const mavu_base::Error& e) {
    uint32_t status = dynamic_cast<const disks::InUse*>(&e) ? 2 : 3;
    MAVU_WARN(T, "open/capture failed: " + std::string(e.what()), {{"busid", busid}, {"status", status}});
    // Released before the answer, so a client that tries again at once is not told "already imported".
    hold.release();
    conn.write_all(mavu_usbip::encode_rep_import(status, nullptr));
    return;
  }
  auto& [session, rx] = opened;

  std::optional<mavu_usbip::ExportedDevice> record;
  // Looked up again so that the reply describes the device as it is after the open. If the scan no
  // longer finds it, the device object already in hand is described instead.
  if (auto again = daemon->find(busid)) {
    record = again->exported;
  } else {
    record = usb::describe(*found->device, busid);
  }
  if (!record) {
    session::Session::close(std::move(session));
    hold.release();
    conn.write_all(mavu_usbip::encode_rep_import(3, nullptr));
    return;
  }
  // A write error here drops the session without its close procedure.
  conn.write_all(mavu_usbip::encode_rep_import(0, &record->device));
  MAVU_INFO(T, "imported",
            {{"busid", busid}, {"vid", hex4(record->device.idVendor)}, {"pid", hex4(record->device.idProduct)}});

  Conn tx = conn.try_clone();
  // Linux allows 15 characters in a thread name, which leaves six for the bus id: "1-2.3.4" is
  // shown as "1-2.3.".
  std::string name = "usbip-tx " + busid;
  // Started after the import reply is written, so no transfer answer can get ahead of it in the
  // stream.
  std::thread([tx = std::move(tx), rx = rx, name]() mutable {
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
    session::write_loop(std::move(tx), std::move(rx));
  }).detach();
  rx.reset();
  conn.set_read_timeout(std::nullopt);

  mavu_base::Error why = serve(conn, *session);
  MAVU_INFO(T, "connection closed: " + std::string(why.what()), {{"busid", busid}});
  // Closed while the bus id is still in the imported set, so a new import cannot start on a device
  // that is still being given back.
  session::Session::close(std::move(session));
  try {
    conn.shutdown(mavu_usbip::conn::Shutdown::Both);
  } catch (const mavu_base::Error&) {
  }
}

}  // namespace mavu_usbd::mac

#pragma once
// One USB/IP client from its first byte to its end: the operation phase
// (device list or import), then, after an import, the request loop on this
// thread with the writer thread "usbip-tx {busid}".
#include <memory>
#include <string>

#include "mavu_usbd/usb.hpp"
#include "mavu_usbip/conn.hpp"

namespace mavu_usbd::session {
class Session;
}

namespace mavu_usbd::mac {

// Throws what ended the operation phase or the set-up of the request phase;
// returns after a device list, a refusal, or an imported device's end.
void connection(mavu_usbip::conn::Conn conn, const std::shared_ptr<usb::Daemon>& daemon);
// Logs the refusal and writes the 8-byte OP_REP_IMPORT.
void import(const std::string& busid, mavu_usbip::conn::Conn& conn, uint32_t status, const std::string& reason);
// The request loop; returns the error that stopped it.
mavu_base::Error serve(mavu_usbip::conn::Conn& conn, session::Session& session);

}  // namespace mavu_usbd::mac

#pragma once
// The device-list endpoint (one HTTP/1.0 "GET /devices" per connection) and
// the loopback-only peer check of the plain mode's TCP listeners.
#include <sys/socket.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mavu_usbd/usb.hpp"
#include "mavu_usbip/conn.hpp"

namespace mavu_usbd::mac {
// The peer's address text ("127.0.0.1:5", "[::1]:5") when it is loopback; else none (logged).
std::optional<std::string> loopback_peer(int fd);
// "127.0.0.1:5" or "[::1]:5".
std::string address_text(const sockaddr_storage& ss);
// A TCP listener on the first address `addr` resolves to that binds.
int tcp_listen(const std::string& addr);
}  // namespace mavu_usbd::mac

namespace mavu_usbd::info {

// The status line and body for a request head: ("200 OK", devices) or 404.
struct Answer {
  std::string status;
  std::string body;
};
bool wants_devices(std::string_view head);
std::string head_of(std::string_view status, std::size_t length);

void serve(int listener, std::shared_ptr<usb::Daemon> daemon);
void request(mavu_usbip::conn::Conn conn, usb::Daemon& daemon);

}  // namespace mavu_usbd::info

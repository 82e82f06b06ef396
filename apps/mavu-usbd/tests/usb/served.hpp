#pragma once
// A USB daemon on the fake USB library, and USB/IP connections to it served
// on threads the way the worker serves them.
#include <sys/socket.h>

#include <future>
#include <memory>
#include <string>
#include <thread>

#include "fake_usb.hpp"
#include "mavu_testing/fake_tools.hpp"
#include "mavu_testing/temp_dir.hpp"
#include "mavu_usbd/connection.hpp"
#include "mavu_usbd/usb.hpp"
#include "usbip_client.hpp"

namespace mavu_usbd::testing {

using mavu_testing::usbd::FakeUsb;
using mavu_testing::usbd::UsbipClient;

// Requests written from a thread of their own, for a client that sends more
// than the helper takes: the test's thread never waits in a write. (A writer
// that filled a Unix socket sleeps until its reader has drained it to a
// quarter, which a reader that stops at its budget may never do.) Going out
// of scope ends the connection, and with it a write that still waits.
class Flood {
 public:
  Flood(const mavu_usbip::conn::Conn& conn, std::vector<uint8_t> bytes) : out_(conn.try_clone()) {
    writer_ = std::thread([this, bytes = std::move(bytes)] {
      try {
        out_.write_all(bytes);
      } catch (const mavu_base::Error&) {
      }
    });
  }
  ~Flood() {
    try {
      out_.shutdown(mavu_usbip::conn::Shutdown::Both);
    } catch (const mavu_base::Error&) {
    }
    writer_.join();
  }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;

 private:
  mavu_usbip::conn::Conn out_;
  std::thread writer_;
};

// Appends one encoded request.
inline void add(std::vector<uint8_t>& out, const mavu_usbip::Pdu& p) {
  auto one = p.encode();
  out.insert(out.end(), one.begin(), one.end());
}

struct Served {
  std::shared_ptr<FakeUsb> fake = FakeUsb::make();
  mavu_testing::TempDir root{"mavu-usbd"};
  mavu_testing::FakeTools tools;
  mavu_base::tool::Runner runner = tools.runner();
  Context ctx;
  std::shared_ptr<usb::Daemon> daemon;

  explicit Served(bool start = true) {
    ctx.root = mavu_base::Root(root.path());
    ctx.runner = &runner;
    ctx.root_user = true;
    ctx.timings.claim_retry = std::chrono::milliseconds(10);
    ctx.timings.claim_give_up = std::chrono::milliseconds(200);
    ctx.timings.disks_poll = std::chrono::milliseconds(10);
    ctx.timings.disks_give_up = std::chrono::milliseconds(200);
    ctx.timings.close_wait = std::chrono::milliseconds(1000);
    ctx.timings.events = std::chrono::milliseconds(50);
    if (start) daemon = mac::start_daemon(ctx, fake->backend());
  }

  // Serves one connection on a thread; `ended` gets "" or the error that ended it.
  UsbipClient connect(std::shared_future<std::string>* ended = nullptr) {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    auto p = std::make_shared<std::promise<std::string>>();
    if (ended) *ended = p->get_future().share();
    std::thread([fd = fds[0], d = daemon, p] {
      try {
        mac::connection(mavu_usbip::conn::Conn::unix_stream(fd), d);
        p->set_value("");
      } catch (const mavu_base::Error& e) {
        p->set_value(e.to_string());
      }
    }).detach();
    return UsbipClient(mavu_usbip::conn::Conn::unix_stream(fds[1]));
  }
};

}  // namespace mavu_usbd::testing

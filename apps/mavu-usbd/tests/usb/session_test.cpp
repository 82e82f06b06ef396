#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <thread>

#include "mavu_base/log_setup.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_usbd/session.hpp"
#include "served.hpp"

namespace mavu_usbd::testing {
namespace {

using namespace mavu_usbip;
using mavu_testing::usbd::vendor_device;
using TS = usb::TransferStatus;

Pdu in_submit(uint32_t seq, uint32_t ep, int32_t len, std::array<uint8_t, 8> setup = {}) {
  CmdSubmit sub;
  sub.header = Header{CMD_SUBMIT, seq, 0, DIR_IN, ep};
  sub.transfer_buffer_length = len;
  sub.setup = setup;
  return Pdu{std::move(sub)};
}

struct Imported : ::testing::Test {
  Served s;
  int dev = s.fake->add(vendor_device(1, {2}, false));
  std::shared_future<std::string> ended;
  UsbipClient c = s.connect(&ended);
  void SetUp() override { ASSERT_EQ(c.import("1-2").status, 0u); }
  RetSubmit ret() { return std::get<RetSubmit>(c.next().msg); }
  RetUnlink unl() { return std::get<RetUnlink>(c.next().msg); }
  uint64_t only_pending() {
    EXPECT_TRUE(s.fake->wait_pending(dev, 1));
    auto p = s.fake->pending(dev);
    return p.empty() ? 0 : p.back().id;
  }
};

TEST_F(Imported, BulkRepliesCarryWhatTheDeviceDid) {
  uint32_t in = c.submit(DIR_IN, 1, 512);
  s.fake->complete(only_pending(), TS::Completed, Bytes(13, 0x42));
  RetSubmit r = ret();
  EXPECT_EQ(r.header.seqnum, in);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.actual_length, 13);
  EXPECT_EQ(r.data, Bytes(13, 0x42));

  // Short with URB_SHORT_NOT_OK: the library's error becomes -121.
  c.submit(DIR_IN, 1, 512, {}, {}, 1);
  auto id = only_pending();
  EXPECT_TRUE(s.fake->pending(dev).back().short_not_ok);
  s.fake->complete(id, TS::Error, Bytes(5, 1));
  EXPECT_EQ(ret().status, -121);

  // An error without the flag stays -71.
  c.submit(DIR_IN, 1, 512);
  s.fake->complete(only_pending(), TS::Error, Bytes(5, 1));
  EXPECT_EQ(ret().status, -71);

  uint32_t out = c.submit(DIR_OUT, 1, 4, {1, 2, 3, 4});
  auto p = s.fake->pending(dev);
  ASSERT_TRUE(s.fake->wait_pending(dev, 1));
  p = s.fake->pending(dev);
  EXPECT_EQ(p[0].endpoint, 0x01);
  EXPECT_EQ(p[0].buffer, Bytes({1, 2, 3, 4}));
  s.fake->complete(p[0].id, TS::Completed);
  r = ret();
  EXPECT_EQ(r.header.seqnum, out);
  EXPECT_EQ(r.actual_length, 4);
  EXPECT_TRUE(r.data.empty());

  // Stall and interrupt endpoints by their descriptor.
  c.submit(DIR_IN, 2, 8);
  ASSERT_TRUE(s.fake->wait_pending(dev, 1));
  EXPECT_EQ(s.fake->pending(dev)[0].type, usb::TransferType::Interrupt);
  s.fake->complete(s.fake->pending(dev)[0].id, TS::Stall);
  EXPECT_EQ(ret().status, -32);
}

TEST_F(Imported, IsochronousRequestsAreRefusedWithoutTheDevice) {
  uint32_t seq = c.submit(DIR_IN, 1, 64, {}, {}, 0, 2);
  RetSubmit r = ret();
  EXPECT_EQ(r.header.seqnum, seq);
  EXPECT_EQ(r.status, -22);
  EXPECT_EQ(r.number_of_packets, 2);
  EXPECT_EQ(r.error_count, 2);
  ASSERT_EQ(r.iso.size(), 2u);
  EXPECT_EQ(r.iso[1].status, -22);
  EXPECT_EQ(r.iso[1].offset, 8u);
  EXPECT_TRUE(s.fake->pending(dev).empty());
}

TEST_F(Imported, UnlinkAnswersOnceEachWay) {
  uint32_t a = c.submit(DIR_IN, 1, 64);
  auto id = only_pending();
  // The cancellation ends the transfer only when the test says so.
  s.fake->set_cancel_ignored(true);
  uint32_t u1 = c.unlink(a);
  uint32_t u2 = c.unlink(a);  // the same pending target again: no answer of its own
  (void)u2;
  // Unlinking what is not pending is answered at once with 0 (and shows u2 was read).
  uint32_t u3 = c.unlink(999);
  RetUnlink r = unl();
  EXPECT_EQ(r.header.seqnum, u3);
  EXPECT_EQ(r.status, 0);
  s.fake->complete(id, TS::Cancelled);
  r = unl();
  EXPECT_EQ(r.header.seqnum, u1);
  EXPECT_EQ(r.status, -104);
  uint32_t u4 = c.unlink(998);
  EXPECT_EQ(unl().header.seqnum, u4);  // nothing in between
  s.fake->set_cancel_ignored(false);

  // A transfer that completes although unlinked: RET_SUBMIT, then RET_UNLINK 0.
  uint32_t b = c.submit(DIR_IN, 1, 64);
  id = only_pending();
  {
    // Cancel reports success but the completion races in first.
    s.fake->complete(id, TS::Completed, Bytes{7});
  }
  RetSubmit rs = ret();
  EXPECT_EQ(rs.header.seqnum, b);
  uint32_t u5 = c.unlink(b);
  EXPECT_EQ(unl().header.seqnum, u5);
}

TEST_F(Imported, ACancelThatEndsASiblingResubmitsIt) {
  s.fake->set_cancel_siblings(true);
  uint32_t a = c.submit(DIR_IN, 1, 64);
  uint32_t b = c.submit(DIR_IN, 1, 64);
  ASSERT_TRUE(s.fake->wait_pending(dev, 2));
  uint32_t u = c.unlink(a);
  RetUnlink r = unl();
  EXPECT_EQ(r.header.seqnum, u);
  EXPECT_EQ(r.status, -104);
  // b was cancelled with nothing transferred and nobody asked: it runs again.
  ASSERT_TRUE(s.fake->wait_pending(dev, 1));
  s.fake->complete(s.fake->pending(dev)[0].id, TS::Completed, Bytes{1, 2});
  RetSubmit rs = ret();
  EXPECT_EQ(rs.header.seqnum, b);
  EXPECT_EQ(rs.data, Bytes({1, 2}));
}

TEST_F(Imported, StandardRequestsHandledHere) {
  auto count = [&](const std::string& call) {
    auto calls = s.fake->calls(dev);
    return std::count(calls.begin(), calls.end(), call);
  };
  // SET_CONFIGURATION to the active one: nothing.
  c.control(mavu_usbip::Setup{0x00, 9, 1, 0, 0});
  EXPECT_EQ(ret().status, 0);
  EXPECT_EQ(count("set_configuration 1"), 0);
  // To another: release, set, claim again.
  auto claims = count("claim 0");
  c.control(mavu_usbip::Setup{0x00, 9, 2, 0, 0});
  EXPECT_EQ(ret().status, 0);
  EXPECT_EQ(count("release 0"), 1);
  EXPECT_EQ(count("set_configuration 2"), 1);
  EXPECT_EQ(count("claim 0"), claims + 1);
  // Link power features never reach the device.
  c.control(mavu_usbip::Setup{0x00, 3, 48, 0, 0});
  EXPECT_EQ(ret().status, 0);
  EXPECT_TRUE(s.fake->pending(dev).empty());
  // SET_INTERFACE 0 of a one-setting interface: nothing; another alt: set.
  c.control(mavu_usbip::Setup{0x01, 11, 0, 0, 0});
  EXPECT_EQ(ret().status, 0);
  EXPECT_EQ(count("set_alt 0 0"), 0);
  c.control(mavu_usbip::Setup{0x01, 11, 1, 0, 0});
  EXPECT_EQ(ret().status, 0);
  EXPECT_EQ(count("set_alt 0 1"), 1);
  // Clear halt and port reset.
  c.control(mavu_usbip::Setup{0x02, 1, 0, 0x81, 0});
  EXPECT_EQ(ret().status, 0);
  EXPECT_EQ(count("clear_halt 129"), 1);
  c.control(mavu_usbip::Setup{0x23, 3, 4, 1, 0});
  EXPECT_EQ(ret().status, 0);
  EXPECT_EQ(count("reset"), 1);
  // Anything else is a control transfer: setup plus wLength bytes.
  uint32_t g = c.control(mavu_usbip::Setup{0x80, 6, 0x0100, 0, 18});
  ASSERT_TRUE(s.fake->wait_pending(dev, 1));
  auto p = s.fake->pending(dev)[0];
  EXPECT_EQ(p.type, usb::TransferType::Control);
  EXPECT_EQ(p.buffer.size(), 8u + 18);
  s.fake->complete(p.id, TS::Completed, Bytes(18, 0x12));
  RetSubmit r = ret();
  EXPECT_EQ(r.header.seqnum, g);
  EXPECT_EQ(r.data, Bytes(18, 0x12));
}

TEST_F(Imported, UnplugEndsTheTransferAndTheConnection) {
  mavu_base::log::Capture logs("info");
  c.submit(DIR_IN, 1, 64);
  only_pending();
  s.fake->unplug(dev);
  EXPECT_EQ(ret().status, -108);
  EXPECT_THROW(c.next(), IoError);  // shut down
  EXPECT_EQ(ended.get(), "");
  ASSERT_TRUE(mavu_testing::eventually([&] {
    for (const auto& l : logs.records()) {
      if (l.message == "device returned to macOS") return true;
    }
    return false;
  }));
  EXPECT_FALSE(s.daemon->imported("1-2"));
}

TEST_F(Imported, AReplyFromTheClientEndsItsImport) {
  mavu_base::log::Capture logs("info");
  c.send_raw(Pdu{RetUnlink{Header{RET_UNLINK, 5, 0, 0, 0}, 0}}.encode());
  EXPECT_EQ(ended.get(), "");
  bool seen = false;
  for (const auto& l : logs.records()) {
    seen |= l.message.starts_with("connection closed: unexpected RetUnlink");
  }
  EXPECT_TRUE(seen);
  // Given back: a new import works.
  auto again = s.connect();
  EXPECT_EQ(again.import("1-2").status, 0u);
}

TEST_F(Imported, TransfersThatNeverEndLeakTheHandle) {
  mavu_base::log::Capture logs("info");
  c.submit(DIR_IN, 1, 64);
  only_pending();
  s.fake->set_cancel_ignored(true);
  c.conn().shutdown(conn::Shutdown::Both);
  EXPECT_EQ(ended.get(), "");
  bool leaked = false, returned = false;
  for (const auto& l : logs.records()) {
    if (l.message == "transfers did not finish; leaking the handle") {
      leaked = true;
      EXPECT_EQ(l.field("stuck"), "1");
    }
    returned |= l.message == "device returned to macOS";
  }
  EXPECT_TRUE(leaked);
  EXPECT_FALSE(returned);
  auto calls = s.fake->calls(dev);
  EXPECT_EQ(std::find(calls.begin(), calls.end(), "attach 0"), calls.end());
  EXPECT_FALSE(s.daemon->imported("1-2"));
}

TEST_F(Imported, TheReaderWaitsBeyondTheLimitInFlight) {
  for (std::size_t i = 0; i <= session::MAX_IN_FLIGHT; ++i) c.submit(DIR_IN, 1, 8);
  uint32_t marker = c.unlink(99999);
  ASSERT_TRUE(s.fake->wait_pending(dev, session::MAX_IN_FLIGHT));
  // The 1025th submit and the unlink behind it are not read yet.
  EXPECT_THROW(c.next(std::chrono::milliseconds(200)), IoError);
  EXPECT_EQ(s.fake->pending(dev).size(), session::MAX_IN_FLIGHT);
  s.fake->complete(s.fake->pending(dev)[0].id, TS::Completed, Bytes{1});
  EXPECT_EQ(ret().status, 0);
  RetUnlink u = unl();
  EXPECT_EQ(u.header.seqnum, marker);
  EXPECT_EQ(s.fake->pending(dev).size(), session::MAX_IN_FLIGHT);
}

TEST_F(Imported, AHangUpAtTheLimitInFlightEndsTheImport) {
  mavu_base::log::Capture logs("info");
  // More than fit: the reader waits for room on a device that never answers.
  Bytes more;
  for (uint32_t i = 0; i < session::MAX_IN_FLIGHT + 76; ++i) add(more, in_submit(100 + i, 1, 8));
  std::optional<Flood> flood(std::in_place, c.conn(), std::move(more));
  ASSERT_TRUE(s.fake->wait_pending(dev, session::MAX_IN_FLIGHT));
  flood.reset();  // the hang-up
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(ended.get(), "");
  bool closed = false, returned = false;
  for (const auto& l : logs.records()) {
    closed |= l.message.starts_with("connection closed: ") && l.field("busid") == "\"1-2\"";
    returned |= l.message == "device returned to macOS";
  }
  EXPECT_TRUE(closed);
  EXPECT_TRUE(returned);
  EXPECT_TRUE(s.fake->pending(dev).empty());
  EXPECT_FALSE(s.daemon->imported("1-2"));
  EXPECT_EQ(s.connect().import("1-2").status, 0u);
}

TEST_F(Imported, TheReaderWaitsBeyondTheByteBudget) {
  // Few requests, each as large as the codec allows: the bytes run out long before the count.
  const int32_t big = mavu_usbip::MAX_TRANSFER;
  const std::size_t fit = session::MAX_PENDING_BYTES / static_cast<std::size_t>(big);
  ASSERT_LT(fit, session::MAX_IN_FLIGHT);
  for (std::size_t i = 0; i <= fit; ++i) c.submit(DIR_IN, 1, big);
  uint32_t marker = c.unlink(99999);
  ASSERT_TRUE(s.fake->wait_pending(dev, fit));
  // The request beyond the budget and the unlink behind it are not read yet.
  EXPECT_THROW(c.next(std::chrono::milliseconds(200)), IoError);
  auto first = s.fake->pending(dev).front().id;
  // A short answer carries only the bytes the device wrote.
  s.fake->complete(first, TS::Completed, Bytes(13, 0x42));
  RetSubmit r = ret();
  EXPECT_EQ(r.actual_length, 13);
  EXPECT_EQ(r.data, Bytes(13, 0x42));
  EXPECT_EQ(unl().header.seqnum, marker);
  EXPECT_TRUE(s.fake->wait_pending(dev, fit));
  // A hang-up while waiting for bytes ends the import too.
  for (std::size_t i = 0; i < 2; ++i) c.submit(DIR_IN, 1, big);
  c.conn().shutdown(conn::Shutdown::Both);
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(s.daemon->imported("1-2"));
}

// A client that floods requests and never reads its answers, on a device
// that answers at once.
struct Unread : ::testing::Test {
  Served s;
  int dev = s.fake->add(vendor_device(1, {3}, true));
  UsbipClient c = s.connect();
  std::optional<Flood> flood;
  void SetUp() override { ASSERT_EQ(c.import("1-3").status, 0u); }
  void send(Bytes requests) { flood.emplace(c.conn(), std::move(requests)); }
  // What f() gives once it has reached `least` and then stayed the same for
  // 200 ms: the helper has stopped, or taken everything. Only the wait
  // depends on time; what the helper may take never does.
  template <class F, class V>
  auto settled(F f, V least) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto last = f();
    while (last < least && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      last = f();
    }
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      auto now = f();
      if (now != last) {
        last = now;
        since = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(200)) {
        break;
      }
    }
    return last;
  }
  // What one socket may hold unread: the helper's answers that left its budget.
  std::size_t socket_holds() {
    int n = 0;
    socklen_t l = sizeof n;
    EXPECT_EQ(::getsockopt(c.conn().fd(), SOL_SOCKET, SO_SNDBUF, &n, &l), 0);
    return static_cast<std::size_t>(n);
  }
  // Bytes the client has sent that the helper has not read yet.
  int unread_requests() {
    int n = 0;
    return ::ioctl(c.conn().fd(), SIOCOUTQ, &n) == 0 ? n : -1;
  }
  // Every answer carries data or none; the flood's requests are all IN.
  Pdu answer() {
    c.conn().set_read_timeout(std::chrono::seconds(10));
    return Pdu::read(c.conn(), [](uint32_t) { return true; });
  }
};

TEST_F(Unread, AnswersOfTheDeviceHoldTheReaderAtTheByteBudget) {
  // The device's control answers of 64 KiB: 3000 would be 188 MiB.
  const uint16_t len = 0xFFFF;
  c.control(mavu_usbip::Setup{0x40, 1, 0, 0, len}, Bytes(len, 0x5a));
  ASSERT_EQ(std::get<RetSubmit>(c.next().msg).status, 0);
  constexpr uint32_t kRequests = 3000;
  Bytes burst;
  for (uint32_t i = 0; i < kRequests; ++i) add(burst, in_submit(1000 + i, 0, len, mavu_usbip::Setup{0xC0, 1, 0, 0, len}.raw()));
  send(std::move(burst));
  // Besides the budget, what the socket holds.
  const std::size_t bound = (session::MAX_PENDING_BYTES + socket_holds()) / (len + HEADER_SIZE) + 2;
  const std::size_t fit = session::MAX_PENDING_BYTES / (len + HEADER_SIZE) - 1;
  const std::size_t taken = settled([&] { return s.fake->submits(dev) - 1; }, fit);
  EXPECT_LE(taken, bound);
  EXPECT_GE(taken, fit);
  // Reading lets it go on, to the last one, in order.
  for (uint32_t i = 0; i < kRequests; ++i) {
    RetSubmit r = std::get<RetSubmit>(answer().msg);
    ASSERT_EQ(r.header.seqnum, 1000 + i);
    ASSERT_EQ(r.data.size(), len);
  }
  EXPECT_EQ(s.fake->submits(dev), kRequests + 1);
}

TEST_F(Unread, AnswersGivenAtOnceHoldTheReaderAtTheCount) {
  // Unlinks of requests that are not pending are answered at once, 48 bytes
  // each; the bulk IN behind them stays pending on the device.
  constexpr uint32_t kUnlinks = 20000;
  ASSERT_GT(kUnlinks, session::MAX_IN_FLIGHT + socket_holds() / HEADER_SIZE);
  Bytes burst;
  for (uint32_t i = 0; i < kUnlinks; ++i) add(burst, Pdu{CmdUnlink{Header{CMD_UNLINK, 1000 + i, 0, 0, 0}, 1}});
  add(burst, in_submit(999'999, 1, 64));
  send(std::move(burst));
  EXPECT_GT(settled([&] { return unread_requests(); }, 1), 0);
  EXPECT_TRUE(s.fake->pending(dev).empty()) << "the reader took every unlink";
  for (uint32_t i = 0; i < kUnlinks; ++i) ASSERT_EQ(std::get<RetUnlink>(answer().msg).header.seqnum, 1000 + i);
  ASSERT_TRUE(s.fake->wait_pending(dev, 1));
  s.fake->complete(s.fake->pending(dev)[0].id, TS::Completed, Bytes{9});
  EXPECT_EQ(std::get<RetSubmit>(answer().msg).header.seqnum, 999'999u);
}

}  // namespace
}  // namespace mavu_usbd::testing

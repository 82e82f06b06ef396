/*
 * Drives whole connections from the client's side: devices go into a fake USB library, Served runs
 * the daemon on it, and clients talk to it over socket pairs. A connection begins with one
 * operation, an import or a device list, and after an import with status 0 it carries transfers.
 * The future that connect() fills becomes ready once the serving thread has left the connection,
 * holding an empty string or the error text. Waiting on it before looking at the daemon again
 * makes sure that cleanup is over.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "mavu_base/log_setup.hpp"
#include "served.hpp"

namespace mavu_usbd::testing {
namespace {

using namespace mavu_usbip;
using mavu_testing::usbd::FakeDeviceSpec;
using mavu_testing::usbd::vendor_device;

// Works on its own copy of the spec, which must already hold a configuration with an interface and
// a setting. A device class of 0 means, in USB, that the interfaces state the class, so the
// default leaves the decision to cls.
FakeDeviceSpec with_interface(FakeDeviceSpec s, uint16_t vid, uint8_t cls, uint8_t dev_class = 0) {
  s.desc.idVendor = vid;
  s.desc.bDeviceClass = dev_class;
  s.config->interfaces[0].alts[0].cls = cls;
  return s;
}

TEST(Import, StatusesForWhatCannotBeImported) {
  Served s;
  s.fake->add(with_interface(vendor_device(1, {1}, false), 0x1234, 9, 9));        // a hub
  s.fake->add(with_interface(vendor_device(1, {2}, false), 0x05AC, 3));           // an Apple keyboard
  s.fake->add(with_interface(vendor_device(1, {3}, false), 0x05AC, 8));           // Apple storage
  auto busy = vendor_device(1, {4}, false);
  busy.claim_rc = usb::rc::BUSY;
  int busy_dev = s.fake->add(busy);
  struct Case {
    const char* busid;
    // Status 1 is a device that exists but is refused, 4 a bus id nobody has, 3 a device whose
    // claim fails. The vendor id alone does not refuse: with 0x05AC, class 3 gives 1 and class 8
    // gives 0.
    uint32_t status;
  } cases[] = {{"1-1", 1}, {"1-2", 1}, {"1-3", 0}, {"1-9", 4}, {"1-4", 3}};
  for (const auto& k : cases) {
    auto c = s.connect();
    EXPECT_EQ(c.import(k.busid).status, k.status) << k.busid;
  }
  // The failed claim was retried, then the device given back.
  auto calls = s.fake->calls(busy_dev);
  // Served sets a retry every 10 ms and gives up after 200 ms, so more than two claims fit even on
  // a slow machine.
  EXPECT_GT(std::count(calls.begin(), calls.end(), "claim 0"), 2);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "attach 0"), calls.end());
  EXPECT_FALSE(s.daemon->imported("1-4"));
}

TEST(Import, OneConnectionAtATimeAndAgainAfterwards) {
  Served s;
  s.fake->add(vendor_device(2, {1, 4}, false));
  std::shared_future<std::string> first_end;
  auto first = s.connect(&first_end);
  auto imported = first.import("2-1.4", 0x0106);  // another protocol version is served too
  ASSERT_EQ(imported.status, 0u);
  EXPECT_EQ(imported.device->busid, "2-1.4");
  EXPECT_EQ(imported.device->path, "/mavu/usbd/2-1.4");
  EXPECT_EQ(s.connect().import("2-1.4").status, 2u);
  // The bus id is free again only after the serving thread has finished, hence the wait on
  // first_end before the next import.
  first.conn().shutdown(conn::Shutdown::Both);
  EXPECT_EQ(first_end.get(), "");
  EXPECT_EQ(s.connect().import("2-1.4").status, 0u);
}

TEST(Import, DisksStillInUseAreBusy) {
  Served s;
  s.fake->add(vendor_device(1, {2, 3}, false));
  // Location 0x01230000 for 1-2.3.
  s.tools.add("ioreg", {.out = "+-o Root\n"
                               "  +-o Stick@01230000  <class IOUSBHostDevice>\n"
                               "  | |   \"BSD Name\" = \"disk4\"\n"
                               "  | +-o Media  <class IOMedia>\n"
                               "  |     \"BSD Name\" = \"disk4s1\"\n"});
  // The unmount fails, so the import must stop with status 2. One diskutil call is expected, for
  // the whole disk: disk4s1 is a slice of disk4 and gets no call of its own.
  s.tools.add("diskutil", {.err = "Unmount of disk4 failed: at least one volume could not be unmounted\n",
                           .exit_code = 1});
  auto c = s.connect();
  EXPECT_EQ(c.import("1-2.3").status, 2u);
  auto calls = s.tools.calls("diskutil");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"unmountDisk", "/dev/disk4"}));
}

TEST(Import, AFailedOpenGivesTheBusIdBackOnce) {
  Served s;
  auto locked = vendor_device(1, {5}, false);
  locked.open_rc = usb::rc::ACCESS;
  s.fake->add(locked);
  // Another import takes the bus id the moment the failed one lets it go; a
  // second release by the failed one would erase that import.
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> over{false};
    bool taken = false;
    // Waits until the failing import holds the bus id, then tries to take it until add_imported
    // succeeds, which is the moment of release. If the import is over before this thread sees it,
    // the flag ends both loops and taken stays false.
    std::thread other([&] {
      while (!over && !s.daemon->imported("1-5")) {
      }
      while (!over && !taken) taken = s.daemon->add_imported("1-5");
    });
    std::shared_future<std::string> ended;
    EXPECT_EQ(s.connect(&ended).import("1-5").status, 3u);
    // Waits for the failed import's last cleanup step, so a second release would already have
    // happened when the bus id is checked below.
    EXPECT_EQ(ended.get(), "");
    over = true;
    other.join();
    // The plain bool may be read here because join() comes first. A round in which the thread
    // missed its chance proves nothing and is skipped.
    if (!taken) continue;
    EXPECT_TRUE(s.daemon->imported("1-5")) << "round " << round;
    EXPECT_EQ(s.connect().import("1-5").status, 2u) << "round " << round;
    // Nothing else releases an id taken directly through add_imported; without this the next
    // round's import would get 2 instead of 3.
    s.daemon->remove_imported("1-5");
  }
}

TEST(OperationPhase, SilentUnknownAndListedClients) {
  Served s;
  s.ctx.timings.op_phase = std::chrono::milliseconds(200);
  // Replaces the daemon that Served started, after the time-out was shortened; connect() hands the
  // current daemon to its thread, so this must come before the first client.
  s.daemon = mac::start_daemon(s.ctx, s.fake->backend());
  std::shared_future<std::string> ended;
  auto silent = s.connect(&ended);
  EXPECT_NE(ended.get(), "");  // dropped after the time-out, unanswered
  EXPECT_THROW(silent.next(std::chrono::milliseconds(100)), IoError);

  auto odd = s.connect(&ended);
  odd.send_raw(OpHeader{mavu_usbip::VERSION, 0x8004, 0}.encode());
  EXPECT_EQ(ended.get(), "unknown op 0x8004");
  // A read of 0 bytes is the end of the stream: the unknown operation got no reply at all.
  uint8_t b[1];
  EXPECT_EQ(odd.conn().read_some(b), 0u);

  EXPECT_TRUE(s.connect().devlist().empty());
  s.fake->add(with_interface(vendor_device(1, {1}, false), 0x1234, 9, 9));
  s.fake->add(vendor_device(1, {10}, false));
  s.fake->add(vendor_device(1, {2}, false));
  auto list = s.connect().devlist();
  ASSERT_EQ(list.size(), 2u);
  // Bus ids sort as text, so 1-10 comes before 1-2. The hub 1-1 is left out, which makes two
  // entries out of three devices.
  EXPECT_EQ(list[0].device.busid, "1-10");
  EXPECT_EQ(list[1].device.busid, "1-2");
  EXPECT_EQ(list[1].interfaces.size(), 1u);
}

TEST(EndToEnd, EchoDeviceBothWays) {
  Served s;
  s.fake->add(vendor_device(3, {1}, true));
  std::shared_future<std::string> ended;
  auto c = s.connect(&ended);
  ASSERT_EQ(c.import("3-1").status, 0u);
  // Control: vendor OUT, then vendor IN returns it.
  c.control(mavu_usbip::Setup{0x40, 1, 0, 0, 5}, {'h', 'e', 'l', 'l', 'o'});
  // The length counts data bytes without the 8 setup bytes. std::get throws if another kind of
  // reply arrives, so each of these lines checks the type as well.
  auto r = std::get<RetSubmit>(c.next().msg);
  EXPECT_EQ(r.actual_length, 5);
  // Asks for up to 64 bytes and gets the 5 stored ones, so a short answer is a success.
  c.control(mavu_usbip::Setup{0xC0, 1, 0, 0, 64});
  r = std::get<RetSubmit>(c.next().msg);
  EXPECT_EQ(r.data, Bytes({'h', 'e', 'l', 'l', 'o'}));
  // Bulk: OUT 1000 bytes, IN reads them back.
  Bytes payload(1000);
  // The pattern wraps at 256 (i = 37 gives 259, stored as 3), so shifted or reordered bytes would
  // show up in the comparison.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
  c.submit(DIR_OUT, 1, 1000, payload);
  EXPECT_EQ(std::get<RetSubmit>(c.next().msg).actual_length, 1000);
  c.submit(DIR_IN, 1, 4096);
  r = std::get<RetSubmit>(c.next().msg);
  EXPECT_EQ(r.data, payload);
  // A pending IN unlinked, then a clean disconnect and a new import.
  uint32_t pending = c.submit(DIR_IN, 1, 64);
  c.unlink(pending);
  // -104 is Linux's -ECONNRESET, the sign that the unlink really cancelled the transfer. It is the
  // next message, so the cancelled submit gets no reply of its own.
  EXPECT_EQ(std::get<RetUnlink>(c.next().msg).status, -104);
  c.conn().shutdown(conn::Shutdown::Both);
  EXPECT_EQ(ended.get(), "");
  EXPECT_EQ(s.connect().import("3-1").status, 0u);
}

}  // namespace
}  // namespace mavu_usbd::testing

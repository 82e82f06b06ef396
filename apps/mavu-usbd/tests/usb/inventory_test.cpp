/*
 * Checks how devices found by the USB library become bus ids, records and display names. The tests
 * add devices to the fake, then read them through the daemon's scan(), find(), info() or
 * devlist(), and the fake's open counter shows when a device was touched. The last test runs on
 * the real library instead.
 */
#include <gtest/gtest.h>

#include "mavu_base/json.hpp"
#include "served.hpp"

using namespace std::string_literals;
namespace mavu_usbd::testing {
namespace {

using mavu_testing::usbd::vendor_device;

TEST(Inventory, BusIdsOrderAndDepth) {
  Served s;
  s.fake->add(vendor_device(1, {2}, false));
  s.fake->add(vendor_device(1, {10}, false));
  s.fake->add(vendor_device(1, {}, false));  // a root hub: no ports
  s.fake->add(vendor_device(1, {1, 2, 3, 4, 5, 6, 7}, false));
  s.fake->add(vendor_device(1, {1, 2, 3, 4, 5, 6, 7, 1}, false));
  auto bad = vendor_device(4, {1}, false);
  // Reading this device's ports fails, so it has no bus id and is dropped without spoiling the
  // rest of the scan.
  bad.port_rc = usb::rc::IO;
  s.fake->add(bad);
  std::vector<std::string> ids;
  for (auto& l : s.daemon->scan()) ids.push_back(l.exported.device.busid);
  // Seven ports are the deepest path kept; the one with eight is gone. The order is that of text:
  // '.' sorts before '0', so 1-1.2 and deeper come before 1-10, and that before 1-2.
  EXPECT_EQ(ids, (std::vector<std::string>{"1-1.2.3.4.5.6.7", "1-10", "1-2"}));
}

TEST(Inventory, RecordFields) {
  Served s;
  auto d = vendor_device(1, {2}, false);
  d.speed = 4;  // super
  d.desc.bcdDevice = 0x0210;
  d.address = 9;
  s.fake->add(d);
  auto l = s.daemon->find("1-2");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->exported.device.speed, 5u);
  EXPECT_EQ(l->exported.device.bcdDevice, 0x0210);
  EXPECT_EQ(l->exported.device.devnum, 9u);
  EXPECT_EQ(l->exported.device.bConfigurationValue, 1);
  EXPECT_EQ(usb::speed_name(5), "super");
  struct {
    int lib;
    // The library's numbers and the protocol's part after 3, because Linux uses 4 for wireless:
    // super is 4 here and 5 there. An unknown value such as 9 becomes 0.
    uint32_t code;
  } speeds[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 5}, {5, 6}, {9, 0}};
  for (auto k : speeds) EXPECT_EQ(usb::speed_code(k.lib), k.code);
  EXPECT_FALSE(s.daemon->find("1-3"));
}

TEST(Inventory, NamesAreReadOnceAndCapturedDevicesAreNotOpened) {
  Served s;
  int a = s.fake->add(vendor_device(1, {2}, false));
  auto blank = vendor_device(1, {3}, false);
  // The s suffix keeps the zero byte inside the string, giving four characters; a plain literal
  // would end at the two spaces. A name made of spaces and zero bytes counts as missing.
  blank.strings[2] = "  \0 "s;
  int b = s.fake->add(blank);
  int c = s.fake->add(vendor_device(1, {4}, false));
  // Marks the device as imported without any connection, which is enough for info() to leave it
  // closed and report no names.
  ASSERT_TRUE(s.daemon->add_imported("1-4"));
  auto first = s.daemon->info();
  auto second = s.daemon->info();
  EXPECT_EQ(first, second);
  EXPECT_EQ(s.fake->opens(a), 1u);
  EXPECT_EQ(s.fake->opens(c), 0u);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].product, "Echo Device");
  EXPECT_EQ(first[0].manufacturer, "Mavu Test");
  EXPECT_EQ(first[1].product, std::nullopt);
  EXPECT_EQ(first[1].serial, "E-0001");
  EXPECT_TRUE(first[2].captured_by_us);
  EXPECT_EQ(first[2].product, std::nullopt);
  // A blank name is remembered too: the second info() did not open the device again to look for a
  // better one.
  EXPECT_EQ(s.fake->opens(b), 1u);
  // Apple HID is listed but not exportable.
  auto apple = vendor_device(1, {5}, false);
  apple.desc.idVendor = 0x05AC;
  apple.config->interfaces[0].alts[0].cls = 3;
  s.fake->add(apple);
  // The entry for 1-5 is the last one because its bus id sorts after the others.
  EXPECT_FALSE(s.daemon->info().back().exportable);
}

TEST(Inventory, AFailedListIsEmpty) {
  Served s;
  s.fake->add(vendor_device(1, {2}, false));
  s.fake->set_list_rc(usb::rc::NO_MEM);
  EXPECT_TRUE(s.daemon->info().empty());
  EXPECT_TRUE(s.daemon->devlist().empty());
}

TEST(Inventory, RealLibusbListsNothingHere) {
  // No daemon is started on the fake, so s.daemon is null and the test must go through d. It
  // passes only where the real library finds no device to list.
  Served s(false);
  auto d = mac::start_daemon(s.ctx);
  EXPECT_EQ(mavu_base::json::write(mavu_usbip::client::to_json(d->info())), "[]");
  EXPECT_TRUE(d->devlist().empty());
}

}  // namespace
}  // namespace mavu_usbd::testing

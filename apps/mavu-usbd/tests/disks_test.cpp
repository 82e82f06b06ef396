/*
 * Checks how a USB bus id becomes a list of disk names and how those disks are unmounted. Plain
 * tests give location and parse_ioreg fixed text; the Tools cases run disks and unmount with
 * scripted ioreg and diskutil, or on a made-up sysfs tree when there is no ioreg. The context
 * points at the temporary root and the fake runner, so the answers come from the test.
 */
#include <gtest/gtest.h>

#include "mavu_base/log_setup.hpp"
#include "mavu_testing/fake_tools.hpp"
#include "mavu_testing/temp_dir.hpp"
#include "mavu_usbd/disks.hpp"

namespace mavu_usbd::disks {
namespace {

// The bus fills the top byte and each port one hex digit after it: 20-1 gives 0x14, then 1. Port
// 16 doesn't fit a digit and a seventh port has no room, so both give nothing. Of bus 257 only the
// low byte, 1, is kept.
TEST(Disks, LocationNumbers) {
  struct {
    const char* busid;
    std::optional<uint32_t> loc;
  } cases[] = {{"1-2.3", 0x01230000u}, {"20-1", 0x14100000u}, {"+1-+2", 0x01200000u},
               {"1-1.2.3.4.5.6", 0x01123456u}, {"1-2.16", std::nullopt}, {"1-1.1.1.1.1.1.1", std::nullopt},
               {"1-", std::nullopt}, {"x-1", std::nullopt}, {"1-2..3", std::nullopt}, {"12", std::nullopt},
               {"257-1", 0x01100000u}};
  for (const auto& k : cases) EXPECT_EQ(location(k.busid), k.loc) << k.busid;
}

TEST(Disks, IoregParsing) {
  const std::string search = "@01230000 ";
  const std::string out =
      "+-o Root  <class IORegistryEntry>\n"
      "  +-o Hub@01200000  <class IOUSBHostDevice>\n"
      "  | +-o Stick@01230000  <class IOUSBHostDevice, id 0x1>\r\n"
      "  | | |   \"BSD Name\" = \"disk4\"\n"
      "  | | +-o Media  <class IOMedia>\n"
      "  | | |   \"BSD Name\" = \"disk4s1\"\n"
      "  | | |   \"BSD Name\" = \"disk4\"\n"
      "  | | +-o Second  <class IOMedia>\n"
      "  | |     \"BSD Name\" = \"disk12\"\n"
      "  | +-o Sibling@01240000  <class IOUSBHostDevice>\n"
      "  |     \"BSD Name\" = \"disk7\"\n"
      "  +-o Other@02100000  <class IOUSBHostDevice>\n"
      "        \"BSD Name\" = \"disk9\"\n"
      "        \"BSD Name\" = \"disk\"\n";
  // The repeated disk4 is listed once and the partition disk4s1 is left out. Sibling stands at the
  // same depth as Stick and ends its subtree, so disk7 isn't taken.
  EXPECT_EQ(parse_ioreg(out, search), (std::vector<std::string>{"disk4", "disk12"}));
  // The search text alone without the class does not mark a node.
  EXPECT_TRUE(parse_ioreg("+-o X@01230000  <class IOMedia>\n  \"BSD Name\" = \"disk1\"\n", search).empty());
}

struct Tools : ::testing::Test {
  mavu_testing::TempDir root{"mavu-disks"};
  mavu_testing::FakeTools tools;
  mavu_base::tool::Runner runner = tools.runner();
  Context ctx;
  void SetUp() override {
    ctx.root = mavu_base::Root(root.path());
    ctx.runner = &runner;
  }
};

TEST_F(Tools, UnmountRunsDiskutilPerDiskAndStopsAtTheFirstRefusal) {
  tools.add("ioreg", {.out = "+-o S@01200000  <class IOUSBHostDevice>\n  \"BSD Name\" = \"disk4\"\n"
                             "  \"BSD Name\" = \"disk5\"\n"});
  tools.add("diskutil", {.err = "  Unmount of disk4 failed: at least one volume could not be unmounted \n",
                         .exit_code = 1});
  try {
    unmount(ctx, "1-2");
    ADD_FAILURE();
  } catch (const InUse& e) {
    // The message joins the disk's name and the tool's error text with its outer blanks removed.
    EXPECT_STREQ(e.what(), "in use on this Mac: disk4: Unmount of disk4 failed: at least one volume could not be unmounted");
  }
  // Two disks were found, but the refusal of disk4 kept disk5 from being tried.
  EXPECT_EQ(tools.calls("diskutil").size(), 1u);
  EXPECT_EQ(tools.calls("ioreg")[0].args, (std::vector<std::string>{"-r", "-c", "IOUSBHostDevice", "-l", "-w0"}));

  tools.add("diskutil", {.out = "Unmount of all volumes on disk was successful\n"});
  mavu_base::log::Capture logs("info");
  unmount(ctx, "1-2");
  // The call list goes on across the new fake: one refused call before, two now.
  EXPECT_EQ(tools.calls("diskutil").size(), 3u);
  EXPECT_EQ(logs.records().at(0).message, "Unmount of all volumes on disk was successful");
  EXPECT_EQ(logs.records().at(0).field("disk"), "\"disk4\"");
}

TEST_F(Tools, NoToolRunForABusIdWithoutLocation) {
  tools.add("ioreg", {});
  // Port 16 and a seventh port have no location number, so there is nothing to search for.
  EXPECT_TRUE(disks(ctx, "1-2.16").empty());
  EXPECT_TRUE(disks(ctx, "1-1.1.1.1.1.1.1").empty());
  EXPECT_TRUE(tools.calls("ioreg").empty());
  unmount(ctx, "1-3");  // no storage: fine after one ioreg run
  EXPECT_EQ(tools.calls("ioreg").size(), 1u);
}

TEST_F(Tools, WithoutIoregTheDisksComeFromSysfs) {
  // /sys/bus/usb/devices/1-2 -> a device folder with a block device below.
  root.write("sys/devices/usb1/1-2/1-2:1.0/host3/target3/3:0:0:0/block/sdb/size", "8");
  root.write("sys/devices/usb1/1-2/1-2:1.0/host3/target3/3:0:0:0/block/sdb/sdb1/size", "8");
  std::filesystem::create_directories(root / "sys/bus/usb/devices");
  std::filesystem::create_directory_symlink(root / "sys/devices/usb1/1-2", root / "sys/bus/usb/devices/1-2");
  // sdb1 has a size file of its own, but only the whole disk is named.
  EXPECT_EQ(disks(ctx, "1-2"), (std::vector<std::string>{"sdb"}));
  EXPECT_TRUE(disks(ctx, "1-3").empty());
  // Nothing of sdb is mounted (the mount table below the root is empty).
  root.write("proc/self/mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
  // The mount table names only sda1, so this has to return without throwing InUse.
  unmount(ctx, "1-2");
}

}  // namespace
}  // namespace mavu_usbd::disks

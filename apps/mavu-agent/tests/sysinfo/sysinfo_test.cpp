// The computer's description from fake roots: each detail from its file, the
// field rules, and the JSON forms the account upload and the subcommand use.
#include <gtest/gtest.h>

#include <sstream>

#include "mavu_agent/sysinfo.hpp"
#include "mavu_agent/version.hpp"
#include "mavu_testing/temp_dir.hpp"
#include "mavu_testing/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
namespace si = mavu_agent::sysinfo;
using mavu_account::HostInfo;
using mavu_testing::TempDir;

// The ordinary route stands first and the default route, with destination 00000000, second, so
// code that simply took the first line would pick wlan9 and fail the address check.
const char* kRoute =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "wlan9\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
    "eth7\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";

// A complete fake system below `t`; cases then break one part of it.
void full_root(const TempDir& t) {
  // The files hold decoys on purpose: NAME stands before PRETTY_NAME, a second processor has
  // another model name, and wlan9 has a valid address of its own.
  t.write("etc/os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n");
  t.write("etc/machine-info", "PRETTY_HOSTNAME=\"Office Mac\"\n");
  t.write("proc/cpuinfo",
          "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Test CPU @ 3.00GHz\n\n"
          "processor\t: 1\nmodel name\t: Second CPU\n");
  t.write("proc/meminfo", "MemTotal:       16318076 kB\nMemFree:         1000 kB\n");
  t.write("proc/net/route", kRoute);
  t.write("sys/class/net/eth7/address", "52:54:00:12:34:56\n");
  t.write("sys/class/net/wlan9/address", "aa:bb:cc:dd:ee:ff\n");
}

// Copies the sysfs layout, where a card's device/driver is a link and the last part of its target
// is the driver name. Several cards may share a driver, but each card can be set up only once per
// root, because creating an existing link throws.
void gpu(const TempDir& t, const std::string& card, const std::string& driver) {
  fs::create_directories(t / ("sys/bus/pci/drivers/" + driver));
  fs::create_directories(t / ("sys/class/drm/" + card + "/device"));
  fs::create_directory_symlink(t / ("sys/bus/pci/drivers/" + driver), t / ("sys/class/drm/" + card + "/device/driver"));
}

si::Sources sources(const TempDir& t, std::vector<std::string> screens = {}) {
  si::Sources s;
  s.root = mavu_base::Root(t.path());
  // An empty environment keeps the variables of the machine running the tests out of the result.
  s.env = mavu_base::Env::table({});
  // Captured by value, since the returned Sources outlives the parameter.
  s.screens = [screens] { return screens; };
  return s;
}

TEST(SysinfoRules, Numbers) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> want;
  };
  // One leading plus is allowed, and the value must fit 64 bits: 2^64 - 1 is the last number
  // accepted, and one more gives no value instead of wrapping round.
  const Case cases[] = {{"17179869184", 17179869184ull},
                        {"+17179869184", 17179869184ull},
                        {"++1", std::nullopt},
                        {"", std::nullopt},
                        {"+", std::nullopt},
                        {"12a4", std::nullopt},
                        {"-1", std::nullopt},
                        {"18446744073709551615", 18446744073709551615ull},
                        {"18446744073709551616", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(si::parse_number(c.text), c.want);
  }
  // Bytes to megabytes: 17179869184 / 1048576 = 16384.
  EXPECT_EQ(*si::parse_number("17179869184") >> 20, 16384u);
}

TEST(SysinfoRules, AddressesAndChipsets) {
  EXPECT_EQ(si::hardware_address("52:54:00:12:34:56"), "52:54:00:12:34:56");
  // This placeholder is refused although it is well formed; the next one fails because its last
  // pair lacks a digit.
  EXPECT_EQ(si::hardware_address("02:00:00:00:00:00"), std::nullopt);
  EXPECT_EQ(si::hardware_address("52:54:00:12:34:5"), std::nullopt);
  EXPECT_EQ(si::join_chipsets({}), std::nullopt);
  // Only neighbours that are equal are merged, so A, A, B shrinks while A, B, A stays as it is.
  EXPECT_EQ(si::join_chipsets({"A", "A", "B"}), "A / B");
  EXPECT_EQ(si::join_chipsets({"A", "B", "A"}), "A / B / A");
  // A list with one empty name gives an empty string, unlike the empty list above, which gives no
  // value.
  EXPECT_EQ(si::join_chipsets({""}), "");
  EXPECT_EQ(si::screen_entry(3024, 1964), "3024\u00d71964");
}

TEST(Sysinfo, FakeRoots) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> change;
    std::vector<std::string> screens;
    std::function<void(const HostInfo&)> check;
  };
  const Case cases[] = {
      {"full", [](const TempDir& t) { gpu(t, "card0", "i915"); }, {"1920\u00d71080"},
       [](const HostInfo& i) {
         EXPECT_EQ(i.os, "Debian GNU/Linux 12 (bookworm)");
         EXPECT_EQ(i.cpu, "Test CPU @ 3.00GHz");
         // The file counts in kB, so this is a division by 1024 rounded down: 16318076 becomes
         // 15935.
         EXPECT_EQ(i.memory_mb, 16318076u >> 10);
         EXPECT_EQ(i.mac, "52:54:00:12:34:56");  // the default route's interface, not the first line's
         EXPECT_EQ(i.hostname, "Office Mac");
         EXPECT_EQ(i.gpu, "i915");
         EXPECT_EQ(i.screens, std::vector<std::string>{"1920\u00d71080"});
         // Nothing in the fake root names a model, and the field then stays unset rather than
         // empty.
         EXPECT_EQ(i.model, std::nullopt);
       }},
      {"locally administered placeholder address",
       [](const TempDir& t) { t.write("sys/class/net/eth7/address", "02:00:00:00:00:00\n"); }, {},
       [](const HostInfo& i) { EXPECT_EQ(i.mac, std::nullopt); }},
      {"no default route",
       [](const TempDir& t) { t.write("proc/net/route", std::string(kRoute).substr(0, std::string(kRoute).find("eth7"))); },
       {}, [](const HostInfo& i) { EXPECT_EQ(i.mac, std::nullopt); }},
      {"letters in MemTotal", [](const TempDir& t) { t.write("proc/meminfo", "MemTotal:   1631a076 kB\n"); }, {},
       [](const HostInfo& i) { EXPECT_EQ(i.memory_mb, std::nullopt); }},
      {"plus sign in MemTotal", [](const TempDir& t) { t.write("proc/meminfo", "MemTotal: +16777216 kB\n"); }, {},
       [](const HostInfo& i) { EXPECT_EQ(i.memory_mb, 16384u); }},
      {"gpu names A A B",
       [](const TempDir& t) {
         // Two equal neighbours are merged into one name, and the connector directory, which also
         // starts with "card0", must not add an entry.
         gpu(t, "card0", "amdgpu");
         gpu(t, "card1", "amdgpu");
         gpu(t, "card2", "nouveau");
         fs::create_directories(t / "sys/class/drm/card0-HDMI-A-1");  // a connector, not a card
       },
       {}, [](const HostInfo& i) { EXPECT_EQ(i.gpu, "amdgpu / nouveau"); }},
      {"gpu names A B A in card order",
       [](const TempDir& t) {
         // Created out of order on purpose. By number the cards are 1, 2, 10, giving amdgpu, i915,
         // amdgpu; sorted as text they would be 1, 10, 2, and the two amdgpu entries would merge.
         gpu(t, "card10", "amdgpu");
         gpu(t, "card2", "i915");
         gpu(t, "card1", "amdgpu");
       },
       {}, [](const HostInfo& i) { EXPECT_EQ(i.gpu, "amdgpu / i915 / amdgpu"); }},
      {"no display", [](const TempDir&) {}, {},
       [](const HostInfo& i) {
         EXPECT_EQ(i.gpu, std::nullopt);
         auto text = mavu_base::json::write(mavu_account::to_json(i));
         // Unset fields are left out of the JSON altogether, not written as null or as an empty
         // list.
         EXPECT_EQ(text.find("\"gpu\""), std::string::npos) << text;
         EXPECT_EQ(text.find("\"screens\""), std::string::npos) << text;
       }},
      {"no os-release", [](const TempDir& t) { fs::remove(t / "etc/os-release"); }, {},
       [](const HostInfo& i) {
         EXPECT_EQ(i.os, std::nullopt);
         // One missing file costs only its own detail; the others are still read.
         EXPECT_EQ(i.cpu, "Test CPU @ 3.00GHz");
       }},
      {"empty PRETTY_NAME", [](const TempDir& t) { t.write("etc/os-release", "PRETTY_NAME=\"\"\n"); }, {},
       [](const HostInfo& i) { EXPECT_EQ(i.os, std::nullopt); }},
      {"route to an interface name that climbs",
       [](const TempDir& t) {
         t.write("proc/net/route", "Iface Destination Gateway Flags RefCnt Use Metric Mask\n"
                                   "..\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\n");
         // "sys/class/net/../address" leads to this file, which holds a valid address. Getting no
         // value therefore shows that the name was refused, not merely that nothing was found.
         t.write("sys/class/address", "52:54:00:12:34:56\n");
       },
       {}, [](const HostInfo& i) { EXPECT_EQ(i.mac, std::nullopt); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh root for every case, so one case's change cannot reach the next; the change runs
    // after full_root because it overwrites or removes files written there.
    TempDir t;
    full_root(t);
    c.change(t);
    HostInfo info = si::collect(sources(t, c.screens));
    // The version comes from the program and not from the root, so it is the same whatever a case
    // breaks.
    EXPECT_EQ(info.version, std::string(mavu_agent::version()));
    c.check(info);
  }
}

TEST(Sysinfo, JsonForms) {
  HostInfo full;
  full.model = "m";
  full.os = "Debian GNU/Linux 12 (bookworm)";
  full.cpu = "Test CPU";
  full.gpu = "i915 / amdgpu";
  full.memory_mb = 16384;
  full.mac = "52:54:00:12:34:56";
  full.screens = {"3024\u00d71964", "1920\u00d71080"};
  full.version = "1.0.3";
  full.hostname = "Office \"Mac\"";
  // Pins the compact form: fixed member order, memory as a number, the multiplication sign written
  // as it is and inner quotes escaped.
  EXPECT_EQ(mavu_base::json::write(mavu_account::to_json(full)),
            "{\"model\":\"m\",\"os\":\"Debian GNU/Linux 12 (bookworm)\",\"cpu\":\"Test CPU\",\"gpu\":\"i915 / "
            "amdgpu\",\"memory_mb\":16384,\"mac\":\"52:54:00:12:34:56\",\"screens\":[\"3024\u00d71964\",\"1920\u00d7"
            "1080\"],\"version\":\"1.0.3\",\"hostname\":\"Office \\\"Mac\\\"\"}");
  // Same members in the same order, but indented by two blanks, with one array element per line
  // and a newline at the end.
  EXPECT_EQ(si::pretty(full),
            "{\n  \"model\": \"m\",\n  \"os\": \"Debian GNU/Linux 12 (bookworm)\",\n  \"cpu\": \"Test CPU\",\n"
            "  \"gpu\": \"i915 / amdgpu\",\n  \"memory_mb\": 16384,\n  \"mac\": \"52:54:00:12:34:56\",\n"
            "  \"screens\": [\n    \"3024\u00d71964\",\n    \"1920\u00d71080\"\n  ],\n  \"version\": \"1.0.3\",\n"
            "  \"hostname\": \"Office \\\"Mac\\\"\"\n}\n");
  // A default record has nothing set, and even its version is left out, so both forms shrink to an
  // empty object.
  EXPECT_EQ(mavu_base::json::write(mavu_account::to_json(HostInfo{})), "{}");
  EXPECT_EQ(si::pretty(HostInfo{}), "{}\n");
}

TEST(Sysinfo, SubcommandPrintsThePrettyRecord) {
  TempDir t;
  // Single-quoted and unquoted values must be read like the double-quoted ones in full_root.
  t.write("etc/os-release", "PRETTY_NAME='Test OS'\n");
  t.write("etc/machine-info", "PRETTY_HOSTNAME=box\n");
  std::ostringstream out;
  EXPECT_EQ(si::print_command(out, sources(t)), 0);
  // The root has just these two files, so the record shrinks to the two details and the version.
  EXPECT_EQ(out.str(), "{\n  \"os\": \"Test OS\",\n  \"version\": \"" + std::string(mavu_agent::version()) +
                           "\",\n  \"hostname\": \"box\"\n}\n");
}

TEST(Sysinfo, ScreensFromTheXDisplay) {
  // Starts a real X server. Of its geometry, width and height make the screen entry; the depth of
  // 24 does not appear.
  mavu_testing::Xvfb x(std::nullopt, "1280x720x24");
  TempDir t;
  si::Sources s;
  s.root = mavu_base::Root(t.path());
  // s.screens is left unset here, so the list has to come from the display that this environment
  // points to.
  s.env = x.env();
  HostInfo info = si::collect(s);
  EXPECT_EQ(info.screens, std::vector<std::string>{"1280\u00d7720"});
  s.env = mavu_base::Env::table({});
  // Without a display in the environment the list is empty, and collecting still succeeds.
  EXPECT_TRUE(si::collect(s).screens.empty());
}

}  // namespace

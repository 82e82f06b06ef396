#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mavu_base/log_setup.hpp"
#include "wifi/wifi_fixture.hpp"

using namespace wifi_test;

TEST(WifiParse, DeviceFollowsTheFirstWifiPortLine) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> device;
  };
  const Case cases[] = {
      {"typical listing", std::string(PORTS_WIFI_EN0), "en0"},
      {"AirPort on older systems", "Hardware Port: AirPort\nDevice: en1\n", "en1"},
      {"CRLF line ends", "Hardware Port: Ethernet\r\nDevice: en0\r\n\r\nHardware Port: Wi-Fi\r\nDevice: en2\r\n", "en2"},
      {"last line without a line end", "Hardware Port: Wi-Fi\nDevice: en3", "en3"},
      {"device line missing", "Hardware Port: Wi-Fi\nEthernet Address: 00:11:22:33:44:55\nDevice: en0\n",
       std::nullopt},
      {"blank line between", "Hardware Port: Wi-Fi\n\nDevice: en0\n", std::nullopt},
      {"only the first Wi-Fi port counts", "Hardware Port: Wi-Fi\nBogus\nHardware Port: Wi-Fi\nDevice: en4\n",
       std::nullopt},
      {"port line is the last line", "Hardware Port: Ethernet\nDevice: en0\nHardware Port: Wi-Fi\n", std::nullopt},
      {"port line must match exactly", "Hardware Port: Wi-Fi \nDevice: en0\nHardware Port: wi-fi\nDevice: en1\n",
       std::nullopt},
      {"device prefix needs its space", "Hardware Port: Wi-Fi\nDevice:en0\n", std::nullopt},
      {"empty device name", "Hardware Port: Wi-Fi\nDevice: \n", ""},
      {"lone CR is kept", "Hardware Port: Wi-Fi\nDevice: en0\r", "en0\r"},
      {"nothing", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(wifi::parse_wifi(c.text), c.device);
  }
}

TEST(WifiLookup, RunsNetworksetupOnceForTheHoldsLife) {
  World w;
  wifi::Hold hold(w.config());
  EXPECT_EQ(hold.wifi_name(), "en0");
  EXPECT_EQ(hold.wifi_name(), "en0");
  auto calls = w.tools().calls("networksetup");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, std::vector<std::string>{"-listallhardwareports"});
}

TEST(WifiLookup, OutputIsTakenWhateverTheExitStatusAndInvalidBytesAreReplaced) {
  World w(std::nullopt);
  w.tools().add("networksetup", {.out = "Hardware Port: Wi-Fi\nDevice: en\xffx\n", .exit_code = 3});
  wifi::Hold hold(w.config());
  EXPECT_EQ(hold.wifi_name(), "en\xEF\xBF\xBDx");
}

TEST(WifiLookup, WithoutNetworksetupTheWirelessInterfaceComesFromSysfs) {
  struct Case {
    const char* what;
    std::vector<std::string> dirs;  // below sys/class/net
    std::optional<std::string> device;
  };
  const Case cases[] = {
      {"first wireless by name", {"eth0/x", "wlp2s0/wireless/x", "wlan7/wireless/x", "lo/x"}, "wlan7"},
      {"none wireless", {"eth0/x", "lo/x"}, std::nullopt},
      {"no sysfs at all", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mavu_base::log::Capture cap("info");
    World w(std::nullopt);
    for (const auto& d : c.dirs) w.dir().write("sys/class/net/" + d, "");
    wifi::Hold hold(w.config());
    EXPECT_EQ(hold.wifi_name(), c.device);
    EXPECT_EQ(hold.wifi_name(), c.device);
    auto records = cap.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].target, "mavu_core::wifi");
    EXPECT_EQ(records[0].level, mavu_base::log::Level::info);
    EXPECT_EQ(records[0].field("interface"), "\"" + c.device.value_or("none") + "\"");
  }
}

TEST(WifiLookup, SysfsWifiIsHeldLikeAnyOther) {
  World w(std::nullopt);
  w.dir().write("sys/class/net/wlan0/wireless/x", "");
  auto& helper = w.start_helper();
  w.net().set({{"lo", "wlan0"}, wifi::AwdlState::Absent});
  wifi::Hold hold(w.config());
  wifi::Steady s(hold);
  s.set(true);
  ASSERT_TRUE(helper.wait_for([](const auto& st) { return st.holds == 1; }));
  // Linux has no awdl0: held, but nothing to report as active.
  int seen = w.net().calls();
  ASSERT_TRUE(w.net().wait_calls(seen + 2));
  EXPECT_FALSE(hold.active());
}

#include "mavu_base/root.hpp"

#include <gtest/gtest.h>

using mavu_base::Root;

TEST(Root, SystemRootKeepsPathsAsWritten) {
  Root root;
  EXPECT_TRUE(root.is_system());
  EXPECT_EQ(root.path("/var/run/com.mavuremote.usbd-control.sock"), "/var/run/com.mavuremote.usbd-control.sock");
  EXPECT_EQ(root.path("/"), "/");
  EXPECT_EQ(Root("").prefix(), "/");
}

TEST(Root, MovedRootJoinsBelowThePrefix) {
  Root root("/tmp/r");
  EXPECT_FALSE(root.is_system());
  EXPECT_EQ(root.path("/var/run/x.sock"), "/tmp/r/var/run/x.sock");
  // A doubled leading slash must not escape the prefix (an absolute right side would replace it).
  EXPECT_EQ(root.path("//sys/class/net"), "/tmp/r/sys/class/net");
  EXPECT_EQ(root.path("/"), "/tmp/r");
  EXPECT_EQ(root.path("Library/x"), "/tmp/r/Library/x");
}

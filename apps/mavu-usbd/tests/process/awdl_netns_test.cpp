// The real awdl0 driver in a network namespace of the test's own, with a tun
// device named awdl0 (the kernel may have no dummy links).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "mavu_testing/netns.hpp"
#include "mavu_testing/temp_dir.hpp"
#include "mavu_usbd/awdl.hpp"

namespace mavu_usbd::awdl {
namespace {

TEST(Awdl0, HoldWakeAndRelease) {
  if (!mavu_testing::netns::have_ip()) GTEST_SKIP() << "no ip tool";
  mavu_testing::TempDir root{"mavu-awdl"};
  std::filesystem::create_directories(root / "private/var/db");
  auto r = mavu_testing::netns::run({}, [&]() -> std::string {
    int tun = mavu_testing::netns::add_tun("awdl0");
    (void)tun;
    mavu_testing::netns::set_up("awdl0", true);
    Context ctx;
    ctx.root = mavu_base::Root(root.path());
    auto link = std::make_shared<Awdl0>(ctx);
    Keeper k(link, mavu_base::Clock::system(), ctx.timings);
    k.hold();
    if (link->is_up()) return "still up after the hold";
    struct stat st{};
    auto marker = ctx.root.path(MARKER_FILE);
    if (::lstat(marker.c_str(), &st) != 0) return "no marker";
    if ((st.st_mode & 0777) != 0600) return "marker mode";
    // Someone brings it up: the link change wakes the watch, which puts it down.
    mavu_testing::netns::ip({"link", "set", "awdl0", "up"});
    link->wait();
    k.check();
    if (link->is_up()) return "revival not put down";
    if (k.state().revived != 1) return "revived count";
    k.release();
    if (!link->is_up()) return "not up after the last release";
    if (::lstat(marker.c_str(), &st) == 0) return "marker left";

    // A supervisor killed while holding leaves it down with the marker; the next start repairs it.
    {
      Keeper dying(link, mavu_base::Clock::system(), ctx.timings);
      dying.hold();
    }
    if (link->is_up() || !link->marked()) return "no leftover";
    Keeper next(std::make_shared<Awdl0>(ctx), mavu_base::Clock::system(), ctx.timings);
    next.start();
    next.check();
    if (!link->is_up() || link->marked()) return "not repaired";
    return "ok";
  });
  EXPECT_TRUE(r.ok) << r.output;
  EXPECT_EQ(r.output, "ok");
}

TEST(Awdl0, WithoutTheInterfaceHoldsFail) {
  mavu_testing::TempDir root{"mavu-awdl"};
  auto r = mavu_testing::netns::run({}, [&]() -> std::string {
    Context ctx;
    ctx.root = mavu_base::Root(root.path());
    Keeper k(std::make_shared<Awdl0>(ctx), mavu_base::Clock::system(), ctx.timings);
    try {
      k.hold();
      return "held";
    } catch (const mavu_base::Error& e) {
      return e.to_string();
    }
  });
  EXPECT_EQ(r.output, "awdl0: No such device");
  EXPECT_FALSE(std::filesystem::exists(root / "private/var/db/com.mavuremote.usbd"));
}

}  // namespace
}  // namespace mavu_usbd::awdl

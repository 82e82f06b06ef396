#include "mavu_base/fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <utility>

using mavu_base::Fd;

namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

std::pair<int, int> two() {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) std::abort();
  return {p[0], p[1]};
}

}  // namespace

// Every way a descriptor leaves an owner closes it once, or hands it over.
TEST(Fd, ClosesWhatItOwnsExactlyOnceAcrossMovesResetsAndRelease) {
  auto [a, b] = two();
  {
    Fd x(a);
    Fd y(std::move(x));
    EXPECT_FALSE(x);
    EXPECT_EQ(y.get(), a);
    Fd z(b);
    z = std::move(y);  // closes b, takes a
    EXPECT_FALSE(is_open(b));
    EXPECT_TRUE(is_open(a));
    auto& same = z;
    z = std::move(same);  // moving onto itself keeps it
    EXPECT_TRUE(is_open(a));
  }
  EXPECT_FALSE(is_open(a));

  auto [c, d] = two();
  Fd r(c);
  r.reset(d);
  EXPECT_FALSE(is_open(c));
  EXPECT_EQ(r.release(), d);
  EXPECT_FALSE(r);
  r.reset();
  EXPECT_TRUE(is_open(d)) << "a released descriptor is the caller's";
  Fd w(d);
  EXPECT_EQ(w.close(), 0);
  EXPECT_FALSE(is_open(d));
  EXPECT_FALSE(w);
  EXPECT_EQ(w.close(), 0) << "closing an empty owner does nothing";
}

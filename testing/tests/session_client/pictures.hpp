/*
 * Paints frames that depend only on their number, runs them through the encoder one by one, and
 * samples a decoded frame at three points to tell whether it is the expected one. The painter and
 * the check share the frame size and the formula for the square's place, so a change to one must
 * be made in the other.
 */
#pragma once
// Painted pictures encoded by the host's encoder, and the check that a
// decoded picture shows what was painted.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mavu_base/env.hpp"
#include "mavu_media/encoder.hpp"
#include "mavu_media/frame.hpp"
#include "mavu_testing/session_client.hpp"

namespace mavu_testing {
namespace {

using namespace std::chrono_literals;
namespace enc = mavu_media::macos::encoder;
using mavu_media::PixelFormat;

constexpr uint32_t W = 320, H = 192;

// Left half red, right half blue, and a white square that moves with `n`.
mavu_media::PixelBuffer painted(int n) {
  auto b = mavu_media::Picture::make(PixelFormat::Bgra, W, H);
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) {
      uint8_t* p = b->data(0) + y * b->stride(0) + x * 4;
      // The square covers rows 16 to 47 and, for n = 1, columns 24 to 55, which puts its centre at
      // (40, 32). Past n = 34 it runs off the right edge.
      bool sq = y >= 16 && y < 48 && x >= static_cast<uint32_t>(16 + 8 * n) && x < static_cast<uint32_t>(48 + 8 * n);
      uint8_t r = sq ? 255 : (x < W / 2 ? 220 : 20);
      uint8_t g = sq ? 255 : 20;
      uint8_t bl = sq ? 255 : (x < W / 2 ? 20 : 220);
      p[0] = bl;
      p[1] = g;
      p[2] = r;
      p[3] = 255;
    }
  return b;
}

// `pictures` pictures from painted(first) on, the first one a keyframe.
std::vector<std::vector<uint8_t>> encode(bool hevc, int pictures, int first = 0) {
  auto e = enc::VtEncoder::with_options(W, H, 30, 2'000'000, hevc, false, mavu_base::Env::table({}));
  std::vector<std::vector<uint8_t>> out;
  for (int n = 0; n < pictures; ++n) {
    e->submit(painted(first + n), n == 0, enc::FrameInfo{std::chrono::steady_clock::now(), 0, 0, enc::FrameKind::Fresh});
    // Polls for about four seconds at most before the next submit; a picture that does not arrive
    // leaves `out` short and fails the size check at the end.
    for (int i = 0; i < 2000; ++i) {
      if (auto o = e->outputs().try_pop()) {
        EXPECT_TRUE(o->bytes);
        EXPECT_EQ(o->keyframe, n == 0);
        if (o->bytes) out.push_back(*o->bytes);
        break;
      }
      std::this_thread::sleep_for(2ms);
    }
  }
  EXPECT_EQ(out.size(), static_cast<size_t>(pictures));
  return out;
}

void expect_colour(const RgbPicture& p, uint32_t x, uint32_t y, std::array<int, 3> want, const std::string& what) {
  auto got = p.at(x, y);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 30) << what << " at " << x << "," << y << " channel " << c;
}

void expect_painted(const RgbPicture& p, int n, const std::string& what) {
  // A wrong size ends the check here, before points that may lie outside the picture are read.
  ASSERT_EQ(p.width, W);
  ASSERT_EQ(p.height, H);
  expect_colour(p, 60, 120, {220, 20, 20}, what);
  expect_colour(p, 260, 120, {20, 20, 220}, what);
  expect_colour(p, static_cast<uint32_t>(32 + 8 * n), 32, {255, 255, 255}, what);
}

}  // namespace
}  // namespace mavu_testing

// What an encoder leaves in the process once it is gone: glibc's count of
// allocated bytes, so the allocator's slack does not count. Sanitizers
// replace the allocator: run in the memory build.
#include <malloc.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "mavu_base/env.hpp"
#include "mavu_media/channel.hpp"
#include "mavu_media/encoder.hpp"
#include "mavu_testing/proc_stats.hpp"

namespace mavu_media::macos::encoder {
namespace {

using namespace std::chrono_literals;

// A 1280x720 picture whose bars and square move with `n`, so that every
// picture costs bits and the rate control wanders over many QPs.
PixelBuffer scene(int n) {
  auto p = Picture::make(PixelFormat::Nv12, 1280, 720);
  for (std::uint32_t y = 0; y < 720; ++y) {
    std::uint8_t* row = p->data(0) + y * p->stride(0);
    for (std::uint32_t x = 0; x < 1280; ++x)
      row[x] = static_cast<std::uint8_t>(((x + static_cast<std::uint32_t>(n) * 13) / 40 % 2 ? 200 : 40) ^ (y * x * n % 7));
  }
  for (std::uint32_t y = 0; y < 360; ++y) std::fill_n(p->data(1) + y * p->stride(1), 1280, static_cast<std::uint8_t>(128 + n));
  return p;
}

TEST(EncoderHeap, TheLastHevcEncoderTakesWhatLibx265BuiltWithIt) {
  MAVU_SKIP_UNDER_SANITIZERS();
  const std::size_t before = mallinfo2().uordblks;
  {
    auto enc = VtEncoder::with_options(1280, 720, 30, 4'000'000, true, false, mavu_base::Env::table({}));
    if (enc->encoder() != "libx265") GTEST_SKIP() << "no libx265: " << enc->encoder();
    auto signal = std::make_shared<Signal>();
    enc->outputs().set_signal(signal);
    for (int n = 0; n < 45; ++n) {
      // Rate cuts and rises: each QP the encoder reaches gets tables of its own.
      if (n == 15) enc->set_average_bitrate(400'000);
      if (n == 30) enc->set_average_bitrate(20'000'000);
      const auto seen = signal->epoch();
      enc->submit(scene(n), n % 15 == 0, FrameInfo{std::chrono::steady_clock::now(), 0, 0, FrameKind::Fresh});
      auto out = enc->outputs().try_pop();
      for (int i = 0; !out && i < 200; ++i) {
        signal->wait_change(seen, 50ms);
        out = enc->outputs().try_pop();
      }
      ASSERT_TRUE(out) << "no picture from the encoder";
      ASSERT_EQ(out->status, 0);
    }
  }
  const std::size_t after = mallinfo2().uordblks;
  std::printf("heap in use: %zu bytes before the encoder, %zu after\n", before, after);
  // libx265 kept about 7 MB of per-QP cost tables for the life of the process.
  EXPECT_LT(static_cast<double>(after) - static_cast<double>(before), 1024.0 * 1024) << before << " -> " << after;
}

}  // namespace
}  // namespace mavu_media::macos::encoder

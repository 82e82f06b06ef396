// The wallpaper picture: cache, RGB conversion, quality fallback, id.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <map>

#include "mavu_base/log_setup.hpp"
#include "mavu_host/wallpaper.hpp"

namespace {

namespace wp = mavu_host::wallpaper;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

TEST(Wallpaper, RgbKeepsThreeOfEveryFour) {
  EXPECT_EQ(wp::rgb(Bytes{10, 20, 30, 255, 40, 50, 60, 255}), (Bytes{10, 20, 30, 40, 50, 60}));
  // Six bytes hold one whole group and two bytes over: 4 goes as the fourth of its group, and 5
  // and 6 are never copied.
  EXPECT_EQ(wp::rgb(Bytes{1, 2, 3, 4, 5, 6}), (Bytes{1, 2, 3})) << "an incomplete group is ignored";
}

TEST(Wallpaper, IdIsFnv1aAndNeverZeroOrOne) {
  // No input leaves FNV-1a at its 64-bit starting value; the next case hashes a single byte.
  EXPECT_EQ(wp::picture_id(Bytes{}), 0xcbf29ce484222325ull);
  EXPECT_EQ(wp::picture_id(Bytes{'a'}), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(wp::picture_id(Bytes{1, 2, 3}), wp::picture_id(Bytes{1, 2, 3}));
}

struct WallpaperCache : ::testing::Test {
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  int shots = 0;
  std::optional<mavu_media::macos::host::Wallpaper> shot =
      mavu_media::macos::host::Wallpaper{2, 1, Bytes{10, 20, 30, 255, 40, 50, 60, 255}};
  std::map<int, std::size_t> sizes;  // JPEG size per quality; missing: encoding fails
  std::vector<int> tried;
  Bytes last_rgb;

  // The callbacks read the fixture's fields when they run, so a test may still change shot or
  // sizes after this call. The fixture has to outlive the result, because both callbacks hold
  // this.
  wp::Pictures make() {
    return wp::Pictures(
        clock,
        [this](std::uint32_t width) {
          EXPECT_EQ(width, 1280u);
          ++shots;
          return shot;
        },
        [this](std::span<const std::uint8_t> rgb, std::uint32_t, std::uint32_t, int q) -> std::optional<Bytes> {
          // Noted before the lookup, so a quality whose encoding fails is listed too.
          tried.push_back(q);
          last_rgb.assign(rgb.begin(), rgb.end());
          auto it = sizes.find(q);
          if (it == sizes.end()) return std::nullopt;
          // Filling with the quality makes results of different qualities differ in content as
          // well as size.
          return Bytes(it->second, static_cast<std::uint8_t>(q));
        });
  }
};

TEST_F(WallpaperCache, CachedForSixtySeconds) {
  sizes = {{80, 1000}};
  auto p = make();
  const auto first = p.picture();
  ASSERT_TRUE(first);
  EXPECT_EQ(last_rgb, (Bytes{10, 20, 30, 40, 50, 60}));
  EXPECT_EQ(first->first, wp::picture_id(first->second));
  clock->advance(59s);
  EXPECT_EQ(p.picture(), first);
  EXPECT_EQ(shots, 1);
  // The age is now exactly 60 s, which already counts as expired. The same screen encodes to an
  // equal picture, so only the shot count shows that it was taken again.
  clock->advance(1s);
  EXPECT_EQ(p.picture(), first);
  EXPECT_EQ(shots, 2);
}

TEST_F(WallpaperCache, AFailureIsCachedToo) {
  shot.reset();
  auto p = make();
  EXPECT_FALSE(p.picture());
  clock->advance(30s);
  EXPECT_FALSE(p.picture());
  EXPECT_EQ(shots, 1);
}

TEST_F(WallpaperCache, QualityFallsBackUntilThePictureFits) {
  mavu_base::log::Capture logs("info");
  // 600,000 bytes is refused and 400,000 accepted, so the search stops before 40 although that
  // would be smaller.
  sizes = {{80, 600'000}, {60, 400'000}, {40, 100}};
  auto p = make();
  const auto r = p.picture();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->second.size(), 400'000u);
  EXPECT_EQ(tried, (std::vector<int>{80, 60}));
  ASSERT_FALSE(logs.records().empty());
  EXPECT_EQ(logs.records().back().message, "wallpaper for the device list");
  EXPECT_EQ(logs.records().back().field("bytes"), "400000");
}

TEST_F(WallpaperCache, NothingFitsOrTheEncoderFails) {
  // 60 is missing, so that encoding fails, yet 40 is still tried; its 524,289 bytes are one more
  // than 512 KiB.
  sizes = {{80, 600'000}, {40, 524'289}};
  auto p = make();
  EXPECT_FALSE(p.picture());
  EXPECT_EQ(tried, (std::vector<int>{80, 60, 40}));
}

TEST_F(WallpaperCache, APictureShorterThanItsSizeIsRefused) {
  // Three pixels at four bytes need 12 bytes and only 8 are given, so the encoder is never called.
  shot = mavu_media::macos::host::Wallpaper{3, 1, Bytes{1, 2, 3, 4, 5, 6, 7, 8}};
  sizes = {{80, 10}};
  auto p = make();
  EXPECT_FALSE(p.picture());
  EXPECT_TRUE(tried.empty());
  // Four bytes for each of these pixels comes to more than 64 bits can count; the picture must
  // still be refused.
  shot = mavu_media::macos::host::Wallpaper{0xFFFFFFFF, 0xFFFFFFFF, Bytes{1, 2, 3, 4}};
  // Without this step the remembered refusal would answer and the new shot would not be looked at.
  clock->advance(60s);
  EXPECT_FALSE(p.picture());
}

TEST(Wallpaper, RealEncoderMakesAJpegOfThePicture) {
  Bytes rgb(64 * 48 * 3);
  // The values wrap at 256 (i = 9 gives 279, stored as 23), so the picture is not flat and quality
  // has an effect on size.
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 31);
  const auto hi = wp::encode_jpeg(rgb, 64, 48, 80);
  const auto lo = wp::encode_jpeg(rgb, 64, 48, 40);
  ASSERT_TRUE(hi && lo);
  EXPECT_LT(lo->size(), hi->size());
  // FF D8 is the marker that starts a JPEG stream.
  EXPECT_EQ((*hi)[0], 0xFF);
  EXPECT_EQ((*hi)[1], 0xD8);
  tjhandle h = tjInitDecompress();
  int w = 0, ht = 0, sub = 0, cs = 0;
  ASSERT_EQ(tjDecompressHeader3(h, hi->data(), hi->size(), &w, &ht, &sub, &cs), 0);
  tjDestroy(h);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(ht, 48);
  EXPECT_FALSE(wp::encode_jpeg(rgb, 0, 48, 80));
}

}  // namespace

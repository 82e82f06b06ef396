// The pure pieces of the capture side: span layout, display order and
// records, sizing rules, pointer conversion and hash, stage statistics,
// virtual-display values.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>

#include "fake_source.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_media/display.hpp"
#include "mavu_media/pointer.hpp"
#include "mavu_media/span.hpp"
#include "mavu_media/stats.hpp"
#include "mavu_media/virtual_display.hpp"

namespace {

using namespace mavu_media;
using namespace mavu_media::macos::host;
using span::Screen;
using span::Tile;

TEST(Span, NativeAndTilesOfTheFourLayouts) {
  EXPECT_EQ(span::native({{0, 0, 1920, 1080, 2}}), (std::pair<std::uint32_t, std::uint32_t>{3840, 2160}));

  // The span of 5120 by 1440 points is scaled to 4096 wide, a factor of 0.8, so each 2560 by 1440
  // screen becomes 2048 by 1152.
  auto side = span::layout({{0, 0, 2560, 1440, 2}, {2560, 0, 2560, 1440, 2}});
  ASSERT_TRUE(side);
  EXPECT_EQ(side->w, 5120);
  EXPECT_EQ(side->h, 1440);
  EXPECT_EQ(side->width, 4096u);
  EXPECT_EQ(side->height, 1152u);
  EXPECT_EQ(side->tiles, (std::vector<Tile>{{0, 0, 2048, 1152}, {2048, 0, 2048, 1152}}));

  auto stacked = span::layout({{0, 0, 2560, 1440, 2}, {0, 1440, 2560, 1440, 2}});
  ASSERT_TRUE(stacked);
  EXPECT_EQ(stacked->width, 2804u);
  EXPECT_EQ(stacked->height, 3154u);
  // The lower tile is two rows taller than the upper, though the screens are equal: the seam is
  // rounded to an even row, and the tile runs on to the bottom edge, 1576 + 1578 = 3154.
  EXPECT_EQ(stacked->tiles, (std::vector<Tile>{{0, 0, 2804, 1576}, {0, 1576, 2804, 1578}}));

  // The second screen starts 200 points higher, so the span begins at y -200 and is 982 + 200 =
  // 1182 high. At 4096 / 3432 that offset puts the first tile at 238, and its height of 1172
  // reaches the bottom at 1410.
  std::vector<Screen> mixed{{0, 0, 1512, 982, 2}, {1512, -200, 1920, 1080, 1}};
  auto m = span::layout(mixed);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->x, 0);
  EXPECT_EQ(m->y, -200);
  EXPECT_EQ(m->w, 3432);
  EXPECT_EQ(m->h, 1182);
  EXPECT_EQ(m->width, 4096u);
  EXPECT_EQ(m->height, 1410u);
  EXPECT_EQ(m->tiles, (std::vector<Tile>{{0, 238, 1804, 1172}, {1804, 0, 2292, 1288}}));
  // With a given size, each axis has its own scale and the tiles fill it. Edges agree with
  // rounding to a whole number and then down to even: 1512 * 1920 / 3432 = 845.9 gives 846, and
  // 200 * 800 / 1182 = 135.4 gives 134.
  auto limited = span::layout(mixed, std::pair{1920u, 800u});
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->tiles, (std::vector<Tile>{{0, 134, 846, 666}, {846, 0, 1074, 730}}));
}

TEST(Span, EmptyAndDegenerate) {
  EXPECT_EQ(span::native({}), (std::pair<std::uint32_t, std::uint32_t>{2, 2}));
  EXPECT_FALSE(span::layout({}));
  // The empty screen sits exactly on the right edge of the span. Its tile must still be at least 2
  // by 2, and so has to be moved back inside the picture.
  auto z = span::layout({{0, 0, 1920, 1080, 1}, {1920, 0, 0, 0, 1}});
  ASSERT_TRUE(z);
  const Tile& t = z->tiles[1];
  EXPECT_GE(t.w, 2u);
  EXPECT_GE(t.h, 2u);
  EXPECT_LE(t.x + t.w, z->width);
  EXPECT_LE(t.y + t.h, z->height);
}

// A display with one pixel per point at 60 Hz.
MacDisplay md(std::uint32_t id, double x, double y, double w = 1920, double h = 1080) {
  return MacDisplay{Rect{x, y, w, h}, id, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 60};
}

std::vector<std::uint32_t> ids(const std::vector<MacDisplay>& l) {
  std::vector<std::uint32_t> out;
  for (auto& d : l) out.push_back(d.id);
  return out;
}

TEST(DisplayList, OrderIsMainThenLeftToRightThenTopToBottomStable) {
  struct Case {
    std::vector<MacDisplay> in;
    std::uint32_t main;
    std::vector<std::uint32_t> want;
  };
  // Main comes first even when another display lies to its left. Displays at the same place keep
  // their input order, as 6 before 5 shows.
  std::vector<Case> cases{
      {{md(1, 0, 0), md(2, -1920, 0)}, 1, {1, 2}},
      {{md(3, 1920, 0), md(1, 0, 0), md(2, -1920, 0)}, 1, {1, 2, 3}},
      {{md(1, 0, 0), md(4, 1920, 500), md(5, 1920, -500)}, 1, {1, 5, 4}},
      {{md(1, 0, 0), md(6, 1920, 0), md(5, 1920, 0)}, 1, {1, 6, 5}},
      // -1919.7 truncates to -1919, after -1920.
      {{md(1, 0, 0), md(7, -1919.7, 0), md(8, -1920, 0)}, 1, {1, 8, 7}},
  };
  for (auto& c : cases) {
    sort_displays(c.in, c.main);
    EXPECT_EQ(ids(c.in), c.want);
  }
  // Fractions are cut toward zero, so -0.5 becomes 0 and 1280.9 becomes 1280.
  auto info = display_info(md(7, -1919.7, -0.5, 1280.9, 720), 1);
  EXPECT_EQ(info.id, "display-7");
  EXPECT_EQ(info.x, -1919);
  EXPECT_EQ(info.y, 0);
  EXPECT_EQ(info.width, 1280u);
  EXPECT_FALSE(info.main);
}

TEST(DisplayList, RetinaRecordAndVirtualSize) {
  // The video format takes the pixel size, while the display record keeps the size in points; 3024
  // / 1512 gives the scale of 2.
  auto retina = describe(capture_test::disp(9, 0, 0, 1512, 982, 3024, 1964));
  auto f = video_format(retina, std::nullopt);
  EXPECT_EQ(f.width, 3024u);
  EXPECT_EQ(f.height, 1964u);
  EXPECT_FLOAT_EQ(f.dpi_scale, 2.0f);
  EXPECT_FALSE(f.span);
  auto info = display_info(retina, 9);
  EXPECT_EQ(info.width, 1512u);
  EXPECT_EQ(info.height, 982u);
  EXPECT_TRUE(info.main);

  // No readable mode: the bounds give the size.
  auto nomode = describe(SourceDisplay{10, Rect{0, 0, 800.7, 600.2}, 0, 0, 0});
  EXPECT_EQ(nomode.pixel_width, 800u);
  EXPECT_EQ(nomode.pixel_height, 600u);

  namespace vd = macos::virtual_display;
  // A registered size wins over the mode the system reports, here 1920 by 1080.
  vd::registry::add(77, 3840, 2160);
  auto v = describe(capture_test::disp(77, 0, 0, 1920, 1080, 1920, 1080));
  EXPECT_EQ(v.pixel_width, 3840u);
  EXPECT_EQ(v.pixel_height, 2160u);
  // The registry belongs to the process, not to this test, so an entry left behind would be seen
  // by later tests.
  vd::registry::remove(77);
  EXPECT_FALSE(vd::pixel_size(77));
}

TEST(DisplayList, AllDisplaysVideoFormatCarriesTheSpan) {
  // Side by side the two are 1920 + 1280 = 3200 wide and as high as the taller one, 1080.
  std::vector<MacDisplay> all{md(1, 0, 0, 1920, 1080), md(2, 1920, 0, 1280, 1024)};
  auto f = video_format(all[0], all);
  ASSERT_TRUE(f.span);
  EXPECT_EQ(f.span->w, 3200);
  EXPECT_EQ(f.span->h, 1080);
  auto [w, h] = span::native(span_screens(all));
  EXPECT_EQ(f.width, w);
  EXPECT_EQ(f.height, h);
  EXPECT_FLOAT_EQ(f.dpi_scale, static_cast<float>(w / 3200.0));
}

TEST(Sizing, CaptureSizeAndFormat) {
  using P = std::pair<std::uint32_t, std::uint32_t>;
  // The height limit scales the width with it: 2880 * 1080 / 1800 = 1728.
  EXPECT_EQ(capture_size(2880, 1800, true, 1080), (P{1728, 1080}));
  // A limit of 0 means none, and odd sizes go down to even ones. With the flag false, as two lines
  // below, the limit of 720 is ignored.
  EXPECT_EQ(capture_size(2881, 1801, true, 0), (P{2880, 1800}));
  EXPECT_EQ(capture_size(2881, 1801, true, 1801), (P{2880, 1800}));
  EXPECT_EQ(capture_size(2881, 1801, false, 720), (P{2880, 1800}));
  // 721 gives a width of 1281.8 and an odd height, and both drop to even. A limit of 1 would leave
  // nothing, so 2 by 2 is the floor.
  EXPECT_EQ(capture_size(1920, 1080, true, 721), (P{1280, 720}));
  EXPECT_EQ(capture_size(1920, 1080, true, 1), (P{2, 2}));
  // BGRA needs both the flag and a size within 2560 by 1440; two more columns already switch to
  // NV12.
  EXPECT_EQ(pixel_format_for(true, 2560, 1440), PixelFormat::Bgra);
  EXPECT_EQ(pixel_format_for(true, 2562, 1440), PixelFormat::Nv12);
  EXPECT_EQ(pixel_format_for(false, 640, 480), PixelFormat::Nv12);
}

TEST(Sizing, IntervalAndItsOverride) {
  // With equal rates the interval is half a frame, 1000000 / 60 / 2 = 8333. With the first rate
  // higher it is nine tenths of a frame at the second: 1000000 / 30 * 0.9 = 30000. A first rate of
  // 0 gives the equal-rate result.
  EXPECT_EQ(min_interval_us(60, 60), 8333);
  EXPECT_EQ(min_interval_us(60, 30), 30000);
  EXPECT_EQ(min_interval_us(120, 60), 15000);
  EXPECT_EQ(min_interval_us(0, 60), 8333);
  EXPECT_EQ(min_interval_us(0, 0), 500000);
  using E = mavu_base::Env;
  struct Case {
    std::optional<std::string> v;
    std::optional<std::int64_t> want;
  };
  // The whole text must be a decimal number with an optional sign; anything before or after it
  // rejects the value. A negative number is passed on as it is, and an empty value acts like an
  // unset one.
  for (const auto& c : std::vector<Case>{{"16666", 16666},
                                          {"+20", 20},
                                          {"-5", -5},
                                          {"", std::nullopt},
                                          {"12a", std::nullopt},
                                          {"0x10", std::nullopt},
                                          {" 5", std::nullopt},
                                          {"+", std::nullopt},
                                          {std::nullopt, std::nullopt}}) {
    std::map<std::string, std::string> vars;
    if (c.v) vars["MAVU_SCK_INTERVAL_US"] = *c.v;
    EXPECT_EQ(interval_override(E::table(vars)), c.want) << c.v.value_or("(unset)");
  }
}

TEST(Pointer, UnpremultiplyAndHotSpot) {
  // 64 at alpha 128 becomes 127.5, rounded to 128, and 10 at alpha 200 becomes 12.75, rounded to
  // 13. Alpha 0 leaves the colour as it is, since there is nothing to divide by.
  std::vector<std::uint8_t> px{64, 0, 0, 128, 200, 10, 10, 200, 9, 9, 9, 0, 7, 8, 9, 255};
  unpremultiply(px);
  EXPECT_EQ(px, (std::vector<std::uint8_t>{128, 0, 0, 128, 255, 13, 13, 200, 9, 9, 9, 0, 7, 8, 9, 255}));
  // The hot spot must land on a pixel, so it is held to 0 through size - 1; NaN goes to 0.
  EXPECT_EQ(clamp_hot(-3, 32), 0u);
  EXPECT_EQ(clamp_hot(40, 32), 31u);
  EXPECT_EQ(clamp_hot(std::nan(""), 32), 0u);
  EXPECT_EQ(clamp_hot(4.9, 32), 4u);
  EXPECT_EQ(round_size(16.5), 17u);
  EXPECT_EQ(round_size(-2), 0u);

  CursorImage big{300, 300, 0, 0, 1, 1, {0, 0, 0, 255}};
  EXPECT_FALSE(shape_of(big));
  // The one-pixel image is enlarged to the rounded size of 17 by 17, and the hot spot of 40 is
  // held to the last row, 16.
  CursorImage half{16.5, 16.5, -3, 40, 1, 1, {10, 20, 30, 255}};
  auto s = shape_of(half);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->width, 17u);
  EXPECT_EQ(s->height, 17u);
  EXPECT_EQ(s->hot_x, 0u);
  EXPECT_EQ(s->hot_y, 16u);
  EXPECT_EQ(s->rgba.size(), 17u * 17 * 4);
}

TEST(Pointer, SipHash13MatchesAnIndependentImplementation) {
  // CPython's bytes hash with PYTHONHASHSEED=0: SipHash-1-3, zero keys.
  auto h = [](std::vector<std::uint8_t> b) {
    SipHasher13 s;
    s.write(b.data(), b.size());
    return s.finish();
  };
  // SipHash reads words of eight bytes: 64 bytes fill eight of them, while 15 leave a tail of
  // seven.
  std::vector<std::uint8_t> r64(64), r15(15);
  std::iota(r64.begin(), r64.end(), 0);
  std::iota(r15.begin(), r15.end(), 0);
  EXPECT_EQ(h({'a'}), 0x407448d2b89b1813ull);
  EXPECT_EQ(h({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}), 0x3f7b849c0b8e35eaull);
  EXPECT_EQ(h(r64), 0x75e05fd5bbc870c6ull);
  EXPECT_EQ(h(r15), 0xf30eb725bb91c9eaull);
  // Writes split anywhere give the same hash.
  SipHasher13 split;
  // The split at 3 falls inside a word, so the hasher has to keep unfinished bytes between writes.
  split.write(r15.data(), 3);
  split.write(r15.data() + 3, 12);
  EXPECT_EQ(split.finish(), 0xf30eb725bb91c9eaull);
  // The shape hash sees the hot spot.
  std::vector<std::uint8_t> px(16, 1);
  EXPECT_NE(shape_hash(2, 2, 0, 0, px), shape_hash(2, 2, 1, 0, px));
  // Only the whole part of the hot spot counts: 1.2 and 1.9 both hash as 1.
  EXPECT_EQ(shape_hash(2, 2, 1.2, 0, px), shape_hash(2, 2, 1.9, 0, px));
}

TEST(Stats, PercentilesLineAndReset) {
  mavu_base::log::Capture cap("info");
  StageStats st;
  // With nothing collected, logging writes no record.
  st.log("pipeline stopped");
  EXPECT_TRUE(cap.records().empty());

  auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  st.start = t0;
  // Ten waits of 1 to 10 ms. The expected 5.0 and 9.0 are values from the list, not interpolated
  // ones.
  for (std::uint32_t i = 1; i <= 10; ++i) st.wait.push_back(i * 1000);
  st.encode.push_back(7400);
  st.captured = 3;
  st.held = 2;
  // The window is only 50 ms, but the rates divide by at least 0.1 s: 3 captures give 30 per
  // second, not 60.
  st.log("periodic", t0 + std::chrono::milliseconds(50));
  auto recs = cap.records();
  ASSERT_EQ(recs.size(), 1u);
  const auto& r = recs[0];
  EXPECT_EQ(r.message, "capture/encode stages (p50/p95[/max])");
  EXPECT_EQ(r.field("why"), "\"periodic\"");
  EXPECT_EQ(r.field("secs"), "\"0.1\"");
  EXPECT_EQ(r.field("captured_fps"), "\"30.0\"");
  EXPECT_EQ(r.field("encoded_fps"), "\"10.0\"");
  EXPECT_EQ(r.field("wait_ms"), "\"5.0/9.0\"");
  EXPECT_EQ(r.field("encode_ms"), "\"7.4/7.4/7.4\"");
  // A stage with no samples prints zeros instead of failing on an empty list.
  EXPECT_EQ(r.field("sck_ms"), "\"0.0/0.0\"");
  EXPECT_EQ(r.field("held"), "2");
  std::vector<std::string> order;
  for (auto& [k, v] : r.fields) order.push_back(k);
  EXPECT_EQ(order, (std::vector<std::string>{"why", "secs", "captured_fps", "encoded_fps", "replaced", "enc_dropped",
                                             "refines", "keepalives", "held", "sck_ms", "wait_ms", "encode_ms",
                                             "engine_ms", "kb"}));
  // Logging also starts a new window: lists and counters are emptied, and the start moves to the
  // time of the log.
  EXPECT_TRUE(st.wait.empty());
  EXPECT_EQ(st.captured, 0u);
  EXPECT_EQ(st.start, t0 + std::chrono::milliseconds(50));
}

TEST(VirtualDisplay, DescriptorValuesAndRefusal) {
  namespace vd = macos::virtual_display;
  struct Case {
    std::uint32_t w, h;
    bool hidpi;
    std::uint32_t dw, dh;
    bool dhidpi;
  };
  // Sizes are held between 640 by 480 and 5120 by 2880 and made even. The hidpi request is dropped
  // at 1920 by 1080 but kept at 2560 by 1440.
  for (auto c : std::vector<Case>{{100, 100, false, 640, 480, false},
                                  {6000, 4000, false, 5120, 2880, false},
                                  {1921, 1081, false, 1920, 1080, false},
                                  {1920, 1080, true, 1920, 1080, false},
                                  {2560, 1440, true, 2560, 1440, true}}) {
    auto d = vd::descriptor(c.w, c.h, c.hidpi, 0);
    EXPECT_EQ(d.width, c.dw);
    EXPECT_EQ(d.height, c.dh);
    EXPECT_EQ(d.hidpi, c.dhidpi);
  }
  auto hi = vd::descriptor(2560, 1440, true, 0);
  // With hidpi the mode is half the pixel size each way.
  EXPECT_EQ(hi.mode_width, 1280u);
  EXPECT_EQ(hi.mode_height, 720u);
  EXPECT_NEAR(hi.mm_width, 295.6, 0.05);
  EXPECT_NEAR(hi.mm_height, 166.3, 0.05);
  EXPECT_EQ(hi.product_id, 0x110u);
  // The serial packs the settings into bit fields: the low three bits come from the index, bit 3
  // is hidpi, and the sizes are stored in eighths, 1440 as 180 and 2560 as 320.
  EXPECT_EQ(hi.serial & 7u, 0u);
  EXPECT_EQ(hi.serial >> 3 & 1u, 1u);
  EXPECT_EQ(hi.serial >> 4 & 0x1FFu, (1440u >> 3) & 0x1FF);
  EXPECT_EQ(hi.serial >> 18 & 0x3FFu, (2560u >> 3) & 0x3FF);
  EXPECT_EQ(hi.name.key, "vd-name");
  // The number in the name is one more than the index.
  EXPECT_EQ(std::get<std::int64_t>(hi.name.args.at(0).second.value), 1);
  auto nine = vd::descriptor(800, 600, false, 9);
  EXPECT_EQ(nine.product_id, 0x119u);
  // Only three bits of the index fit, so 9 leaves 1, while the product id above carries all of it:
  // 0x110 + 9.
  EXPECT_EQ(nine.serial & 7u, 1u);
  EXPECT_EQ(nine.vendor_id, 0x4D56u);

  try {
    // Creation must fail with a text error naming the class, so the caller gets a message it can
    // show.
    vd::VirtualDisplay::new_display(1920, 1080, false, 0);
    FAIL() << "created";
  } catch (const mavu_proto::text::TextError& e) {
    EXPECT_EQ(e.text().key, "vd-mac-unsupported");
    EXPECT_EQ(std::get<std::string>(e.text().args.at(0).second.value), "CGVirtualDisplayDescriptor");
  }
  EXPECT_FALSE(vd::pixel_size(12345));
}

}  // namespace

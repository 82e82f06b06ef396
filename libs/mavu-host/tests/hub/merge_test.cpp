/*
 * Feeds lists of viewers' wishes to the merge function and compares the one result with the
 * expected settings. Two short builders turn positional arguments into a wish and a merged result,
 * so that a table row reads as inputs followed by the outcome. The rows run through one loop, and
 * a row's name is printed when it fails. An empty list of wishes gives no result at all.
 */
#include <gtest/gtest.h>

#include "mavu_host/hub.hpp"

namespace {

using mavu_host::hub::Answer;
using mavu_host::hub::Merged;
using mavu_host::hub::Wishes;
constexpr Answer N = Answer::No, Y = Answer::Yes, U = Answer::Unanswered;

Wishes w(std::uint32_t bitrate, float overhead, std::uint32_t h, std::uint32_t fps, std::uint32_t kbps, Answer hevc,
         Answer chroma, bool pointer) {
  return Wishes{bitrate, overhead, {h, fps, kbps}, hevc, chroma, pointer};
}
Merged m(std::optional<float> overhead, std::uint32_t bitrate, std::uint32_t h, std::uint32_t fps, std::uint32_t kbps,
         bool hevc, bool chroma, bool pointer) {
  return Merged{overhead, bitrate, h, fps, kbps, hevc, chroma, pointer};
}

struct Case {
  const char* name;
  std::vector<Wishes> wishes;
  std::optional<Merged> want;
};

// In the worked example the bitrate is the smallest of 8, 3 and 12 million, the overhead the
// largest, 0.25, and height, frame rate and kbps the smallest, with the 0 limits left out for
// height and kbps. HEVC needs one yes and no refusal; colour needs a yes from each viewer and HEVC
// on top. One viewer asking for the pointer is enough.
TEST(Merge, EveryFieldRule) {
  const std::vector<Case> cases = {
      {"no viewers", {}, std::nullopt},
      {"worked example",
       {w(8'000'000, 0, 0, 60, 0, Y, Y, false), w(3'000'000, 0.1f, 720, 30, 4'000, Y, U, false),
        w(12'000'000, 0.25f, 0, 60, 0, U, N, true)},
       m(0.25f, 3'000'000, 720, 30, 4'000, true, false, true)},
      {"one viewer, unanswered hevc is no", {w(5'000, 0.5f, 480, 24, 900, U, Y, true)},
       m(0.5f, 5'000, 480, 24, 900, false, false, true)},
      {"one viewer, hevc yes and colour yes", {w(5'000, 0, 0, 24, 0, Y, Y, false)},
       m(std::nullopt, 5'000, 0, 24, 0, true, true, false)},
      {"all overheads 0: absent", {w(1, 0, 0, 30, 0, N, N, false), w(2, -1, 0, 30, 0, N, N, false)},
       m(std::nullopt, 1, 0, 30, 0, false, false, false)},
      {"fps 0 wins, zero limits take no part",
       {w(9, 0, 0, 0, 0, N, N, false), w(9, 0, 1080, 60, 2'000, N, N, false)},
       m(std::nullopt, 9, 1080, 0, 2'000, false, false, false)},
      {"bitrate 0 is the smallest", {w(0, 0, 0, 30, 0, N, N, false), w(7, 0, 0, 30, 0, N, N, false)},
       m(std::nullopt, 0, 0, 30, 0, false, false, false)},
      {"two yes and one unanswered: hevc", {w(1, 0, 0, 30, 0, Y, U, false), w(1, 0, 0, 30, 0, Y, U, false),
                                            w(1, 0, 0, 30, 0, U, U, false)},
       m(std::nullopt, 1, 0, 30, 0, true, false, false)},
      {"yes and no: no hevc, no colour", {w(1, 0, 0, 30, 0, Y, Y, false), w(1, 0, 0, 30, 0, N, Y, false)},
       m(std::nullopt, 1, 0, 30, 0, false, false, false)},
      {"colour wanted by all but no hevc", {w(1, 0, 0, 30, 0, N, Y, false), w(1, 0, 0, 30, 0, N, Y, false)},
       m(std::nullopt, 1, 0, 30, 0, false, false, false)},
      {"nobody answered", {w(1, 0, 0, 30, 0, U, U, false), w(1, 0, 0, 30, 0, U, U, false)},
       m(std::nullopt, 1, 0, 30, 0, false, false, false)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mavu_host::hub::merge(c.wishes), c.want) << c.name;
  }
}

// Equality has to look at the overhead in both forms: absent against 0.1, and 0.1 against 0.2.
TEST(Merge, OverheadCountsInEquality) {
  const Merged a = m(std::nullopt, 1, 0, 30, 0, false, false, false);
  Merged b = a;
  b.overhead = 0.1f;
  EXPECT_NE(a, b);
  Merged c = b;
  EXPECT_EQ(b, c);
  c.overhead = 0.2f;
  EXPECT_NE(b, c);
}

}  // namespace

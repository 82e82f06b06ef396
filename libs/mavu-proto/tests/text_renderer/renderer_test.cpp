// The renderer slot is process-wide and set once, so this runs in its own executable.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "mavu_proto/text.hpp"

using namespace mavu_proto::text;

TEST(TextRenderer, SetOnceAndUsedForKeyedTextsOnly) {
  EXPECT_EQ(render(Text("host-ended"), Lang::Ui), "host-ended");
  ASSERT_TRUE(set_renderer([](const Text& t, Lang l) {
    return std::string(l == Lang::Ui ? "UI:" : l == Lang::Peer ? "PEER:" : "EN:") + t.key;
  }));
  EXPECT_FALSE(set_renderer([](const Text&, Lang) { return std::string("second"); }));
  EXPECT_TRUE(has_renderer());
  EXPECT_EQ(render(Text("host-ended"), Lang::Peer), "PEER:host-ended");
  // Plain texts never reach the renderer.
  EXPECT_EQ(render(Text::plain("as is"), Lang::Ui), "as is");
  EXPECT_EQ(Text("host-ended").display(), "EN:host-ended");
  EXPECT_EQ(in_ui([] { return fmt::format("{}", Text("host-ended")); }), "UI:host-ended");

  // Readers on other threads see the registered renderer.
  std::atomic<int> ok{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      if (to_string(Text("k")) == "EN:k") ++ok;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok.load(), 4);
}

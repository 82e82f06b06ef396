/*
 * Runs a real agent against a virtual X display and lets test controllers into it. SetUp starts
 * the display, points DISPLAY at it, paints a known pattern and then starts serving on a loopback
 * node; `admit` takes a controller through the password exchange to a running session. Pictures
 * that session decodes can be held against the same pattern with `shows_pattern`. TearDown has to
 * stop the node before anything it uses, and the runtime after whatever runs on it.
 */
#include "fixture.hpp"

#include <xcb/xcb.h>

#include <cstdlib>

#include "x_painter.hpp"

namespace mavu_agent::session_e2e {

namespace {

// Compares channel by channel, so 0x3366CC is held against 51, 102 and 204, each allowed to differ
// by up to `slack`.
bool near(std::array<std::uint8_t, 3> got, std::uint32_t rgb, int slack) {
  const int want[3] = {static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                       static_cast<int>(rgb & 0xFF)};
  for (int i = 0; i < 3; ++i) {
    if (std::abs(static_cast<int>(got[i]) - want[i]) > slack) return false;
  }
  return true;
}

}  // namespace

void paint_all(const std::string& display, std::uint32_t colour, std::uint32_t corner) {
  x11_test::Painter painter(display);
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const auto w = s->width_in_pixels;
  const auto h = s->height_in_pixels;
  // The corner goes on second because the first fill covers the whole area.
  auto pattern = [&](xcb_drawable_t where) {
    painter.fill(colour, 0, 0, w, h, where);
    painter.fill(corner, 0, 0, 256, 192, where);
  };
  pattern(0);
  auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, s->root), nullptr);
  ASSERT_NE(tree, nullptr);
  const xcb_window_t* kids = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) pattern(kids[i]);
  // XCB leaves the reply to the caller to free, and `kids` points into it, so this has to follow
  // the loop.
  std::free(tree);
  xcb_disconnect(c);
}

::testing::AssertionResult shows_pattern(const mavu_testing::RgbPicture& picture, std::uint32_t colour,
                                         std::uint32_t corner) {
  if (picture.width != 1024 || picture.height != 768)
    return ::testing::AssertionFailure() << "picture " << picture.picture << " is " << picture.width << "x"
                                         << picture.height << ", the screen 1024x768";
  struct Spot {
    std::uint32_t x, y, rgb;
  };
  // The spots sit on both sides of the 256x192 corner: (300, 10) lies just right of it and shows a
  // corner drawn too wide, while (1000, 750) near the far edge shows a picture cut short or
  // shifted.
  for (auto [x, y, rgb] : {Spot{512, 384, colour}, Spot{1000, 750, colour}, Spot{300, 10, colour},
                           Spot{128, 96, corner}, Spot{10, 10, corner}}) {
    const auto got = picture.at(x, y);
    if (!near(got, rgb, 24))
      return ::testing::AssertionFailure() << "picture " << picture.picture << " at " << x << "," << y << " is "
                                           << int(got[0]) << " " << int(got[1]) << " " << int(got[2])
                                           << ", painted " << std::hex << rgb;
  }
  return ::testing::AssertionSuccess();
}

void SessionE2E::SetUp() {
  ASSERT_TRUE(mavu_testing::Xvfb::binary()) << "Xvfb is not installed (package xvfb)";
  xvfb.emplace();
  // The session's capture and input find the display as the agent's would.
  if (const char* d = std::getenv("DISPLAY")) old_display = d;
  ::setenv("DISPLAY", xvfb->name().c_str(), 1);
  // The recorder comes before the painting because its full-screen window covers the root and must
  // be there to be painted too.
  recorder.emplace(xvfb->name());
  paint_all(xvfb->name());
  runtime.emplace(rt::RuntimeOptions{.threads = 2, .max_blocking_threads = 8, .name = "session-e2e"});
  // The agent's files (and its control socket) in the test's own folder.
  env_vars["MAVU_AGENT_DATA"] = dir.path().string();
  st = make();
  auto create = [this]() -> awaitable<void> {
    std::vector<mavu_crypto::Bytes> alpn;
    for (auto& p : mavu_proto::protocol_ids()) alpn.emplace_back(p.begin(), p.end());
    node = mavu_net::node::Node::create(identity, 0, alpn, mavu_base::Env::table({}));
    co_return;
  };
  runtime->block_on(create());
  serving = runtime->spawn(serve(node, st, pending));
}

// Shutting the node down is what lets `serve` end, so it comes before the join. The checks cover a
// SetUp that stopped early and left the members empty.
void SessionE2E::TearDown() {
  if (node) run(node->shutdown());
  if (serving) run(serving->join());
  // Whatever holds the runtime's strands goes before it.
  serving.reset();
  node.reset();
  st.reset();
  runtime.reset();
  recorder.reset();
  if (old_display) {
    ::setenv("DISPLAY", old_display->c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
}

awaitable<Admitted> SessionE2E::admit(std::uint64_t request, mavu_testing::SessionClientOptions options,
                                      std::uint64_t device_id) {
  Admitted a;
  mavu_testing::ControllerOptions opts;
  opts.limit = 20s;
  opts.device_id = device_id;
  auto connecting = TestController::connect(addr(), opts);
  a.ctl = co_await std::move(connecting);
  // The request is entered on the host before the controller names it in its hello, standing in
  // for the one the rendezvous loop would have added.
  pending->insert(Pending(a.ctl->peer_info(request), mavu_proto::AuthMode::Password));
  auto open = a.ctl->open_control();
  co_await std::move(open);
  auto hello = a.ctl->hello(request, mavu_proto::AuthMode::Password, mavu_proto::SessionKind::Control);
  co_await std::move(hello);
  mavu_testing::PasswordPlan plan;
  plan.guesses = {st->secrets().temp_password};
  auto auth = a.ctl->password(plan);
  auto end = co_await std::move(auth);
  // The client works on the controller behind `a.ctl`; returning `a` moves only the pointer, so
  // the controller's address stays valid. After a refusal `session` stays null, and callers must
  // check it.
  if (end.accepted()) a.session = SessionClient::start(*a.ctl, std::move(options));
  co_return a;
}

}  // namespace mavu_agent::session_e2e

// A controlling session end to end: a controller over loopback QUIC goes
// through the real accept path with the temporary password, watches an Xvfb
// display through the real capture and H.264 pipeline (painted again during
// the session: the pictures follow), and its input reaches an X client on
// that display.
#include <gtest/gtest.h>

#include "mavu_base/clock.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "fixture.hpp"
#include "mavu_testing/eventually.hpp"

namespace mavu_agent::session_e2e {
namespace {

using mavu_input::test::XEvent;
using mavu_proto::AuthMode;
using mavu_proto::SessionKind;

TEST_F(SessionE2E, PasswordControlSessionShowsTheScreenTakesInputAndCloses) {
  const std::string password = st->secrets().temp_password;
  struct Seen {
    bool accepted = false;
    bool resume_token = false;
    bool files_ticket = false;
    std::optional<mavu_proto::Platform> platform;
    std::string device_name;
    std::optional<mavu_testing::RgbPicture> picture;
    std::optional<mavu_testing::RgbPicture> after_repaint;  // the last picture looked at
    size_t sessions_while_open = 0;
    bool control_ended = false;
    std::optional<mavu_net::quic::CloseReason> closed;
  };
  auto body = [&]() -> awaitable<Seen> {
    Seen seen;
    mavu_testing::ControllerOptions opts;
    opts.limit = 20s;
    auto connecting = TestController::connect(addr(), opts);
    auto ctl = co_await std::move(connecting);
    const std::uint64_t session = 77;
    pending->insert(Pending(ctl->peer_info(session), AuthMode::Password));
    co_await ctl->open_control();
    co_await ctl->hello(session, AuthMode::Password, SessionKind::Control);
    mavu_testing::PasswordPlan plan;
    plan.guesses = {password};
    auto end = co_await ctl->password(plan);
    seen.accepted = end.accepted();
    if (!seen.accepted) co_return seen;

    auto s = SessionClient::start(*ctl);
    auto token = s->wait_for<ps::ResumeToken>();
    (void)co_await std::move(token);
    seen.resume_token = true;
    // A controller that cannot resume by account also gets a files ticket.
    auto ticket = s->wait_for<ps::FilesTicket>();
    (void)co_await std::move(ticket);
    seen.files_ticket = true;
    auto platform = s->wait_for<ps::HostPlatform>();
    seen.platform = (co_await std::move(platform)).platform;
    auto name = s->wait_for<ps::DeviceName>();
    seen.device_name = (co_await std::move(name)).name;
    s->options(false, mavu_proto::quality::Quality{}, false);
    auto pictures = s->wait_pictures(3);
    co_await std::move(pictures);
    seen.picture = s->last_picture();
    seen.sessions_while_open = st->status().sessions.size();

    // The screen changes while the session runs: a stream that froze on its
    // first picture keeps showing the old colours.
    paint_all(xvfb->name(), kRepaintColour, kRepaintCorner);
    const auto clock = mavu_base::Clock::system();
    const auto repaint_by = clock->now() + 10s;
    do {
      auto more = s->wait_pictures(s->video().decoded + 1);
      co_await std::move(more);
      seen.after_repaint = s->last_picture();
    } while (!(seen.after_repaint && shows_pattern(*seen.after_repaint, kRepaintColour, kRepaintCorner)) &&
             clock->now() < repaint_by);

    s->mouse_move(0.25, 0.75);  // away from the centre, where the pointer starts
    s->tap(0x1E);  // 'a'
    // The recorder's wait blocks a thread: done on a blocking one.
    auto wait_input = [this] {
      return recorder->wait([](const std::vector<XEvent>& ev) {
        const bool moved = std::any_of(ev.begin(), ev.end(), [](const XEvent& e) {
          return e.kind == XEvent::Motion && std::abs(e.x - 256) <= 2 && std::abs(e.y - 576) <= 2;
        });
        const bool down = std::any_of(ev.begin(), ev.end(), [](const XEvent& e) {
          return e.kind == XEvent::KeyDown && e.keysym == 'a';
        });
        const bool up = std::any_of(ev.begin(), ev.end(), [](const XEvent& e) {
          return e.kind == XEvent::KeyUp && e.keysym == 'a';
        });
        return moved && down && up;
      });
    };
    auto input_seen = rt::spawn_blocking(wait_input);
    const bool input_ok = co_await std::move(input_seen);
    EXPECT_TRUE(input_ok);

    s->close("done");
    auto ended = s->wait_control_end();
    co_await std::move(ended);
    seen.control_ended = s->control_ended();
    auto closing = ctl->closed();
    seen.closed = co_await std::move(closing);
    co_return seen;
  };
  auto seen = run(body());
  ASSERT_TRUE(seen.accepted);
  EXPECT_TRUE(seen.resume_token);
  EXPECT_TRUE(seen.files_ticket);
  EXPECT_EQ(seen.platform, mavu_proto::Platform::MacOs);
  EXPECT_EQ(seen.device_name, "Test Mac");  // the configured name, else this computer's
  ASSERT_TRUE(seen.picture);
  EXPECT_EQ(seen.picture->width, 1024u);
  EXPECT_EQ(seen.picture->height, 768u);
  EXPECT_TRUE(shows_pattern(*seen.picture));
  ASSERT_TRUE(seen.after_repaint);
  EXPECT_TRUE(shows_pattern(*seen.after_repaint, kRepaintColour, kRepaintCorner));
  EXPECT_EQ(seen.sessions_while_open, 1u);
  EXPECT_TRUE(seen.control_ended);
  ASSERT_TRUE(seen.closed);
  EXPECT_EQ(seen.closed->code, 0u);
  EXPECT_EQ(seen.closed->reason, "bye");
  // The session's row goes once it has ended.
  EXPECT_TRUE(mavu_testing::eventually([&] { return st->status().sessions.empty(); }));
  // The temporary password that let the controller in is spent.
  EXPECT_TRUE(mavu_testing::eventually([&] { return st->secrets().temp_password != password; }));
}

}  // namespace
}  // namespace mavu_agent::session_e2e

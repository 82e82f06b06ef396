// The X server is a peer too: one that goes away while a session starts ends
// that session with a refusal the controller reads, wherever in the start it
// goes, and never takes the agent with it; one held by another client's grab
// does not hold up a session's end, and the key the controller held down is
// released once the grab is over.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>

#include "mavu_base/gcc_warnings.hpp"
// g++ 12 pairs the coroutine frames' operator delete with the wrong
// allocation function inside the runtime's select, which the fixture's
// bounded run instantiates here (a false positive of its coroutine lowering).
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")
#include "fixture.hpp"
MAVU_GCC_IGNORE_END
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/x_grab.hpp"

namespace mavu_agent::session_e2e {
namespace {

using mavu_input::test::XEvent;
using mavu_testing::HostMessage;

// Where in a session's start the server goes.
enum class Moment { Admitted, OptionsSent, FirstMessage, VideoFormat, FirstPicture };

bool is_close(const HostMessage& m) { return std::holds_alternative<ps::Close>(m.msg); }

TEST_F(SessionE2E, AServerGoneWhileASessionStartsEndsItWithARefusal) {
  constexpr Moment kMoments[] = {Moment::Admitted, Moment::OptionsSent, Moment::FirstMessage, Moment::VideoFormat,
                                 Moment::FirstPicture};
  constexpr int kTries = 20;
  for (int i = 0; i < kTries; ++i) {
    const Moment when = kMoments[i % std::size(kMoments)];
    SCOPED_TRACE("try " + std::to_string(i));
    // A display of this try's own, gone during it.
    mavu_testing::Xvfb x;
    ::setenv("DISPLAY", x.name().c_str(), 1);
    struct Seen {
      bool admitted = false;
      std::optional<HostMessage> close;
      bool control_ended = false;
      bool closed = false;
    };
    auto body = [&]() -> awaitable<Seen> {
      Seen seen;
      auto admitting = admit(500 + static_cast<std::uint64_t>(i), {}, 9000 + static_cast<std::uint64_t>(i));
      Admitted a = co_await std::move(admitting);
      if (!a.session) co_return seen;
      seen.admitted = true;
      auto& s = *a.session;
      if (when != Moment::Admitted) s.options(false, mavu_proto::quality::Quality{}, false);
      if (when == Moment::FirstMessage) {
        auto first = s.wait_message([](const HostMessage&) { return true; });
        (void)co_await std::move(first);
      } else if (when == Moment::VideoFormat) {
        auto format = s.wait_for<ps::VideoFormat>();
        (void)co_await std::move(format);
      } else if (when == Moment::FirstPicture) {
        auto picture = s.wait_pictures(1);
        co_await std::move(picture);
      }
      x.stop();
      auto closing = s.wait_message(is_close);
      seen.close = co_await std::move(closing);
      auto ended = s.wait_control_end();
      co_await std::move(ended);
      seen.control_ended = s.control_ended();
      auto gone = a.ctl->closed();
      (void)co_await std::move(gone);
      seen.closed = true;
      co_return seen;
    };
    const auto seen = run(body());
    ASSERT_TRUE(seen.admitted);
    ASSERT_TRUE(seen.close);
    ASSERT_TRUE(seen.close->text);
    const std::string key = seen.close->text->key;
    EXPECT_TRUE(key == "host-no-video" || key == "host-mac-screen-permission") << key;
    EXPECT_EQ(std::get<ps::Close>(seen.close->msg).reason,
              mavu_proto::text::render(*seen.close->text, mavu_proto::text::Lang::English));
    EXPECT_TRUE(seen.control_ended);
    EXPECT_TRUE(seen.closed);
    ASSERT_TRUE(mavu_testing::eventually([&] { return st->status().sessions.empty(); }));
  }
}

TEST_F(SessionE2E, AServerGrabDoesNotHoldUpTheEndOfASession) {
  Admitted a = run(admit(600));
  ASSERT_TRUE(a.session);
  a.session->options(false, mavu_proto::quality::Quality{}, false);
  run(a.session->wait_pictures(2));
  a.session->key(0x1E, true);  // a, held
  ASSERT_TRUE(recorder->wait([](const std::vector<XEvent>& ev) {
    return std::any_of(ev.begin(), ev.end(), [](const XEvent& e) { return e.kind == XEvent::KeyDown && e.keysym == 'a'; });
  }));

  // Far longer than anything of the session's end may take.
  mavu_testing::XGrab grab(xvfb->name(), 60s);
  const auto t0 = std::chrono::steady_clock::now();
  a.session->close("bye");
  auto ended = [&]() -> awaitable<bool> {
    auto control = a.session->wait_control_end();
    co_await std::move(control);
    auto gone = a.ctl->closed();
    (void)co_await std::move(gone);
    co_return true;
  };
  EXPECT_TRUE(run(ended()));
  EXPECT_TRUE(mavu_testing::eventually([&] { return st->status().sessions.empty(); }, 30s));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s) << "the session's end waited for the grab";
  grab.release();
  EXPECT_TRUE(recorder->wait([](const std::vector<XEvent>& ev) {
    return std::any_of(ev.begin(), ev.end(), [](const XEvent& e) { return e.kind == XEvent::KeyUp && e.keysym == 'a'; });
  })) << "the held key was not released";
}

}  // namespace
}  // namespace mavu_agent::session_e2e

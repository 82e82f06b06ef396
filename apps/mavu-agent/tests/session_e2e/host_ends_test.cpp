// The local user ends every connection (`mavu-agent disconnect`, over the
// agent's control socket) while sessions run: each controller is told
// "host-ended", its control stream ends, its connection closes, and the
// agent lists no session any more.
#include <gtest/gtest.h>

#include <future>

#include "mavu_base/gcc_warnings.hpp"
// g++ 12 pairs the coroutine frames' operator delete with the wrong
// allocation function inside the runtime's select, which the fixture's
// bounded run instantiates here (a false positive of its coroutine lowering).
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")
#include "fixture.hpp"
MAVU_GCC_IGNORE_END
#include "mavu_agent/ipc.hpp"
#include "mavu_testing/eventually.hpp"

namespace mavu_agent::session_e2e {
namespace {

TEST_F(SessionE2E, DisconnectingEveryoneEndsEverySessionWithHostEnded) {
  // The control channel as the agent serves it, at the socket in its data folder.
  const auto socket = ipc::socket_path(st->options().env);
  auto ready = std::make_shared<std::promise<void>>();
  auto listening = ready->get_future();
  auto listener = runtime->spawn(ipc::listen(st, ipc::Hooks{}, socket, [ready] { ready->set_value(); }));
  ASSERT_EQ(listening.wait_for(10s), std::future_status::ready);

  constexpr std::size_t kControllers = 2;
  struct Ends {
    std::optional<mavu_testing::HostMessage> close;
    std::size_t closes = 0;
    bool control_ended = false;
    std::optional<mavu_net::quic::CloseReason> closed;
  };
  struct Seen {
    std::size_t admitted = 0;
    std::size_t sessions_while_open = 0;
    std::optional<ipc::ClientOutcome> outcome;
    std::vector<std::string> answer;
    std::vector<Ends> ends;
  };
  auto body = [&]() -> awaitable<Seen> {
    Seen seen;
    std::vector<Admitted> all;
    for (std::size_t i = 0; i < kControllers; ++i) {
      auto admitting = admit(51 + i, {}, 7000 + i);
      Admitted a = co_await std::move(admitting);
      if (!a.session) co_return seen;
      a.session->options(false, mavu_proto::quality::Quality{}, false);
      all.push_back(std::move(a));
    }
    seen.admitted = all.size();
    for (auto& a : all) {
      auto pictures = a.session->wait_pictures(2);
      co_await std::move(pictures);
    }
    seen.sessions_while_open = st->status().sessions.size();

    // `mavu-agent disconnect`.
    ipc::ClientOptions co;
    co.env = st->options().env;
    co.out = [&seen](std::string_view line) {
      seen.answer.emplace_back(line);
      return true;
    };
    auto asking = ipc::client(ipc::cmd::Disconnect{}, std::move(co));
    seen.outcome = co_await std::move(asking);

    for (auto& a : all) {
      Ends e;
      auto& s = *a.session;
      auto closing = s.wait_message([](const mavu_testing::HostMessage& m) {
        return std::holds_alternative<ps::Close>(m.msg);
      });
      e.close = co_await std::move(closing);
      auto ended = s.wait_control_end();
      co_await std::move(ended);
      e.control_ended = s.control_ended();
      for (const auto& m : s.messages()) e.closes += std::holds_alternative<ps::Close>(m.msg) ? 1 : 0;
      auto gone = a.ctl->closed();
      e.closed = co_await std::move(gone);
      seen.ends.push_back(std::move(e));
    }
    co_return seen;
  };
  auto seen = run(body());
  listener.abort();
  ASSERT_EQ(seen.admitted, kControllers);
  EXPECT_EQ(seen.sessions_while_open, kControllers);
  ASSERT_TRUE(seen.outcome);
  EXPECT_FALSE(seen.outcome->error) << *seen.outcome->error;
  ASSERT_EQ(seen.answer.size(), 1u);
  EXPECT_NE(seen.answer[0].find("\"ok\""), std::string::npos) << seen.answer[0];

  ASSERT_EQ(seen.ends.size(), kControllers);
  for (std::size_t i = 0; i < kControllers; ++i) {
    SCOPED_TRACE("controller " + std::to_string(i));
    const auto& e = seen.ends[i];
    ASSERT_TRUE(e.close);
    ASSERT_TRUE(e.close->text);
    EXPECT_EQ(e.close->text->key, "host-ended");
    const auto& reason = std::get<ps::Close>(e.close->msg).reason;
    EXPECT_EQ(reason, mavu_proto::text::render(*e.close->text, mavu_proto::text::Lang::English));
    EXPECT_FALSE(reason.empty());
    // One end, told once, although the agent both ends each session and
    // raises its disconnect notice.
    EXPECT_EQ(e.closes, 1u);
    EXPECT_TRUE(e.control_ended);
    ASSERT_TRUE(e.closed);
    EXPECT_EQ(e.closed->code, 0u);
    EXPECT_EQ(e.closed->reason, "bye");
  }
  EXPECT_TRUE(mavu_testing::eventually([&] { return st->status().sessions.empty(); }));
}

}  // namespace
}  // namespace mavu_agent::session_e2e

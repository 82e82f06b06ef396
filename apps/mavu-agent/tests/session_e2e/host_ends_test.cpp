// The local user ends every connection (`mavu-agent disconnect`, over the
// agent's control socket) while a session runs: the controller is told
// "host-ended", its control stream ends, the connection closes, and the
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

TEST_F(SessionE2E, DisconnectingEveryoneEndsTheSessionWithHostEnded) {
  // The control channel as the agent serves it, at the socket in its data folder.
  const auto socket = ipc::socket_path(st->options().env);
  auto ready = std::make_shared<std::promise<void>>();
  auto listening = ready->get_future();
  auto listener = runtime->spawn(ipc::listen(st, ipc::Hooks{}, socket, [ready] { ready->set_value(); }));
  ASSERT_EQ(listening.wait_for(10s), std::future_status::ready);

  struct Seen {
    bool admitted = false;
    std::size_t sessions_while_open = 0;
    std::optional<ipc::ClientOutcome> outcome;
    std::vector<std::string> answer;
    std::optional<mavu_testing::HostMessage> close;
    std::size_t closes = 0;
    bool control_ended = false;
    std::optional<mavu_net::quic::CloseReason> closed;
  };
  auto body = [&]() -> awaitable<Seen> {
    Seen seen;
    auto admitting = admit(51);
    Admitted a = co_await std::move(admitting);
    if (!a.session) co_return seen;
    seen.admitted = true;
    auto& s = *a.session;
    s.options(false, mavu_proto::quality::Quality{}, false);
    auto pictures = s.wait_pictures(2);
    co_await std::move(pictures);
    seen.sessions_while_open = st->status().sessions.size();

    ipc::ClientOptions co;
    co.env = st->options().env;
    co.out = [&seen](std::string_view line) {
      seen.answer.emplace_back(line);
      return true;
    };
    auto asking = ipc::client(ipc::cmd::Disconnect{}, std::move(co));
    seen.outcome = co_await std::move(asking);

    auto closing = s.wait_message([](const mavu_testing::HostMessage& m) {
      return std::holds_alternative<ps::Close>(m.msg);
    });
    seen.close = co_await std::move(closing);
    auto ended = s.wait_control_end();
    co_await std::move(ended);
    seen.control_ended = s.control_ended();
    for (const auto& m : s.messages()) seen.closes += std::holds_alternative<ps::Close>(m.msg) ? 1 : 0;
    auto gone = a.ctl->closed();
    seen.closed = co_await std::move(gone);
    co_return seen;
  };
  auto seen = run(body());
  listener.abort();
  ASSERT_TRUE(seen.admitted);
  EXPECT_EQ(seen.sessions_while_open, 1u);
  ASSERT_TRUE(seen.outcome);
  EXPECT_FALSE(seen.outcome->error) << *seen.outcome->error;
  ASSERT_EQ(seen.answer.size(), 1u);
  EXPECT_NE(seen.answer[0].find("\"ok\""), std::string::npos) << seen.answer[0];

  ASSERT_TRUE(seen.close);
  ASSERT_TRUE(seen.close->text);
  EXPECT_EQ(seen.close->text->key, "host-ended");
  const auto& reason = std::get<ps::Close>(seen.close->msg).reason;
  EXPECT_EQ(reason, mavu_proto::text::render(*seen.close->text, mavu_proto::text::Lang::English));
  EXPECT_FALSE(reason.empty());
  // One end, told once, although the agent both ends each session and
  // raises its disconnect notice.
  EXPECT_EQ(seen.closes, 1u);
  EXPECT_TRUE(seen.control_ended);
  ASSERT_TRUE(seen.closed);
  EXPECT_EQ(seen.closed->code, 0u);
  EXPECT_EQ(seen.closed->reason, "bye");
  EXPECT_TRUE(mavu_testing::eventually([&] { return st->status().sessions.empty(); }));
}

}  // namespace
}  // namespace mavu_agent::session_e2e

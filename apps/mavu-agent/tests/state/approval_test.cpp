/*
 * Follows a request for the local user's approval to each of its ends: refused at once without a
 * listener, answered, timed out or abandoned. The fixture's event subscription stands in for a
 * running interface, and the request runs as a task on the runtime while the test reads its
 * events. The request number arrives in the first event, so a test must read that event before it
 * can answer or match the close.
 */
#include "mavu_base/gcc_warnings.hpp"
// g++ 12 pairs the operator delete of Asio's coroutine frames with the
// aligned_alloc it inlines from their operator new, a false positive; the
// region starts before the includes, whose coroutines it covers too.
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")

#include "fixture.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_rt/all.hpp"
#include "mavu_i18n/i18n.hpp"
#include "mavu_testing/eventually.hpp"

namespace state_test {
namespace {

namespace rt = mavu_rt;
namespace ev = mavu_proto::ipc::event;
using mavu_proto::ipc::IpcEvent;

struct ApprovalFixture : StateFixture {
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2}};
  std::shared_ptr<st::AgentState> state = make();
  // Subscribed before a test asks, so the request finds a listener and no event is missed. It must
  // stay declared after state, which it is built from.
  rt::broadcast::Receiver<IpcEvent> rx = state->events.subscribe();

  IpcEvent next_event() {
    auto r = runtime.block_on(rt::timeout(10s, rx.recv()));
    // A result that is not an event makes std::get throw, which fails the test instead of leaving
    // it waiting.
    return std::get<IpcEvent>(r);
  }
  rt::JoinHandle<bool> ask(mavu_proto::SessionKind kind = mavu_proto::SessionKind::Control) {
    return runtime.spawn(state->request_approval("Anna", "123456", 987654321, kind));
  }
};

// Uses the plain StateFixture, where nobody subscribes to the events; the clock never moves, so
// the refusal cannot come from a timeout.
TEST_F(StateFixture, NoInterfaceDeniesAtOnce) {
  mavu_base::log::Capture logs("info");
  rt::Runtime runtime(rt::RuntimeOptions{.threads = 1});
  auto st = make();
  EXPECT_FALSE(runtime.block_on(st->request_approval("Anna", "123456", 1, mavu_proto::SessionKind::View)));
  EXPECT_EQ(st->pending_approvals(), 0u);
  ASSERT_EQ(logs.records().size(), 1u);
  EXPECT_EQ(logs.records()[0].message, "approval requested but no UI is running: denied");
}

TEST_F(ApprovalFixture, AnsweredThenClosed) {
  for (bool allow : {true, false}) {
    SCOPED_TRACE(allow);
    auto h = ask();
    auto req = std::get<ev::ApprovalRequest>(next_event());
    EXPECT_EQ(req.name, "Anna");
    EXPECT_EQ(req.code, "123456");
    EXPECT_EQ(req.device_id, "987 654 321");
    EXPECT_TRUE(state->answer_approval(req.request, allow));
    EXPECT_FALSE(state->answer_approval(req.request, allow)) << "a second answer finds nothing";
    EXPECT_EQ(runtime.block_on(h.join()), allow);
    EXPECT_EQ(std::get<ev::ApprovalClosed>(next_event()).request, req.request);
    EXPECT_EQ(state->pending_approvals(), 0u);
  }
  EXPECT_FALSE(state->answer_approval(12345, true)) << "never issued";
}

TEST_F(ApprovalFixture, NoAnswerDeniesAfterTheWait) {
  auto h = ask();
  auto req = std::get<ev::ApprovalRequest>(next_event());
  clock->advance(29s);
  // The wait may start just after the event; keep moving the clock until it ends.
  ASSERT_TRUE(mavu_testing::eventually([&] {
    // Checked before each step, so the clock stops moving once the request has ended.
    if (h.is_finished()) return true;
    clock->advance(1s);
    return false;
  }));
  EXPECT_FALSE(runtime.block_on(h.join()));
  EXPECT_EQ(std::get<ev::ApprovalClosed>(next_event()).request, req.request);
  EXPECT_EQ(state->pending_approvals(), 0u);
}

TEST_F(ApprovalFixture, AbandonedRequestIsClosed) {
  auto h = ask();
  auto req = std::get<ev::ApprovalRequest>(next_event());
  EXPECT_EQ(state->pending_approvals(), 1u);
  h.abort();
  // Waiting for this event first lets the abort take effect on the runtime's threads before the
  // count is read.
  EXPECT_EQ(std::get<ev::ApprovalClosed>(next_event()).request, req.request);
  EXPECT_EQ(state->pending_approvals(), 0u);
  EXPECT_FALSE(state->answer_approval(req.request, true));
  // Exactly one close.
  auto more = runtime.block_on(rt::select_biased(rt::on::recv(rx), rt::on::sleep(std::chrono::milliseconds(20))));
  // Index 1 is the sleep: 20 ms passed without another event.
  EXPECT_EQ(more.index(), 1u);
}

TEST_F(ApprovalFixture, WhatIsRenderedInTheInterfaceLanguage) {
  mavu_i18n::set_locale("de", mavu_base::Env::table({}));
  const std::string expected = mavu_i18n::tr("kind-control");
  auto h = ask(mavu_proto::SessionKind::Control);
  auto req = std::get<ev::ApprovalRequest>(next_event());
  // Switched only after the event has arrived, since the request renders its text while running on
  // another thread.
  mavu_i18n::set_locale("en", mavu_base::Env::table({}));
  EXPECT_EQ(req.what, expected);
  EXPECT_NE(req.what, "kind-control");
  EXPECT_NE(req.what, mavu_i18n::tr("kind-control")) << "German, not English";
  state->answer_approval(req.request, false);
  runtime.block_on(h.join());
}

}  // namespace
}  // namespace state_test

MAVU_GCC_IGNORE_END

// Local approval end to end: a controller over loopback QUIC, the agent state
// broadcasting the request, a local interface answering it.
#include <gtest/gtest.h>

#include "mavu_agent/accept.hpp"
#include "mavu_agent/state.hpp"
#include "mavu_rt/runtime.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_i18n/i18n.hpp"
#include "mavu_testing/test_controller.hpp"
#include "state/fixture.hpp"

namespace mavu_agent {
namespace {

namespace rt = mavu_rt;
using mavu_proto::AuthMode;
using mavu_proto::SessionKind;
using mavu_testing::AuthEnd;
using mavu_testing::TestController;
using namespace std::chrono_literals;

struct Result {
  AuthEnd end;
  std::string code;
};

// Plays the controller side of one attempt and returns both its end and the code that side
// computed. The parameters are taken by value, so the coroutine frame owns its own copies when the
// task is spawned and runs on after the calling expression is gone.
awaitable<Result> ask(mavu_net::SocketAddr host, PendingMap pending, uint64_t session) {
  mavu_testing::ControllerOptions opts;
  opts.limit = 20s;
  auto connecting = TestController::connect(host, opts);
  auto ctl = co_await std::move(connecting);
  // Goes into the map before the hello is sent, under the session number the hello carries and
  // with this connection's own peer info. serve was given the same map, so the entry has to be
  // there when the hello arrives.
  pending->insert(Pending(ctl->peer_info(session), AuthMode::Approval));
  co_await ctl->open_control();
  co_await ctl->hello(session, AuthMode::Approval, SessionKind::Files);
  Result r;
  r.code = ctl->sas_code(session);
  r.end = co_await ctl->approval(session);
  co_return r;
}

// Skips events of other kinds until an approval request comes. Any alternative but index 0 carries
// no event and throws, so a lost request fails the test at once and doesn't leave it waiting.
awaitable<mavu_proto::ipc::event::ApprovalRequest> next_request(
    mavu_rt::broadcast::Receiver<mavu_proto::ipc::IpcEvent>& rx) {
  for (;;) {
    auto r = co_await rx.recv();
    if (r.index() != 0) throw mavu_base::Error("event channel lagged or closed");
    if (auto* a = std::get_if<mavu_proto::ipc::event::ApprovalRequest>(&std::get<0>(r))) co_return *a;
  }
}

class AcceptApproval : public state_test::StateFixture {
 protected:
  // Declared first and so destroyed last, after the node, the state and the join handle.
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2, .max_blocking_threads = 4, .name = "approval-test"}};
  std::shared_ptr<mavu_net::node::Node> node;
  std::shared_ptr<state::AgentState> st;
  PendingMap pending = std::make_shared<PendingRequests>();
  std::optional<rt::JoinHandle<void>> serving;

  // The 40 s bound is twice the limit given to the controller, so it only cuts in when something
  // else hangs.
  template <class T>
  T run(awaitable<T> a) {
    return runtime.block_on(rt::timeout(40s, std::move(a)));
  }

  void SetUp() override {
    st = make();
    // Kept in a named variable because the captured this lives in the lambda object, not in the
    // coroutine frame; the object must last until block_on returns.
    auto create = [this]() -> awaitable<void> {
      std::vector<mavu_crypto::Bytes> alpn;
      for (auto& p : mavu_proto::protocol_ids()) alpn.emplace_back(p.begin(), p.end());
      node = mavu_net::node::Node::create(identity, 0, alpn, mavu_base::Env::table({}));
      co_return;
    };
    runtime.block_on(create());
    serving = runtime.spawn(serve(node, st, pending));
  }
  void TearDown() override {
    // Shutdown has to come before the join: serve runs on this node, and the join waits for serve
    // to finish.
    run(node->shutdown());
    run(serving->join());
  }
  mavu_net::SocketAddr addr() const { return mavu_net::SocketAddr::v4({127, 0, 0, 1}, node->port()); }
};

TEST_F(AcceptApproval, SubscriberSeesTheRequestAndAdmits) {
  // Subscribes before the attempt starts. Otherwise the request could be raised with nobody
  // listening, which ends in a refusal, as the next test shows.
  auto rx = st->events.subscribe();
  // Spawned, not run: the attempt can't finish until this thread has received the request and
  // answered it.
  auto attempt = runtime.spawn(ask(addr(), pending, 61));
  auto req = run(next_request(rx));
  EXPECT_EQ(req.name, "Test controller");
  EXPECT_EQ(req.device_id, "987 654 321");
  auto label = mavu_proto::label(SessionKind::Files);
  EXPECT_EQ(req.what, mavu_i18n::tr(label.key, label.args));
  EXPECT_FALSE(req.what.empty());
  EXPECT_TRUE(st->answer_approval(req.request, true));
  auto r = run(attempt.join());
  EXPECT_TRUE(r.end.accepted());
  EXPECT_EQ(r.end.approval_wait, 30u);
  EXPECT_EQ(req.code, r.code) << "the local user compares the same code";
}

TEST_F(AcceptApproval, NobodyListeningIsRefusedAtOnce) {
  // The approval wait runs on the state's manual clock, which never moves
  // here: a refusal that waited for it would never come.
  auto r = run(ask(addr(), pending, 62));
  EXPECT_FALSE(r.end.accepted());
  // Stops the test here when there is no reason, since the next line dereferences it.
  ASSERT_TRUE(r.end.reason);
  EXPECT_EQ(r.end.reason->key, "auth-approval-denied");
}

}  // namespace
}  // namespace mavu_agent

/*
 * Runs the ports and extra sessions against the fakes and checks what they write and how they
 * close the link. Input frames are scripted or held open through a channel, and the output is
 * decoded from the shared log once the run is over.
 */
#include <gtest/gtest.h>

#include "fakes.hpp"
#include "mavu_host/extra.hpp"
#include "mavu_proto/codec.hpp"

namespace session_test {
namespace {

namespace ps = mavu_proto::session;
using hs::SessionMsg;
using namespace std::chrono_literals;

// FrameIn hands out bodies without the four bytes that encode puts in front, so they are cut off
// here. FrameOut gets whole frames, which is why written() skips the same four.
Bytes body_of(const SessionMsg& m) {
  Bytes f = mavu_proto::encode(m);
  return Bytes(f.begin() + 4, f.end());
}

// The fakes are shared pointers so that a test can still inspect them after the session has
// dropped its own.
struct Ports : ::testing::Test {
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2}};
  std::shared_ptr<FakeEnv> env = std::make_shared<FakeEnv>();
  std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
  std::shared_ptr<FrameLog> log = std::make_shared<FrameLog>();

  std::vector<SessionMsg> written() {
    std::lock_guard lk(log->mu);
    std::vector<SessionMsg> m;
    for (auto& f : log->frames) m.push_back(mavu_proto::decode_tail<SessionMsg>(std::span(f).subspan(4)).msg);
    return m;
  }
};

// The second probe, 43, sits behind the Close: a single reply echoing 42 shows that reading
// stopped there and that the keyframe request got no answer.
TEST_F(Ports, AnswersTimeProbesIgnoresTheRestEndsAtClose) {
  std::deque<FakeFrameIn::Item> items{{body_of(SessionMsg{ps::TimeProbe{42}})},
                                      {body_of(SessionMsg{ps::KeyframeRequest{}})},
                                      {body_of(SessionMsg{ps::Close{"done"}})},
                                      {body_of(SessionMsg{ps::TimeProbe{43}})}};
  runtime.block_on(mavu_host::ports::run(link, std::make_unique<FakeFrameIn>(std::move(items)),
                                         std::make_unique<FakeFrameOut>(log), env, nullptr));
  auto msgs = written();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(std::get<ps::TimeReply>(msgs[0]).echo, 42u);
  EXPECT_GT(std::get<ps::TimeReply>(msgs[0]).host_time, 0u);
  EXPECT_EQ(link->closed_by_host(), (std::pair<std::uint64_t, std::string>{0, "bye"}));
}

TEST_F(Ports, DisconnectEveryoneSaysHostEnded) {
  // tx stays alive for the whole test, so next() keeps waiting and the input cannot be what ends
  // the session.
  auto [tx, rx] = rt::mpsc::unbounded_channel<std::optional<Bytes>>();
  struct ChanIn final : hs::FrameIn {
    rt::mpsc::Receiver<std::optional<Bytes>> rx;
    rt::awaitable<std::optional<Bytes>> next() override {
      auto v = co_await rx.recv();
      if (!v) co_return std::nullopt;
      co_return std::move(*v);
    }
  };
  auto in = std::make_unique<ChanIn>();
  in->rx = std::move(rx);
  auto task = runtime.spawn(mavu_host::ports::run(link, std::move(in), std::make_unique<FakeFrameOut>(log), env, nullptr));
  // Fires again every 5 ms, for 200 rounds or about a second at most, so the test need not know
  // when the session begins to listen.
  for (int i = 0; i < 200 && !task.is_finished(); ++i) {
    env->disconnect.fire();
    std::this_thread::sleep_for(5ms);
  }
  runtime.block_on(task.join());
  auto msgs = written();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ps::Close>(msgs[0]));
  EXPECT_EQ(link->closed_by_host(), (std::pair<std::uint64_t, std::string>{0, "bye"}));
}

TEST_F(Ports, ExtraRefusesWhatIsNotItsKind) {
  struct Case {
    mavu_proto::SessionKind kind;
  } cases[] = {{mavu_proto::SessionKind::Control}, {mavu_proto::SessionKind::Manage}, {mavu_proto::SessionKind::Files}};
  for (auto& c : cases) {
    // The input ends cleanly and the output accepts every write, so the expected error does not
    // come from the fakes. It has to surface while the awaitable runs, as this call stands outside
    // EXPECT_THROW.
    auto serving = mavu_host::extra::run(env, link, std::make_unique<FakeFrameIn>(std::deque<FakeFrameIn::Item>{}),
                                         std::make_unique<FakeFrameOut>(log), c.kind, {});
    EXPECT_THROW(runtime.block_on(std::move(serving)), mavu_base::Error);
  }
}

}  // namespace
}  // namespace session_test

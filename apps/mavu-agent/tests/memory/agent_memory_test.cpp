// What the agent gives back when its peers leave, measured from outside on the
// real program: its anonymous memory after a picture session has ended, and
// after a crowd of connections that never authenticated has been closed,
// against what it held before. A sanitizer's allocator keeps freed memory,
// so these run in the build without sanitizers (label memory).
#include <gtest/gtest.h>

#include <cstdio>

#include "mavu_rt/all.hpp"
#include "mavu_testing/agent_run.hpp"
#include "mavu_testing/crowd.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/proc_stats.hpp"
#include "mavu_testing/pulse.hpp"
#include "mavu_testing/session_client.hpp"
#include "mavu_testing/test_screen.hpp"
#include "mavu_testing/xvfb.hpp"

namespace {

namespace rt = mavu_rt;
using namespace std::chrono_literals;
using mavu_testing::AgentRun;
using mavu_testing::ProcStats;

constexpr std::string_view kTrimmed = "heap trimmed";

// The agent's figures once they have stopped moving (two readings 250 ms
// apart within 0.2 MB); the last reading when they do not within 10 s.
ProcStats settled(const AgentRun& agent) {
  auto last = mavu_testing::proc_stats(agent.pid());
  if (!last) throw std::runtime_error("the agent is gone:\n" + agent.log_tail());
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(250ms);
    auto now = mavu_testing::proc_stats(agent.pid());
    if (!now) throw std::runtime_error("the agent is gone:\n" + agent.log_tail());
    const bool still = std::abs(now->anon_mb - last->anon_mb) < 0.2 && std::abs(now->rss_mb - last->rss_mb) < 0.2;
    last = now;
    if (still) break;
  }
  return *last;
}

void report(const std::string& what, const ProcStats& s) {
  std::printf("%-44s %s\n", what.c_str(), mavu_testing::to_string(s).c_str());
}

struct AgentMemory : ::testing::Test {
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2, .name = "memory-ctl"}};
  void SetUp() override { MAVU_SKIP_UNDER_SANITIZERS(); }
};

// One controller watches until `pictures` pictures (and some sound, when
// there is a sound server) have arrived, then closes the session.
rt::awaitable<void> watch(AgentRun* agent, uint64_t pictures, bool sound) {
  auto connecting = agent->controller("memory viewer");
  auto ctl = co_await std::move(connecting);
  mavu_testing::SessionClientOptions so;
  so.decode = false;  // only the host's side is measured
  auto s = mavu_testing::SessionClient::start(*ctl, so);
  s->options(false, mavu_proto::quality::Quality{}, sound);
  auto seen = s->wait_pictures(pictures);
  co_await std::move(seen);
  if (sound) {
    auto heard = s->wait_audio(50);
    co_await std::move(heard);
  }
  s->close("done");
  auto ended = s->wait_control_end();
  co_await std::move(ended);
  s.reset();
  ctl.reset();
}

TEST_F(AgentMemory, APictureSessionGivesItsMemoryBackWhenItEnds) {
  if (!mavu_testing::Xvfb::binary()) GTEST_SKIP() << "no Xvfb";
  mavu_testing::Xvfb x(std::nullopt, "1280x720x24");
  mavu_testing::TestScreen screen(x.name());  // a screen that keeps changing
  std::optional<mavu_testing::PulseAudio> pulse;
  std::optional<mavu_testing::TonePlayer> tone;
  if (mavu_testing::PulseAudio::binary()) {
    pulse.emplace();
    tone.emplace(pulse->server(), 440.0, 0.4f);
  }
  mavu_testing::AgentRunOptions o;
  o.exe = MAVU_AGENT_EXE;
  o.env = {{"DISPLAY", x.name()}};
  if (pulse) o.env["PULSE_SERVER"] = pulse->server();
  AgentRun agent(o);
  const ProcStats idle = settled(agent);
  report("idle", idle);

  // The first session loads the media libraries, whose own state stays.
  runtime.block_on(watch(&agent, 60, pulse.has_value()));
  agent.wait_log(kTrimmed, 1, 15s);
  const ProcStats warm = settled(agent);
  report("after a first session", warm);

  runtime.block_on(watch(&agent, 300, pulse.has_value()));
  const auto peak = mavu_testing::proc_stats(agent.pid());
  ASSERT_TRUE(peak);
  report("at the end of a 1280x720 session", *peak);
  // The trim follows once the session has ended for a second; the figures
  // are what decides.
  agent.wait_log(kTrimmed, 2, 15s);
  const ProcStats after = settled(agent);
  report("after it", after);
  EXPECT_LT(after.anon_mb - warm.anon_mb, 3.0) << agent.log_tail();
  EXPECT_LT(after.rss_mb - warm.rss_mb, 4.0);
  // Against the agent before its first session: the media libraries' own
  // data (about 4.5 MB) stays while they are loaded, and nothing else.
  EXPECT_LT(after.anon_mb - idle.anon_mb, 6.5);
  // Nobody is connected: nothing fills the freed pages back (the kernel did,
  // with huge pages, where an encoder had asked for them).
  std::this_thread::sleep_for(20s);
  const ProcStats later = settled(agent);
  report("20 s later", later);
  EXPECT_LT(later.anon_mb - after.anon_mb, 1.0);
  // Everything the session started has ended with it.
  EXPECT_LE(after.threads, warm.threads);
  EXPECT_LE(after.fds, warm.fds);
}

TEST_F(AgentMemory, ACrowdThatNeverAuthenticatesGivesItsMemoryBackOnceClosed) {
  mavu_testing::AgentRunOptions o;
  o.exe = MAVU_AGENT_EXE;
  AgentRun agent(o);
  const uint16_t port = agent.port();
  // A first crowd that leaves at once: what the first connections set up for
  // good is in place before the measurement.
  {
    auto warm = runtime.block_on(mavu_testing::Crowd::make());
    runtime.block_on(warm->gather(port, 40, 4, false));
    warm->close_all();
    runtime.block_on(warm->disperse());
  }
  agent.wait_log(kTrimmed, 1, 15s);
  const ProcStats before = settled(agent);
  report("before", before);

  auto crowd = runtime.block_on(mavu_testing::Crowd::make());
  runtime.block_on(crowd->gather(port, 600, 8));
  ASSERT_EQ(crowd->size(), 600u);
  const auto held = mavu_testing::proc_stats(agent.pid());
  ASSERT_TRUE(held);
  report("600 connections waiting", *held);
  // The host ends each at the authentication deadline.
  EXPECT_EQ(runtime.block_on(crowd->until_closed()), 600u) << agent.log_tail();
  runtime.block_on(crowd->disperse());
  agent.wait_log(kTrimmed, 2, 15s);
  const ProcStats after = settled(agent);
  report("after they were closed", after);
  // What stays are the threads' caches of small blocks, which pin pages
  // all over the heap the crowd used (about 8 MB, not growing with later
  // crowds); without the trim it was 120 MB.
  EXPECT_LT(after.anon_mb - before.anon_mb, 12.0) << agent.log_tail();
  EXPECT_LT(after.rss_mb - before.rss_mb, 20.0);
}

}  // namespace

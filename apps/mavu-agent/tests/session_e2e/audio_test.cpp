// The computer's sound reaches a controller that asks for it: a tone played
// into a PulseAudio null sink comes out of the controller's Opus decoder at
// its frequency and level, and asking for no sound stops the capture.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <numbers>

#include "fixture.hpp"
#include "mavu_host/audio.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/pulse.hpp"

namespace mavu_agent::session_e2e {
namespace {

namespace hub = mavu_host::hub::imp;

constexpr double kRate = 48000;
constexpr double kTone = 600;
constexpr float kAmplitude = 0.5f;

// The amplitude of the `hz` component of `x` (Goertzel).
double amplitude_at(const std::vector<float>& x, double hz) {
  const double c = 2 * std::cos(2 * std::numbers::pi * hz / kRate);
  double s1 = 0, s2 = 0;
  for (float v : x) {
    const double s = v + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(x.size());
}

// The frequency of a sine from its zero crossings.
double crossing_frequency(const std::vector<float>& x) {
  std::size_t crossings = 0;
  for (std::size_t i = 1; i < x.size(); ++i)
    if ((x[i - 1] < 0) != (x[i] < 0)) ++crossings;
  return static_cast<double>(crossings) / 2 / (static_cast<double>(x.size()) / kRate);
}

// A session host with a sound server of its own: the process's sound
// capture is pointed at it through its environment, and back at the
// process's own environment afterwards.
class SessionE2EWithSound : public SessionE2E {
 protected:
  std::optional<mavu_testing::PulseAudio> pulse;

  void SetUp() override {
    ASSERT_TRUE(mavu_testing::PulseAudio::binary()) << "pulseaudio is not installed (scripts/setup installs it)";
    pulse.emplace();
    hub::AUDIO().set_start(hub::real_audio(mavu_base::Env::table({{"PULSE_SERVER", pulse->server()}})));
    SessionE2E::SetUp();
  }
  void TearDown() override {
    SessionE2E::TearDown();
    hub::AUDIO().set_start(hub::real_audio());
    pulse.reset();
  }
};

TEST_F(SessionE2EWithSound, ASessionAskingForSoundReceivesTheToneThatPlays) {
  mavu_testing::TonePlayer tone(pulse->server(), kTone, kAmplitude);

  struct Seen {
    bool admitted = false;
    bool capturing = false;
    std::size_t listeners = 0;
    mavu_testing::AudioCounts counts;
    std::vector<float> sound;
    bool stopped = false;
    bool control_ended = false;
  };
  auto body = [&]() -> awaitable<Seen> {
    Seen seen;
    auto admitting = admit(61);
    Admitted a = co_await std::move(admitting);
    if (!a.session) co_return seen;
    seen.admitted = true;
    auto& s = *a.session;
    s.options(false, mavu_proto::quality::Quality{}, true);
    // 0.6 s of sound (10 ms a packet).
    auto listening = s.wait_audio(60);
    co_await std::move(listening);
    seen.capturing = hub::Audio::process().capturing();
    seen.listeners = hub::Audio::process().listeners();
    seen.counts = s.audio();
    seen.sound = s.recent_audio();
    // No more sound: the only listener goes, and so does the capture.
    s.send(ps::Audio{false});
    // Nothing tells the controller; the wait blocks a thread, so it gets one.
    auto wait_stop = [] { return mavu_testing::eventually([] { return !hub::Audio::process().capturing(); }, 5s); };
    auto stopping = rt::spawn_blocking(wait_stop);
    seen.stopped = co_await std::move(stopping);
    s.close("done");
    auto ended = s.wait_control_end();
    co_await std::move(ended);
    seen.control_ended = s.control_ended();
    co_return seen;
  };
  auto seen = run(body());
  ASSERT_TRUE(seen.admitted);
  EXPECT_TRUE(seen.capturing);
  EXPECT_EQ(seen.listeners, 1u);
  EXPECT_GE(seen.counts.packets, 60u);
  EXPECT_EQ(seen.counts.malformed, 0u);
  EXPECT_EQ(seen.counts.decode_errors, 0u);

  // The left channel of the last 0.4 s: the decoder's start is behind it.
  const std::size_t frames = 19200;
  ASSERT_GE(seen.sound.size(), frames * 2);
  std::vector<float> left;
  for (std::size_t i = seen.sound.size() - frames * 2; i < seen.sound.size(); i += 2) left.push_back(seen.sound[i]);
  const double at_tone = amplitude_at(left, kTone);
  EXPECT_GT(at_tone, 0.5 * kAmplitude) << "the tone's level is lost";
  EXPECT_LT(at_tone, 1.5 * kAmplitude);
  for (double other : {kTone / 2, kTone * 1.5, kTone * 3.3})
    EXPECT_LT(amplitude_at(left, other), 0.05 * at_tone) << "at " << other << " Hz";
  EXPECT_NEAR(crossing_frequency(left), kTone, kTone * 0.02);

  EXPECT_TRUE(seen.stopped) << "the capture runs on after the only listener asked for no sound";
  EXPECT_TRUE(seen.control_ended);
  EXPECT_TRUE(mavu_testing::eventually([&] { return st->status().sessions.empty(); }));
}

}  // namespace
}  // namespace mavu_agent::session_e2e

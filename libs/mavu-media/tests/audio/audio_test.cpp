/*
 * Exercises the audio path from raw samples to Opus packets, first piece by piece and then against
 * a running sound server. Samples are folded to interleaved stereo, resampled to 48 kHz, cut into
 * 10 ms frames and encoded, and each packet that encodes gets the next sequence number. The
 * handler tests swap the encoder for a scripted one, so framing and numbering can be checked
 * without a codec. The capture tests go through the real encoder and, for failures, through
 * servers that are absent or mute.
 */
#include <gtest/gtest.h>
#include <opus/opus.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <numbers>
#include <thread>

#include "mavu_base/error.hpp"
#include "mavu_media/audio.hpp"
#include "mavu_testing/pulse.hpp"
#include "mavu_testing/temp_dir.hpp"

namespace mavu_media::audio {
namespace {

using namespace std::chrono_literals;

TEST(ToStereo, FoldsChannels) {
  std::vector<float> out;
  to_stereo(std::vector<float>{1, 2, 3}, 1, out);
  EXPECT_EQ(out, (std::vector<float>{1, 1, 2, 2, 3, 3}));
  out.clear();
  to_stereo(std::vector<float>{1, 2, 3, 4}, 2, out);
  EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 4}));
  // Input is whole frames only: 14 values hold two frames of six, and the last two values are
  // dropped. Channels past the second are ignored rather than mixed in.
  out.clear();
  // Six channels, two frames and an incomplete third.
  to_stereo(std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, 6, out);
  EXPECT_EQ(out, (std::vector<float>{1, 2, 7, 8}));
  out.clear();
  // Zero channels must give no output instead of a division by zero.
  to_stereo(std::vector<float>{1, 2}, 0, out);
  EXPECT_TRUE(out.empty());
}

TEST(Resampler, UnityPassesThroughAndOtherRatesInterpolateAcrossBlocks) {
  std::vector<float> out;
  Resampler same(48000);
  // Five values are not a whole number of stereo frames, yet all come through, so the 48 kHz path
  // copies values without grouping them.
  same.process(std::vector<float>{1, 2, 3, 4, 5}, out);
  EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 4, 5}));

  // 96 kHz: ratio 2, every second input frame, each output frame
  // interpolated with weight 0 between frame g-1 and g.
  Resampler twice(96000);
  out.clear();
  twice.process(std::vector<float>{10, -10, 20, -20, 30, -30, 40, -40}, out);
  // positions 0 and 2: frame -1 (saved, 0) and frame 1.
  EXPECT_EQ(out, (std::vector<float>{0, 0, 20, -20}));
  out.clear();
  twice.process(std::vector<float>{50, -50, 60, -60}, out);
  // position 0 again: frame -1 is the last frame of the previous block.
  EXPECT_EQ(out, (std::vector<float>{40, -40}));

  // 24 kHz: ratio 0.5, a half step between blocks.
  Resampler half(24000);
  out.clear();
  // One input frame gives two outputs, at positions 0 and 0.5: first the saved zero frame, then
  // halfway from (0, 0) to (2, 4), which is (1, 2). The next block starts from the saved (2, 4)
  // and its midpoint to (6, 8) is (4, 6).
  half.process(std::vector<float>{2, 4}, out);
  EXPECT_EQ(out, (std::vector<float>{0, 0, 1, 2}));
  out.clear();
  half.process(std::vector<float>{6, 8}, out);
  EXPECT_EQ(out, (std::vector<float>{2, 4, 4, 6}));
}

// What the scripted encoder and sender saw. A frame is recorded before a scripted failure is
// thrown, so frames counts attempts while seqs counts packets sent.
struct Sent {
  std::vector<std::uint32_t> seqs;
  std::vector<std::vector<float>> frames;
};

// Builds a handler whose nth encode throws when fail[n] is true; calls past the end of fail
// succeed. The lambdas hold sent by reference, so it must outlive the handler. The call counter is
// on the heap so that copies of the encode function share one count.
SampleHandler scripted(Sent& sent, std::vector<bool> fail = {}) {
  auto calls = std::make_shared<std::size_t>(0);
  auto frames = std::make_shared<std::vector<std::vector<float>>>();
  EncodeFn encode = [&sent, calls, fail](std::span<const float> f) {
    std::size_t i = (*calls)++;
    sent.frames.emplace_back(f.begin(), f.end());
    if (i < fail.size() && fail[i]) throw mavu_base::Error("opus encode: -3");
    return std::vector<std::uint8_t>{static_cast<std::uint8_t>(i)};
  };
  return SampleHandler(encode, [&sent](std::span<const std::uint8_t>, std::uint32_t seq) { sent.seqs.push_back(seq); });
}

TEST(SampleHandler, TenMillisecondFramesAndPending) {
  Sent sent;
  auto h = scripted(sent);
  // 240 stereo frames at 48 kHz are 5 ms, half of what one packet needs, so the first call sends
  // nothing and the second completes the frame.
  std::vector<float> five_ms(240 * 2, 0.25f);
  h(five_ms, 2, 48000);
  EXPECT_TRUE(sent.seqs.empty());
  h(five_ms, 2, 48000);
  EXPECT_EQ(sent.seqs, (std::vector<std::uint32_t>{0}));
  // 25 ms is 2400 values: two packets of 960 go out and 480 stay pending for the next call.
  std::vector<float> twenty_five(1200 * 2, 0.5f);
  h(twenty_five, 2, 48000);
  EXPECT_EQ(sent.seqs, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(h.pending_values(), 480u);  // 5 ms kept
}

TEST(SampleHandler, MonoAndSixChannelsReachTheEncoderAsStereo) {
  Sent sent;
  auto h = scripted(sent);
  std::vector<float> mono(480);
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = static_cast<float>(i);
  h(mono, 1, 48000);
  ASSERT_EQ(sent.frames.size(), 1u);
  for (std::size_t i = 0; i < 480; ++i) {
    EXPECT_EQ(sent.frames[0][2 * i], static_cast<float>(i));
    EXPECT_EQ(sent.frames[0][2 * i + 1], static_cast<float>(i));
  }
  // Each channel holds its own number, so the 1 and 2 expected below show that the first two
  // channels were taken unmixed.
  std::vector<float> six(480 * 6);
  for (std::size_t f = 0; f < 480; ++f)
    for (std::size_t c = 0; c < 6; ++c) six[f * 6 + c] = static_cast<float>(c + 1);
  h(six, 6, 48000);
  ASSERT_EQ(sent.frames.size(), 2u);
  for (std::size_t i = 0; i < 480; ++i) {
    EXPECT_EQ(sent.frames[1][2 * i], 1.0f);
    EXPECT_EQ(sent.frames[1][2 * i + 1], 2.0f);
  }
}

TEST(SampleHandler, FailedEncodeLeavesNoGapAndSequenceWraps) {
  Sent sent;
  auto h = scripted(sent, {false, true, false});
  std::vector<float> thirty(1440 * 2);
  // Three frames reach the encoder and the middle one throws. The handler goes on with the third,
  // which takes number 1, because a number is used up only by a packet that is sent.
  h(thirty, 2, 48000);
  EXPECT_EQ(sent.frames.size(), 3u);
  EXPECT_EQ(sent.seqs, (std::vector<std::uint32_t>{0, 1}));
  h.set_sequence(0xFFFFFFFFu);
  std::vector<float> twenty(960 * 2);
  h(twenty, 2, 48000);
  EXPECT_EQ(sent.seqs, (std::vector<std::uint32_t>{0, 1, 0xFFFFFFFFu, 0}));
}

TEST(SampleHandler, NewRateMakesANewResampler) {
  Sent sent;
  auto h = scripted(sent);
  std::vector<float> at96(480 * 2 * 2, 1.0f);  // 10 ms at 96 kHz -> 10 ms at 48 kHz
  h(at96, 2, 96000);
  ASSERT_EQ(sent.frames.size(), 1u);
  // The first output frame interpolates from the (zero) saved frame.
  EXPECT_EQ(sent.frames[0][0], 0.0f);
  EXPECT_EQ(sent.frames[0][2], 1.0f);
}

TEST(Encoder, PacketsDecodeAndFitTheBuffer) {
  Encoder enc(96000);
  int err = 0;
  OpusDecoder* dec = opus_decoder_create(48000, 2, &err);
  ASSERT_EQ(err, OPUS_OK);
  std::vector<float> frame(kFrameValues);
  for (std::size_t i = 0; i < 480; ++i) frame[2 * i] = frame[2 * i + 1] = 0.3f * std::sin(static_cast<float>(i) * 0.1f);
  // Encoder and decoder both carry state between packets, so several are run in a row through the
  // same pair.
  for (int k = 0; k < 5; ++k) {
    auto packet = enc.encode(frame);
    ASSERT_GT(packet.size(), 0u);
    ASSERT_LE(packet.size(), 1500u);
    std::vector<float> pcm(kFrameValues);
    EXPECT_EQ(opus_decode_float(dec, packet.data(), static_cast<opus_int32>(packet.size()), pcm.data(), 480, 0), 480);
  }
  opus_decoder_destroy(dec);
  // Ten values are not a full frame, and the encoder must refuse them.
  EXPECT_THROW(enc.encode(std::vector<float>(10)), mavu_base::Error);
  try {
    Encoder bad(-5);
    FAIL() << "a negative bitrate was accepted";
  } catch (const mavu_base::Error& e) {
    EXPECT_EQ(e.to_string(), "opus encoder: " + std::to_string(OPUS_BAD_ARG));
  }
}

// Frequency of a tone from its zero crossings.
double frequency(const std::vector<float>& left) {
  std::size_t crossings = 0;
  for (std::size_t i = 1; i < left.size(); ++i)
    if ((left[i - 1] < 0) != (left[i] < 0)) ++crossings;
  return static_cast<double>(crossings) / 2.0 / (static_cast<double>(left.size()) / 48000.0);
}

TEST(Capture, ToneInTheNullSinkComesOutAsOpusOfThatFrequency) {
  mavu_testing::PulseAudio pulse;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<std::uint8_t>> packets;
  std::vector<std::uint32_t> seqs;
  std::vector<float> loud;  // decoded left channel once the tone is heard
  // Declared after the mutex, the condition variable and the vectors its callback uses, so an
  // early return destroys the capture before them.
  auto capture = Capture::start(96000, [&](std::span<const std::uint8_t> p, std::uint32_t seq) {
    std::lock_guard lock(mu);
    packets.emplace_back(p.begin(), p.end());
    seqs.push_back(seq);
    cv.notify_all();
  }, pulse.env());
  mavu_testing::TonePlayer tone(pulse.server(), 1000.0);
  int err = 0;
  OpusDecoder* dec = opus_decoder_create(48000, 2, &err);
  ASSERT_EQ(err, OPUS_OK);
  std::size_t used = 0;
  // One deadline for the whole loop: packets of silence keep arriving, and a fresh timeout per
  // wait would never expire.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  std::unique_lock lock(mu);
  // Half a second of tone after it first reaches the monitor.
  while (loud.size() < 24000) {
    ASSERT_TRUE(cv.wait_until(lock, deadline, [&] { return packets.size() > used; })) << "no tone within 30 s";
    while (used < packets.size()) {
      auto& p = packets[used++];
      std::vector<float> pcm(kFrameValues);
      int n = opus_decode_float(dec, p.data(), static_cast<opus_int32>(p.size()), pcm.data(), 480, 0);
      ASSERT_EQ(n, 480);
      float peak = 0;
      for (int i = 0; i < n; ++i) peak = std::max(peak, std::abs(pcm[2 * static_cast<std::size_t>(i)]));
      // The threshold applies only until the tone is first heard. Later frames are kept whatever
      // their level, so the measured stretch has no holes.
      if (loud.empty() && peak < 0.2f) continue;
      for (int i = 0; i < n; ++i) loud.push_back(pcm[2 * static_cast<std::size_t>(i)]);
    }
  }
  for (std::size_t i = 0; i < seqs.size(); ++i) ASSERT_EQ(seqs[i], i);
  // Released before the capture is reset, so that a callback waiting for the mutex can finish.
  lock.unlock();
  opus_decoder_destroy(dec);
  // Skip the first 20 ms (the codec's settling) when measuring.
  std::vector<float> steady(loud.begin() + 960, loud.end());
  EXPECT_NEAR(frequency(steady), 1000.0, 20.0);
  capture.reset();
  // Nothing is handed over once the capture is gone.
  std::lock_guard again(mu);
  std::size_t after = packets.size();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(packets.size(), after);
}

TEST(Capture, NoServerIsACleanError) {
  mavu_testing::TempDir dir;
  // The path lies in a fresh directory where nothing has made a socket, so connecting fails at
  // once.
  auto env = mavu_base::Env::table({{"PULSE_SERVER", "unix:" + (dir.path() / "none").string()}});
  try {
    auto c = Capture::start(96000, [](std::span<const std::uint8_t>, std::uint32_t) {}, env);
    FAIL() << "started without a server";
  } catch (const mavu_base::Error& e) {
    // rfind with position 0 tests for a prefix; the rest of the message may vary.
    EXPECT_EQ(e.to_string().rfind("start audio capture: ", 0), 0u) << e.to_string();
  }
}

TEST(Capture, SilentServerDoesNotAnswer) {
  mavu_testing::TempDir dir;
  std::string path = (dir.path() / "silent").string();
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies at most one byte less than the field, and the zeroed struct supplies the terminator.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Because connecting succeeds here, the start can fail only for want of a reply, which has its
  // own message, unlike the missing server above.
  ASSERT_EQ(::listen(fd, 4), 0);  // accepted by the kernel, never answered
  try {
    auto c = Capture::start(96000, [](std::span<const std::uint8_t>, std::uint32_t) {},
                            mavu_base::Env::table({{"PULSE_SERVER", "unix:" + path}}));
    FAIL() << "started against a silent server";
  } catch (const mavu_base::Error& e) {
    EXPECT_EQ(e.to_string(), "audio capture did not answer");
  }
  ::close(fd);
}

}  // namespace
}  // namespace mavu_media::audio

// Sound as the host sends it: Opus packets of the host's encoder in the
// host's audio datagrams, decoded and counted.
#include <gtest/gtest.h>

#include <cmath>

#include "mavu_host/audio.hpp"
#include "mavu_media/audio.hpp"
#include "mavu_testing/session_client.hpp"

namespace mavu_testing {
namespace {

// Encodes a 440 Hz tone into Opus packets, wraps them in the host's audio datagrams and feeds them
// to an AudioReceiver, whose counters and decoded samples are then checked. Two helpers supply the
// packets and the datagrams. Counts build up inside a receiver, so every test, and every sequence
// case, starts with a fresh one.
constexpr double kPi = 3.14159265358979323846;

// `count` packets of 10 ms of a 440 Hz tone.
std::vector<std::vector<uint8_t>> tone_packets(int count) {
  mavu_media::audio::Encoder enc(96'000);
  std::vector<std::vector<uint8_t>> out;
  // Runs on across packets, so the sine has no phase jump where one packet meets the next.
  size_t t = 0;
  for (int n = 0; n < count; ++n) {
    std::vector<float> frame(mavu_media::audio::kFrameValues);
    for (size_t i = 0; i < frame.size() / 2; ++i, ++t) {
      auto v = static_cast<float>(0.5 * std::sin(2 * kPi * 440.0 * static_cast<double>(t) / 48000.0));
      frame[2 * i] = frame[2 * i + 1] = v;
    }
    out.push_back(enc.encode(frame));
  }
  return out;
}

std::vector<uint8_t> datagram(uint32_t seq, const std::vector<uint8_t>& opus) {
  // The send time grows with the sequence, so last_sent_us shows which packet set it: sequence 56
  // gives a time ending in 056.
  return mavu_host::hub::imp::audio_datagram(seq, 1'700'000'000'000'000ull + seq, opus);
}

TEST(ClientAudio, ATonesPacketsDecodeAndCount) {
  auto packets = tone_packets(50);
  AudioReceiver rx;
  for (uint32_t i = 0; i < packets.size(); ++i) EXPECT_TRUE(rx.add(datagram(i + 7, packets[i])));
  const auto& c = rx.counts();
  EXPECT_EQ(c.packets, 50u);
  EXPECT_EQ(c.samples, 50u * 480u);
  EXPECT_EQ(c.missing, 0u);
  EXPECT_EQ(c.reordered, 0u);
  EXPECT_EQ(c.first_sequence, 7u);
  EXPECT_EQ(c.last_sequence, 56u);
  EXPECT_EQ(c.last_sent_us, 1'700'000'000'000'056ull);
  // The tone comes out: 440 rising zero crossings a second, loud enough.
  auto pcm = rx.recent();
  ASSERT_EQ(pcm.size(), 2u * 50u * 480u);
  size_t from = pcm.size() / 2;  // past the decoder's start-up
  int rising = 0;
  double energy = 0;
  // Samples are interleaved, so a step of 2 compares neighbours of one channel.
  for (size_t i = from + 2; i < pcm.size(); i += 2) {
    if (pcm[i - 2] < 0 && pcm[i] >= 0) ++rising;
    energy += double(pcm[i]) * pcm[i];
  }
  // 24,000 values are 12,000 samples per channel, or 0.25 s: about 110 crossings.
  double seconds = double(pcm.size() - from) / 2 / 48000;
  EXPECT_NEAR(rising / seconds, 440.0, 25.0);
  // A sine of amplitude 0.5 has an RMS near 0.35, which leaves room for coding loss.
  EXPECT_GT(std::sqrt(energy / ((pcm.size() - from) / 2.0)), 0.2);
}

TEST(ClientAudio, SequenceGapsAndLatePackets) {
  auto packets = tone_packets(10);
  struct Case {
    std::vector<uint32_t> sequence;
    uint64_t missing;
    uint64_t reordered;
    uint32_t last;
  };
  // In 0, 2, 1, 3 the jump to 2 counts one missing; the late 1 counts as reordered and does not
  // take that back. A repeated 5 also counts as reordered.
  const Case cases[] = {
      {{0, 1, 2, 3}, 0, 0, 3},
      {{0, 1, 4, 5}, 2, 0, 5},
      {{0, 2, 1, 3}, 1, 1, 3},
      {{5, 5}, 0, 1, 5},
      {{0xFFFFFFFEu, 0xFFFFFFFFu, 0, 1}, 0, 0, 1},  // wraps
      {{0xFFFFFFFFu, 2}, 2, 0, 2},
  };
  for (const auto& c : cases) {
    AudioReceiver rx;
    for (size_t i = 0; i < c.sequence.size(); ++i) rx.add(datagram(c.sequence[i], packets[i]));
    EXPECT_EQ(rx.counts().missing, c.missing) << c.sequence.size() << " " << c.sequence.back();
    EXPECT_EQ(rx.counts().reordered, c.reordered);
    EXPECT_EQ(rx.counts().last_sequence, c.last);
    EXPECT_EQ(rx.counts().packets, c.sequence.size());
  }
}

TEST(ClientAudio, DatagramsThatAreNotSoundAreRefused) {
  auto packets = tone_packets(1);
  auto good = datagram(0, packets[0]);
  auto header_only = good;
  header_only.resize(AudioReceiver::kHeader);
  auto other = good;
  other[0] = 0x01;
  AudioReceiver rx;
  for (const auto& b : {header_only, other, std::vector<uint8_t>{}, std::vector<uint8_t>{0xA1, 0, 0}})
    EXPECT_FALSE(rx.add(b));
  EXPECT_EQ(rx.counts().malformed, 4u);
  EXPECT_EQ(rx.counts().packets, 0u);
  // Refused datagrams must leave the sequence unset, or the next good one would be measured
  // against them.
  EXPECT_FALSE(rx.counts().last_sequence);
  EXPECT_TRUE(rx.add(good));
}

}  // namespace
}  // namespace mavu_testing

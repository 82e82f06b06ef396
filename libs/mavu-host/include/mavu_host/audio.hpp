#pragma once
// The computer's sound, captured and encoded once for the whole process and
// sent to every listening connection as audio datagrams:
//   0xA1, u32 sequence (LE), u64 wall-clock µs (LE), one Opus packet to the end.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "mavu_base/clock.hpp"
#include "mavu_base/env.hpp"
#include "mavu_host/pace.hpp"

namespace mavu_host::hub::imp {

inline constexpr std::uint8_t kAudioType = 0xA1;
inline constexpr std::int32_t kAudioBitrate = 96'000;

// The datagram of one Opus packet.
std::vector<std::uint8_t> audio_datagram(std::uint32_t sequence, std::uint64_t wall_us,
                                         std::span<const std::uint8_t> opus);

// A running system-sound capture with its Opus encoder; destroying it stops
// the capture, and no packet callback runs after the destructor returns.
class AudioCapture {
 public:
  virtual ~AudioCapture() = default;
};
// One Opus packet (10 ms, 48 kHz stereo) with the capture's sequence number,
// from 0 for the first packet of a capture.
using AudioPackets = std::function<void(std::span<const std::uint8_t> packet, std::uint32_t sequence)>;
// Starts the capture; throws its error.
using AudioStart = std::function<std::unique_ptr<AudioCapture>(std::int32_t bitrate, AudioPackets packets)>;

// The system sound through mavu_media's capture (PulseAudio on Linux), with
// the server named by `env`.
AudioStart real_audio(mavu_base::Env env = mavu_base::Env::process());

using Listeners = std::vector<std::pair<std::uint64_t, std::shared_ptr<session::DatagramConn>>>;

// The process's shared capture and its listener list. Lock order: this
// record, then the list.
class Audio {
 public:
  explicit Audio(AudioStart start = {}, std::shared_ptr<const mavu_base::Clock> clock = mavu_base::Clock::system());
  Audio(const Audio&) = delete;
  Audio& operator=(const Audio&) = delete;
  static Audio& process();
  // How the process's capture starts (set once by the agent at start-up).
  void set_start(AudioStart start);
  bool capturing();
  std::size_t listeners();

 private:
  friend class AudioListener;
  struct List {
    std::mutex mu;
    Listeners entries;
  };
  AudioStart start_;
  std::shared_ptr<const mavu_base::Clock> clock_;
  std::mutex mu_;
  std::shared_ptr<List> list_;
  std::unique_ptr<AudioCapture> capture_;
};

inline Audio& AUDIO() { return Audio::process(); }

// One session's share of the sound.
class AudioListener {
 public:
  // Adds the connection, starting the capture when none runs; throws the
  // capture's error.
  static std::unique_ptr<AudioListener> start(Audio& audio, std::shared_ptr<session::DatagramConn> conn);
  static std::unique_ptr<AudioListener> start(std::shared_ptr<session::DatagramConn> conn) {
    return start(AUDIO(), std::move(conn));
  }
  ~AudioListener();
  AudioListener(const AudioListener&) = delete;
  AudioListener& operator=(const AudioListener&) = delete;
  std::uint64_t id() const { return id_; }

 private:
  AudioListener(Audio& audio, std::uint64_t id) : audio_(&audio), id_(id) {}
  Audio* audio_;
  std::uint64_t id_;
};

}  // namespace mavu_host::hub::imp

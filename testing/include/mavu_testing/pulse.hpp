#pragma once
// A PulseAudio server of the test's own: started in the constructor with a
// null sink as its only (and so default) sink, on a socket in a private
// directory; killed and reaped in the destructor. The server dies with the
// thread that started it should the test process die first.
#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "mavu_base/env.hpp"

namespace mavu_testing {

class PulseAudio {
 public:
  // The pulseaudio binary on the search path, if any.
  static std::optional<std::filesystem::path> binary();

  // Throws std::runtime_error when the server cannot be started.
  PulseAudio();
  ~PulseAudio();
  PulseAudio(const PulseAudio&) = delete;
  PulseAudio& operator=(const PulseAudio&) = delete;

  // "unix:DIR/native", the PULSE_SERVER value.
  std::string server() const { return "unix:" + (dir_ / "native").string(); }
  mavu_base::Env env() const { return mavu_base::Env::table({{"PULSE_SERVER", server()}}); }
  static constexpr const char* kSink = "mavu_null";

 private:
  void kill_and_clean();
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

// Plays a sine tone into a PulseAudio server's default sink (float32, 48 kHz,
// stereo) on a thread of its own until destroyed.
class TonePlayer {
 public:
  TonePlayer(const std::string& server, double hz, float amplitude = 0.5f);
  ~TonePlayer();
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace mavu_testing
